// The notification area: icons of a window with a tooltip and a callback
// message. This build records every change in a file of the session, so that
// tests (in any process) read the sequence and press the icon.
#pragma once

#include "win/types.h"
#include "win/window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using HICON = std::int32_t;

constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4;

struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

// NIM_ADD: FALSE when the icon (window, id) exists; NIM_MODIFY and NIM_DELETE:
// FALSE when it does not. A tip is cut to 63 characters. FALSE with
// ERROR_INVALID_PARAMETER for a wrong cbSize or message.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

namespace win {

// One recorded change of an icon of this session.
struct TrayRecord {
    std::string action;  // "add", "modify", "delete", or "menu" (its popup menu opened)
    std::uintptr_t window = 0;
    UINT id = 0;
    UINT callback = 0;
    HICON icon = 0;
    std::string tip;
};

// The latest changes of the session's icons (some thousands), oldest first.
std::vector<TrayRecord> ReadTrayRecords();

// The icons shown now, in the order they were added.
std::vector<TrayRecord> ShownTrayIcons();

// Records that the popup menu of a shown icon opened (action "menu").
bool RecordTrayMenu(HWND window, UINT id);

// Told of every recorded change of this process's icons: the view of the
// desktop's notification area (platform/tray's Qt part). Null: none.
using TrayObserver = void (*)(const TrayRecord& record);
void SetTrayObserver(TrayObserver observer);

// Sends a shown icon's callback message to its window as the mouse would
// (wParam the icon's id, lParam the mouse message: WM_RBUTTONUP 0x205,
// WM_CONTEXTMENU 0x7B, WM_LBUTTONDBLCLK 0x203, ...). The first shown icon when
// window is null. False when no such icon is shown.
bool PressTrayIcon(UINT mouseMessage, HWND window = nullptr, UINT id = 1);

} // namespace win
