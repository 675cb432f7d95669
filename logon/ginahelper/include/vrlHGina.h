// vrlHGina, the logon helper: its exports, bound by name at run time
// ("vrlHGina.dll" through platform/module). Texts are NUL-terminated UTF-16;
// every identity call takes the caller token (64 letters and digits, the
// machine's "CallerToken" setting) as its last argument.
#pragma once

#include "win/types.h"

#include <cstdint>

extern "C" {

// The domain names of a machine (null: this one) joined by backslashes, in
// one malloc'ed string that belongs to the caller; null with the last error
// when the policy cannot be opened or nothing was collected.
using BuildTrustListStringFn = WCHAR* (*)(const WCHAR* serverName);
// The same names added to a combo box given by its window handle (each cut
// to 260 characters); nonzero on success.
using BuildTrustListFn = BOOL (*)(const WCHAR* serverName, std::int32_t comboBox);

// A store over the card of a 32-bit card handle (iop/CardHandles.h): the
// files 3F00/3F12/2000 and 2001 when the card has both, else the logon-store
// applet; 0 when it has neither or a card error occurs.
using GetStorageFn = DWORD (*)(DWORD card);
using ReleaseStorageFn = DWORD (*)(DWORD store);
using GetUserCountFn = DWORD (*)(DWORD store, const WCHAR* token);
// Buffers of 33 (user, domain) and 17 (password) characters, or null.
using ReadUserFn = DWORD (*)(BYTE index, WCHAR* user, WCHAR* password, WCHAR* domain, DWORD store,
                             const WCHAR* token);
using WriteUserFn = DWORD (*)(BYTE index, const WCHAR* user, const WCHAR* password, const WCHAR* domain,
                              DWORD store, const WCHAR* token);
using RemoveUserFn = DWORD (*)(BYTE index, DWORD store, const WCHAR* token);

}
