// Session notifications, the "wtsapi32.dll" of the suite: a registered window
// gets WM_WTSSESSION_CHANGE (wParam the code, lParam the session id) as a
// window message whenever the process's logind session changes.
#pragma once

#include "win/window.h"

constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;

constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;

constexpr DWORD WTS_CONSOLE_CONNECT = 1;
constexpr DWORD WTS_CONSOLE_DISCONNECT = 2;
constexpr DWORD WTS_REMOTE_CONNECT = 3;
constexpr DWORD WTS_REMOTE_DISCONNECT = 4;
constexpr DWORD WTS_SESSION_LOGON = 5;
constexpr DWORD WTS_SESSION_LOGOFF = 6;
constexpr DWORD WTS_SESSION_LOCK = 7;
constexpr DWORD WTS_SESSION_UNLOCK = 8;
constexpr DWORD WTS_SESSION_REMOTE_CONTROL = 9;

// The entries as a program finds them with GetProcAddress.
using PFN_WTSRegisterSessionNotification = BOOL (*)(HWND window, DWORD flags);
using PFN_WTSUnRegisterSessionNotification = BOOL (*)(HWND window);

extern "C" {

// window: a window of the calling process; flags: NOTIFY_FOR_THIS_SESSION.
// FALSE for a window that is not the process's or other flags (the last
// error, ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_PARAMETER, is set in the
// library's own copy of it, which a loading program does not see).
// Registering twice is TRUE.
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
// FALSE for a window that is not registered.
BOOL WTSUnRegisterSessionNotification(HWND window);

}

namespace win {

// Delivers a session change to every registered window of the process, as a
// logind event would; the number of windows it reached. For tests.
DWORD NotifySessionChange(DWORD code);

} // namespace win
