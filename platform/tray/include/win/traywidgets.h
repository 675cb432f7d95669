// The notification area on the desktop: the process's icons through
// QSystemTrayIcon, their popup menus, and "TaskbarCreated" when the
// notification host comes back. Without a notification host (offscreen, in
// tests) the icons are only recorded (win/tray.h).
#pragma once

#include "win/tray.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace win {

// Shows this process's icons through QSystemTrayIcon from now on; iconOf gives
// the image of an icon handle. Mouse activity goes to the icon's window as its
// callback message: the right button as WM_RBUTTONUP, a double click as
// WM_LBUTTONDBLCLK, a click as WM_LBUTTONUP. While the host is away and when
// it comes back, "TaskbarCreated" is broadcast to the session's windows.
// Call once, after the QApplication is made.
void UseSystemTray(std::function<QIcon(HICON)> iconOf);

// Whether a notification host shows the icons (false offscreen).
bool SystemTrayShown();

struct TrayMenuItem {
    UINT id = 0;  // 0: a separator
    QString text; // "&" marks the mnemonic
    bool grayed = false;
};

// Shows the popup menu of an icon at the cursor, its default item in bold, and
// returns the chosen command, 0 for none. The opening is recorded ("menu").
UINT TrackTrayPopup(const std::vector<TrayMenuItem>& items, UINT defaultId, HWND window, UINT iconId);

// The chosen command of a popup comes from the chooser instead of a person
// (tests; null: a person chooses). The menu is shown meanwhile; a command that
// is not an enabled item, or a menu closed meanwhile, gives 0.
using TrayPopupChooser = std::function<UINT(QMenu& menu)>;
void SetTrayPopupChooser(TrayPopupChooser chooser);

// Closes the popup that is open, if any: its TrackTrayPopup returns 0.
void CloseTrayPopup();

// The command of a menu action, 0 for none.
UINT TrayMenuCommand(const QAction* action);

} // namespace win
