// The tray launcher's notification icon and its popup menu, over a host that
// shows them (the notification area in the program, a recorder in tests).
#pragma once

#include "systray/AppEntry.h"

#include "win/window.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace systray {

// Resource ids.
inline constexpr UINT kFirstTooltip = 14002, kFirstIcon = 14024;
inline constexpr UINT kTextClearAlert = 14018, kTextHelp = 14019, kTextShow = 14020,
                      kTextExit = 14021, kTextEventViewer = 14022;

// Commands.
inline constexpr UINT kCmdFirstEntry = 100, kCmdLastEntry = 199, kCmdClearAlert = 0x8014,
                      kCmdEventViewer = 0x8015, kCmdHelp = 0x8013, kCmdShow = 40005, kCmdExit = 2;

// The icon's mouse messages, as the callback message's lParam.
inline constexpr UINT kMouseRightUp = 0x205, kContextMenu = 0x7B, kLeftDoubleClick = 0x203;

// What the notification area's tooltip field holds.
inline constexpr std::size_t kMaxTip = 63;

struct MenuItem {
    UINT id = 0;  // 0: a separator
    std::string text;
    bool grayed = false;
};

struct PopupMenu {
    std::vector<MenuItem> items;
    UINT defaultId = 0;
};

class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    virtual bool AddIcon(UINT iconId, const std::string& tip) = 0;
    virtual bool ModifyIcon(UINT iconId, const std::string& tip) = 0;
    virtual bool DeleteIcon() = 0;
    // Shows the popup at the cursor; the chosen command, 0 for none.
    virtual UINT TrackPopup(const PopupMenu& menu) = 0;
    // Hands a command to the main window.
    virtual void PostCommand(UINT command) = 0;
    virtual void StartEventViewer() = 0;
    virtual void ShowMainWindow() = 0;
    virtual void OpenHelp() = 0;
    virtual void HideMainWindow() = 0;
};

// A text of the resource library by id; nothing when it has none.
using TextLoader = std::function<std::optional<std::string>(UINT id)>;
// Whether the resource library has the icon.
using IconLoader = std::function<bool(UINT id)>;

class CTrayIcon {
public:
    // Loads the eight tooltips and the eight icons: a missing tooltip is empty,
    // and the icons load whatever happened to the tooltips.
    CTrayIcon(ITrayHost& host, const TextLoader& texts, const IconLoader& icons,
              const std::vector<std::unique_ptr<CAppEntry>>& entries, bool ntFamily);
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;
    // Removes the icon when it is shown.
    virtual ~CTrayIcon();

    // Rebuilds the menu and adds the icon in the current state, when its icon is loaded.
    virtual void Show();
    virtual void Hide();
    virtual bool IsShown() const { return m_shown; }
    void SetState(unsigned state);
    unsigned State() const { return m_state; }
    void BuildMenu();
    // A mouse message on the icon; value: the alert count on the right button,
    // the wParam of the context menu.
    virtual void OnTrayMessage(UINT mouseMessage, long value);

    const PopupMenu& Menu() const { return m_menu; }
    // Set once the program ends: a popup that returns afterwards does nothing.
    void SetEnding() { m_ending = true; }
    // The tooltip of a state, as the icon shows it.
    std::string Tip(unsigned state) const;

private:
    void Popup(std::optional<bool> alertGrayed);

    ITrayHost& m_host;
    TextLoader m_texts;
    const std::vector<std::unique_ptr<CAppEntry>>& m_entries;
    bool m_nt;
    std::array<std::string, 8> m_tips;
    std::array<bool, 8> m_iconLoaded{};
    unsigned m_state = 0;
    bool m_shown = false;
    bool m_ending = false;
    PopupMenu m_menu;
    std::map<UINT, const CAppEntry*> m_commands;
};

} // namespace systray
