// The user's special folders.
//
// The local application-data folder is $XDG_DATA_HOME, else ~/.local/share
// ($HOME); without either there is none.
#pragma once

#include "win/types.h"

constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Writes the folder (at most 260 bytes with the terminating zero) to
// path. CSIDL_FLAG_CREATE creates it when missing. S_OK, else E_FAIL with an
// empty path (no such folder, it cannot be created, or it is too long), or
// E_INVALIDARG for a folder other than CSIDL_LOCAL_APPDATA. owner and token
// are not used.
HRESULT SHGetFolderPathA(void* owner, int folder, void* token, DWORD flags, LPSTR path);
