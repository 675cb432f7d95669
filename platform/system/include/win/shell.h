// The shell calls of the management console: the special folder in the old
// form, and shortcuts as freedesktop link files.
#pragma once

#include "win/shellfolders.h"

// The folder of SHGetFolderPathA (CSIDL_LOCAL_APPDATA only), created when
// create is TRUE; path receives at most 260 bytes. FALSE with an empty path
// when there is none or for another folder.
BOOL SHGetSpecialFolderPathA(void* owner, LPSTR path, int folder, BOOL create);

namespace win {

// Writes a freedesktop link file (Type=Link, URL=file://target, Comment=the
// description, Name=the file's name without ".desktop"), replacing the file.
// S_OK, E_INVALIDARG for an empty target or path, else E_FAIL.
HRESULT CreateShortcut(const char* target, const char* shortcut, const char* description);

} // namespace win
