/*
 * Fills in reader states and hands out texts for the winscard calls. Compare sets a caller's
 * entries against a snapshot of the readers and tells whether a status call has something to
 * report. Reader names are joined by MultiString and pass through PutText into the caller's buffer
 * or into new memory, which FreeMemory later releases. The narrow and wide forms share one
 * template each, so their length rules stay the same.
 */
#include "Common.h"

#include "win/text.h"

#include <cstdlib>
#include <cstring>

namespace winscard {
namespace {

template <class C>
LONG Put(const std::basic_string<C>& text, C* buffer, LPDWORD length)
{
    if (!length)
        return SCARD_E_INVALID_PARAMETER;
    // Counts characters, not bytes, and includes the zeros already in the text; none is added
    // here.
    const auto needed = static_cast<DWORD>(text.size());
    // Tested before the length comparison, where 0xFFFFFFFF would pass for a huge buffer.
    if (*length == SCARD_AUTOALLOCATE) {
        if (!buffer)
            return SCARD_E_INVALID_PARAMETER;
        // Must stay malloc, as FreeMemory releases it with free.
        auto* memory = static_cast<C*>(std::malloc(text.size() * sizeof(C)));
        if (!memory)
            return SCARD_E_NO_MEMORY;
        std::memcpy(memory, text.data(), text.size() * sizeof(C));
        *reinterpret_cast<C**>(buffer) = memory;
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    if (!buffer) {
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    if (*length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(C));
    *length = needed;
    return SCARD_S_SUCCESS;
}

// "A" and "B" become A, 0, B, 0, 0: five characters.
template <class C>
std::basic_string<C> Join(const std::vector<std::basic_string<C>>& names)
{
    std::basic_string<C> multi;
    for (const auto& name : names) {
        multi += name;
        multi += C(0);
    }
    multi += C(0);
    if (names.empty())
        multi += C(0);
    return multi;
}

bool IsPnp(LPCWSTR name) { return name && std::u16string_view(name) == kPnpNotificationW; }

} // namespace

// Sets the event states of the entries from the snapshot; true when any changed.
bool Compare(const Snapshot& snapshot, LPSCARD_READERSTATEW states, DWORD count)
{
    bool changed = false;
    for (DWORD i = 0; i < count; ++i) {
        auto& entry = states[i];
        // An ignored entry keeps its old event state and cannot end a wait.
        if (entry.dwCurrentState & SCARD_STATE_IGNORE)
            continue;
        if (IsPnp(entry.szReader)) {
            DWORD readers = static_cast<DWORD>(snapshot.names.size());
            // With two readers, a caller that passed 0x00010000 gets 0x00020002: the new count and
            // the changed flag.
            entry.dwEventState = readers << 16;
            if ((entry.dwCurrentState >> 16) != readers) {
                entry.dwEventState |= SCARD_STATE_CHANGED;
                changed = true;
            }
            continue;
        }
        std::string name = win::ToNarrow(entry.szReader ? entry.szReader : u"");
        auto it = snapshot.readers.find(name);
        DWORD now = it == snapshot.readers.end() ? SCARD_STATE_UNAVAILABLE : it->second.state;
        entry.cbAtr = 0;
        if (it != snapshot.readers.end()) {
            // Cuts a longer ATR to the 36 bytes the entry can hold.
            auto size = std::min<std::size_t>(it->second.atr.size(), sizeof entry.rgbAtr);
            std::copy_n(it->second.atr.begin(), size, entry.rgbAtr);
            entry.cbAtr = static_cast<DWORD>(size);
        }
        // Callers pass the last event state back as the current one, so its changed flag is masked
        // out; otherwise it would never match.
        DWORD current = entry.dwCurrentState & ~SCARD_STATE_CHANGED;
        DWORD compared = now;
        if ((current >> 16) == 0)
            compared &= 0xFFFF;  // the caller does not follow the event count
        entry.dwEventState = now;
        // SCARD_STATE_UNAWARE is zero, so a caller that knows nothing yet gets an answer at once.
        // For a reader at 0x00030020, a current state of 0x0020 matches, while 0x00020020 counts
        // as changed.
        if (current == SCARD_STATE_UNAWARE || compared != current) {
            entry.dwEventState |= SCARD_STATE_CHANGED;
            changed = true;
        }
    }
    return changed;
}

std::u16string MultiString(const std::vector<std::u16string>& names) { return Join(names); }
std::string MultiString(const std::vector<std::string>& names) { return Join(names); }

LONG PutText(const std::u16string& text, LPWSTR buffer, LPDWORD length) { return Put(text, buffer, length); }
LONG PutText(const std::string& text, LPSTR buffer, LPDWORD length) { return Put(text, buffer, length); }

LONG FreeMemory(LPCVOID memory)
{
    std::free(const_cast<void*>(memory));
    return SCARD_S_SUCCESS;
}

} // namespace winscard
