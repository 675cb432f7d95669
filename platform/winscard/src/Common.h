// What both winscard libraries (over pcsc-lite, and the scripted one) share:
// the exported names and the way the calls hand out texts.
#pragma once

#include "win/text.h"
#include "win/winscard.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <iterator>

#include <string>
#include <vector>

#define WINSCARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace winscard {

// The names joined as a multi-string: a zero after each and one more (two for none).
std::u16string MultiString(const std::vector<std::u16string>& names);
std::string MultiString(const std::vector<std::string>& names);

// Hands out a text as the SCard calls do: a null buffer asks for the length,
// SCARD_AUTOALLOCATE in *length makes buffer a pointer that receives memory
// for SCardFreeMemory, and a short buffer gets SCARD_E_INSUFFICIENT_BUFFER.
LONG PutText(const std::u16string& text, LPWSTR buffer, LPDWORD length);
LONG PutText(const std::string& text, LPSTR buffer, LPDWORD length);
LONG FreeMemory(LPCVOID memory);

struct Reader {
    DWORD state = SCARD_STATE_UNAVAILABLE;
    std::vector<std::uint8_t> atr;
};

// The readers now, in list order.
struct Snapshot {
    std::vector<std::string> names;
    std::map<std::string, Reader> readers;
};

// Sets the event states of the entries from the snapshot and tells whether
// any changed: the pseudo-reader by the number of readers (its upper 16
// bits), a reader that is gone as SCARD_STATE_UNAVAILABLE, the event count in
// the upper 16 bits only for a caller that follows it.
bool Compare(const Snapshot& snapshot, LPSCARD_READERSTATEW states, DWORD count);

// The A form of a reader-state call, through its W form.
template <class W>
LONG WithWideStates(LPSCARD_READERSTATEA states, DWORD count, W&& call)
{
    if (!states && count)
        return SCARD_E_INVALID_PARAMETER;
    std::vector<std::u16string> names(count);
    std::vector<SCARD_READERSTATEW> wide(count);
    for (DWORD i = 0; i < count; ++i) {
        names[i] = win::ToWide(states[i].szReader ? states[i].szReader : "");
        wide[i].szReader = names[i].c_str();
        wide[i].pvUserData = states[i].pvUserData;
        wide[i].dwCurrentState = states[i].dwCurrentState;
    }
    LONG result = call(wide.data(), count);
    for (DWORD i = 0; i < count; ++i) {
        states[i].dwEventState = wide[i].dwEventState;
        states[i].cbAtr = wide[i].cbAtr;
        std::copy(std::begin(wide[i].rgbAtr), std::end(wide[i].rgbAtr), states[i].rgbAtr);
    }
    return result;
}

} // namespace winscard
