// A logon helper for the editor's tests: one store of three identities whose
// middle record does not read; it remembers the index of the last removal.
#include "vrlHGina.h"

#include <cstring>

namespace {

// Starts at -1 for no removal yet; a BYTE index is never negative, so the two cannot be confused.
int g_removed = -1;

// Widens char by char and ends with a zero; the buffer must hold the text plus one, so six WCHARs
// for "first".
void Put(WCHAR* buffer, const char* text)
{
    if (!buffer)
        return;
    std::size_t i = 0;
    for (; text[i]; ++i)
        buffer[i] = static_cast<WCHAR>(text[i]);
    buffer[i] = 0;
}

} // namespace

extern "C" {

// Every nonzero card gives store 7, the one value the count and read functions accept.
__attribute__((visibility("default"))) DWORD GetStorage(DWORD card) { return card != 0 ? 7 : 0; }
__attribute__((visibility("default"))) DWORD ReleaseStorage(DWORD) { return 0; }
__attribute__((visibility("default"))) DWORD vrlGetUserCountW(DWORD store, const WCHAR*) { return store == 7 ? 3 : 0; }
__attribute__((visibility("default"))) DWORD vrlReadUserW(BYTE index, WCHAR* user, WCHAR*, WCHAR* domain, DWORD store,
                                                          const WCHAR*)
{
    // Index 1 fails although the count is 3, so a caller looping over the count meets a gap
    // between records 0 and 2.
    if (store != 7 || index == 1 || index > 2)
        return 0;
    Put(user, index == 0 ? "first" : "third");
    Put(domain, "D");
    return 1;
}
__attribute__((visibility("default"))) DWORD vrlWriteUserW(BYTE, const WCHAR*, const WCHAR*, const WCHAR*, DWORD,
                                                           const WCHAR*)
{
    return 0;
}
__attribute__((visibility("default"))) DWORD vrlRemoveUserW(BYTE index, DWORD, const WCHAR*)
{
    // Kept whatever the store, for FakeRemovedIndex to report.
    g_removed = index;
    return 0;
}
__attribute__((visibility("default"))) BOOL BuildTrustList(const WCHAR*, std::int32_t) { return 1; }
__attribute__((visibility("default"))) int FakeRemovedIndex() { return g_removed; }
}
