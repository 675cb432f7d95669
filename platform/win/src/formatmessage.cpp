/*
 * Both entry points take the same two steps: Lookup checks the source flags and fetches the
 * table's text, then Format copies it into the caller's buffer or a new block. Either step may
 * fail, and then it sets the last error and the result is 0. The wide form converts before Format,
 * so lengths and sizes count UTF-16 units there.
 */
#include "win/formatmessage.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/messages.h"
#include "win/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Char>
DWORD Format(DWORD flags, Char* buffer, DWORD size, const std::basic_string<Char>& text)
{
    const DWORD length = static_cast<DWORD>(text.size());
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!buffer) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The block holds the text and its terminator even when size is smaller; calloc leaves a
        // longer block's tail zero.
        const std::size_t count = std::max<std::size_t>(length + 1, size);
        auto* block = static_cast<Char*>(std::calloc(count, sizeof(Char)));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.c_str(), (length + 1) * sizeof(Char));
        *reinterpret_cast<Char**>(buffer) = block;
        return length;
    }
    // size counts the terminator, the result does not: "Bad Key." with its line break has 9
    // characters, needs a size of 10 and returns 9. Nothing is written when it does not fit.
    if (!buffer || size < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), (length + 1) * sizeof(Char));
    return length;
}

// The table's text with its line break, or null with the last error set.
const char* Lookup(DWORD flags, DWORD messageId, bool& lineBreak)
{
    const DWORD sources = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
    // The system flag must be the only source; combined with another it is refused too.
    if ((flags & sources) != FORMAT_MESSAGE_FROM_SYSTEM) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const char* text = win::SystemMessage(messageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return nullptr;
    }
    // One set bit among the low eight is enough to drop the line break.
    lineBreak = !(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
    return text;
}

} // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*)
{
    bool lineBreak = false;
    const char* text = Lookup(flags, messageId, lineBreak);
    if (!text)
        return 0;
    return Format<char>(flags, buffer, size, std::string(text) + (lineBreak ? "\n" : ""));
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, va_list*)
{
    bool lineBreak = false;
    const char* text = Lookup(flags, messageId, lineBreak);
    if (!text)
        return 0;
    return Format<WCHAR>(flags, buffer, size, win::ToWide(text) + (lineBreak ? u"\n" : u""));
}
