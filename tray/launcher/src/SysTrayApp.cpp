/*
 * Ties the activity state, the tray icon and the commands together. While the icon is held, state
 * changes are only noted, and ReleaseIcon draws them later. OnActivity and OnCommand return true
 * once the program is to end, and after End the handlers no longer act on what arrives.
 */
#include "systray/SysTrayApp.h"

namespace systray {

CSysTrayApp::CSysTrayApp(ITrayHost& host, const TextLoader& texts, const IconLoader& icons,
                         std::vector<std::unique_ptr<CAppEntry>> entries, bool ntFamily)
    : m_host(host), m_entries(std::move(entries)),
      m_icon(host, texts, icons, m_entries, ntFamily)
{
}

bool CSysTrayApp::End()
{
    m_ending = true;
    m_icon.SetEnding();
    m_icon.Hide();
    return true;
}

bool CSysTrayApp::OnActivity(WPARAM code)
{
    if (m_ending)
        return true;
    switch (m_activity.OnActivity(code)) {
    case ActivityEffect::StateChanged:
        ShowState();
        return false;
    case ActivityEffect::Refresh: {
        // Pending changes are drawn before the icon is added anew; then a hold in force goes on.
        const bool held = m_held;
        ReleaseIcon();
        m_icon.Show();
        m_held = held;
        return false;
    }
    case ActivityEffect::Quit:
        return End();
    case ActivityEffect::Ignored:
        return false;
    }
    return false;
}

void CSysTrayApp::OnSharedActivity(bool busy)
{
    if (!m_ending && m_activity.SetShared(busy))
        ShowState();
}

void CSysTrayApp::ShowState()
{
    const unsigned state = m_activity.State();
    if (!m_held) {
        m_icon.SetState(state);
        return;
    }
    // Remembers the last state that differed from the icon, even if the state returns before the
    // release.
    if (state != m_icon.State())
        m_passed = state;
}

void CSysTrayApp::ReleaseIcon()
{
    m_held = false;
    const unsigned state = m_activity.State();
    if (m_ending)
        m_passed.reset();
    // A short activity stays visible: with an idle icon and a busy and an idle code in one hold,
    // busy is drawn here and idle just below.
    if (m_passed && *m_passed != state && *m_passed != m_icon.State())
        m_icon.SetState(*m_passed);
    if (m_passed && state != m_icon.State())
        m_icon.SetState(state);
    m_passed.reset();
}

bool CSysTrayApp::OnCommand(UINT command)
{
    if (m_ending)
        return true;
    switch (command) {
    case kCmdClearAlert:
        m_activity.ClearAlert();
        ShowState();
        return false;
    case kCmdEventViewer:
        m_host.StartEventViewer();
        return false;
    case kCmdHelp:
        m_host.OpenHelp();
        return false;
    case kCmdShow:
        m_host.ShowMainWindow();
        return false;
    case kCmdExit:
        return End();
    case 1:  // the window's own button
        m_host.HideMainWindow();
        return false;
    default:
        return false;
    }
}

void CSysTrayApp::OnTrayCallback(UINT mouseMessage, WPARAM wParam)
{
    if (m_ending)
        return;
    long value = mouseMessage == kMouseRightUp ? m_activity.Alert() : static_cast<long>(wParam);
    m_icon.OnTrayMessage(mouseMessage, value);
}

} // namespace systray
