/*
 * Turns an HRESULT into text: the system's message without its trailing line breaks, or else a
 * text built from the code.
 */
#include "win/comerror.h"

#include "win/formatmessage.h"
#include "win/text.h"

#include <cstdio>
#include <iterator>

namespace win {

std::string ComErrorMessage(HRESULT result)
{
    WCHAR buffer[1024] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(result), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                  static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length > 0) {
        std::u16string text(buffer, length);
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
            text.pop_back();
        return ToNarrow(text);
    }
    char out[64];
    // Going through DWORD keeps a negative HRESULT from being sign-extended in a 64-bit long.
    const auto code = static_cast<unsigned long>(static_cast<DWORD>(result));
    // Without a system message, 0x80040205 becomes "IDispatch error #5" and 0x80050001 becomes
    // "Unknown error 0x80050001".
    if (code >= 0x80040200ul && code <= 0x8004FFFFul)
        std::snprintf(out, sizeof out, "IDispatch error #%d", static_cast<int>(code - 0x80040200ul));
    else
        std::snprintf(out, sizeof out, "Unknown error 0x%0lX", code);
    return out;
}

} // namespace win
