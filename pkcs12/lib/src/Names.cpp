/*
 * Decides under which name a key set is created and checks that the choice of card is unambiguous.
 * ResolveContainer turns the caller's container and reader into a name and sets readerRule when
 * neither names a reader. For that case CheckSingleCardReader asks PC/SC, through a winscard
 * library loaded at run time, how many readers hold a card.
 */
#include "Core.h"

#include "win/module.h"
#include "win/text.h"
#include "win/winscard.h"

#include <vector>

namespace pkcs12 {

// A full container name wins over the reader argument. "box" with "Reader A" gives "\\.\Reader
// A\box"; a null container with that reader gives "\\.\Reader A\", with no container part. Without
// a reader, "box" stays as it is and the reader rule applies; if both are null, the name stays
// empty too.
ContainerName ResolveContainer(const WCHAR* container, const WCHAR* reader)
{
    static constexpr char16_t kDevicePrefix[] = u"\\\\.\\";
    ContainerName resolved;
    const std::u16string_view given = container ? std::u16string_view(container, win::WideLength(container))
                                                : std::u16string_view();
    if (container && given.substr(0, 4) == kDevicePrefix) {
        resolved.name = std::u16string(given);
        resolved.fullName = true;
    } else if (reader) {
        resolved.readerPart = kDevicePrefix + std::u16string(reader, win::WideLength(reader)) + u"\\";
        resolved.name = resolved.readerPart + std::u16string(given);
    } else {
        if (container)
            resolved.name = std::u16string(given);
        resolved.readerRule = true;
    }
    return resolved;
}

HRESULT CheckSingleCardReader()
{
    HMODULE module = LoadLibraryA("winscard.dll");
    if (!module)
        return static_cast<HRESULT>(SCARD_E_NO_SERVICE);
    auto establish = reinterpret_cast<PFN_SCardEstablishContext>(GetProcAddress(module, "SCardEstablishContext"));
    auto release = reinterpret_cast<PFN_SCardReleaseContext>(GetProcAddress(module, "SCardReleaseContext"));
    auto list = reinterpret_cast<PFN_SCardListReadersW>(GetProcAddress(module, "SCardListReadersW"));
    auto status = reinterpret_cast<PFN_SCardGetStatusChangeW>(GetProcAddress(module, "SCardGetStatusChangeW"));
    auto freeMemory = reinterpret_cast<PFN_SCardFreeMemory>(GetProcAddress(module, "SCardFreeMemory"));
    // All five functions are needed, so this is settled before a context exists that would have to
    // be released.
    if (!establish || !release || !list || !status || !freeMemory) {
        FreeLibrary(module);
        return static_cast<HRESULT>(SCARD_E_NO_SERVICE);
    }
    SCARDCONTEXT context = 0;
    LONG result = establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result == SCARD_S_SUCCESS) {
        LPWSTR readers = nullptr;
        // With SCARD_AUTOALLOCATE winscard allocates the list and stores its address through the
        // cast pointer. It is returned by SCardFreeMemory while the context is still open.
        DWORD length = SCARD_AUTOALLOCATE;
        result = list(context, nullptr, reinterpret_cast<LPWSTR>(&readers), &length);
        // A system without readers has no ambiguity, so this passes the check.
        if (result == SCARD_E_NO_READERS_AVAILABLE) {
            result = SCARD_S_SUCCESS;
        } else if (result == SCARD_S_SUCCESS) {
            try {
                std::vector<SCARD_READERSTATEW> states;
                // The list is a run of terminated names closed by an empty one. For "AB\0C\0\0"
                // the steps go to offsets 0 and 3, and the empty name at 5 ends the loop.
                for (const WCHAR* name = readers; name && *name; name += win::WideLength(name) + 1) {
                    SCARD_READERSTATEW state{};
                    // Points into the list and copies nothing, so the list must outlive the status
                    // call.
                    state.szReader = name;
                    // An unaware state with a timeout of 0 makes the call report the present state
                    // at once and not wait for a change.
                    state.dwCurrentState = SCARD_STATE_UNAWARE;
                    states.push_back(state);
                }
                if (!states.empty())
                    result = status(context, 0, states.data(), static_cast<DWORD>(states.size()));
                if (result == SCARD_S_SUCCESS) {
                    std::size_t present = 0;
                    for (const SCARD_READERSTATEW& state : states)
                        if (state.dwEventState & SCARD_STATE_PRESENT)
                            ++present;
                    if (present > 1)
                        result = static_cast<LONG>(SCARD_E_DUPLICATE_READER);
                }
            } catch (const std::bad_alloc&) {
                result = 8;
            }
            freeMemory(context, readers);
        }
        release(context);
    }
    // The function pointers lead into this module, so it is unloaded only after the last call
    // through them.
    FreeLibrary(module);
    return static_cast<HRESULT>(result);
}

} // namespace pkcs12
