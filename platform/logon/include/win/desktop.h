// The desktop calls a program uses to tell whether the session is locked: the
// screen-saver query and switching to the input desktop "Default".
//
// The state is logind's LockedHint of the process's session (locked: the
// switch fails with last error 0), unless <root>/logon/session-<id>/desktop
// (the winmsg session) exists: then its one word decides, "unlocked",
// "locked", "screensaver", or "fail-spi N", "fail-open N", "fail-switch N"
// (that call fails with last error N).
#pragma once

#include "win/types.h"

#include <filesystem>

struct HDESK__;
using HDESK = HDESK__*;
using ACCESS_MASK = DWORD;

constexpr UINT SPI_GETSCREENSAVERRUNNING = 0x0072;
constexpr ACCESS_MASK DESKTOP_SWITCHDESKTOP = 0x0100;

// Only SPI_GETSCREENSAVERRUNNING: *(BOOL*)pvParam is whether a screen saver
// runs. FALSE with ERROR_INVALID_PARAMETER for another action or a null pointer.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni);

// Only the desktop "Default" (any letter case) exists: null with
// ERROR_FILE_NOT_FOUND for another name.
HDESK OpenDesktopW(LPCWSTR name, DWORD flags, BOOL inherit, ACCESS_MASK access);
// FALSE with last error 0 while the session is locked.
BOOL SwitchDesktop(HDESK desktop);
BOOL CloseDesktop(HDESK desktop);

namespace win {

// <root>/logon/session-<id>/desktop, the state file of the tests.
std::filesystem::path DesktopStateFile();

} // namespace win
