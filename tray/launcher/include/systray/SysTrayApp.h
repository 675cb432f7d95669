// The tray launcher's application object: the activity state, the icon and
// the main window's commands.
#pragma once

#include "systray/ActivityState.h"
#include "systray/TrayIcon.h"

#include <memory>
#include <optional>

namespace systray {

class CSysTrayApp {
public:
    CSysTrayApp(ITrayHost& host, const TextLoader& texts, const IconLoader& icons,
                std::vector<std::unique_ptr<CAppEntry>> entries, bool ntFamily);

    // Each returns true when the program is to end; the caller destroys this
    // object only after the message that ended it has been handled, so a popup
    // loop that delivered the message still finds its objects.
    bool OnActivity(WPARAM code);
    // What a look at the activity block found: the middleware busy or not.
    void OnSharedActivity(bool busy);
    // Between these, the activity codes change the state at once but the icon
    // only at the end, so a burst of codes costs one or two icon changes: the
    // state at the end, after the last other state the burst passed through
    // (a busy time that began and ended within the burst still shows).
    void HoldIcon() { m_held = true; }
    void ReleaseIcon();
    bool OnCommand(UINT command);
    void OnTaskbarCreated() { m_icon.Show(); }
    // The icon's callback message: the mouse message and the message's wParam.
    void OnTrayCallback(UINT mouseMessage, WPARAM wParam);

    const CActivityState& Activity() const { return m_activity; }
    CTrayIcon& Icon() { return m_icon; }
    const std::vector<std::unique_ptr<CAppEntry>>& Entries() const { return m_entries; }
    bool Ending() const { return m_ending; }

private:
    bool End();
    void ShowState();

    ITrayHost& m_host;
    std::vector<std::unique_ptr<CAppEntry>> m_entries;
    CActivityState m_activity;
    CTrayIcon m_icon;
    bool m_ending = false;
    bool m_held = false;
    std::optional<unsigned> m_passed; // while held: the last state other than the icon's and the current
};

} // namespace systray
