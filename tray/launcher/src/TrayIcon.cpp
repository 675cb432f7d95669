/*
 * Keeps one notification-area icon in step with a state number and runs its popup menu. The
 * constructor loads a tooltip and an icon flag for each state, so later calls only index these
 * tables with the state. Show builds the menu before it adds the icon, and Popup works on what
 * BuildMenu left behind. A chosen command either starts an application entry or is posted back to
 * the host.
 */
#include "systray/TrayIcon.h"

#include "scu/Strings.h"

namespace systray {

CTrayIcon::CTrayIcon(ITrayHost& host, const TextLoader& texts, const IconLoader& icons,
                     const std::vector<std::unique_ptr<CAppEntry>>& entries, bool ntFamily)
    : m_host(host), m_texts(texts), m_entries(entries), m_nt(ntFamily)
{
    for (UINT i = 0; i < m_tips.size(); ++i)
        m_tips[i] = texts(kFirstTooltip + i).value_or("");
    for (UINT i = 0; i < m_iconLoaded.size(); ++i)
        m_iconLoaded[i] = icons(kFirstIcon + i);
}

CTrayIcon::~CTrayIcon()
{
    if (m_shown)
        m_host.DeleteIcon();
}

std::string CTrayIcon::Tip(unsigned state) const
{
    return state < m_tips.size() ? scu::CutAtWord(m_tips[state], kMaxTip) : std::string();
}

void CTrayIcon::SetState(unsigned state)
{
    m_state = state;
    if (state < m_iconLoaded.size() && m_iconLoaded[state])
        m_host.ModifyIcon(kFirstIcon + state, Tip(state));
}

void CTrayIcon::Show()
{
    // A state without a loaded icon returns before m_shown is set, so Hide and the destructor do
    // not delete an icon that was never added.
    if (m_state >= m_iconLoaded.size() || !m_iconLoaded[m_state])
        return;
    BuildMenu();
    m_host.AddIcon(kFirstIcon + m_state, Tip(m_state));
    m_shown = true;
}

void CTrayIcon::Hide()
{
    if (!m_shown)
        return;
    m_host.DeleteIcon();
    m_shown = false;
}

void CTrayIcon::BuildMenu()
{
    m_menu = {};
    m_commands.clear();
    // Ids run on over displayed entries only: with shown, hidden, shown, the third entry gets
    // kCmdFirstEntry + 1.
    UINT id = kCmdFirstEntry;
    for (const auto& entry : m_entries) {
        if (!entry->Display())
            continue;
        m_menu.items.push_back({id, entry->Name()});
        m_commands[id] = entry.get();
        ++id;
    }
    m_menu.items.push_back({});
    auto add = [&](UINT command, UINT text) {
        m_menu.items.push_back({command, m_texts(text).value_or("")});
    };
    add(kCmdClearAlert, kTextClearAlert);
    if (m_nt)
        add(kCmdEventViewer, kTextEventViewer);
    add(kCmdHelp, kTextHelp);
    add(kCmdShow, kTextShow);
    add(kCmdExit, kTextExit);
    m_menu.defaultId = m_nt ? kCmdEventViewer : kCmdShow;
}

void CTrayIcon::Popup(std::optional<bool> alertGrayed)
{
    if (alertGrayed) {
        for (auto& item : m_menu.items)
            if (item.id == kCmdClearAlert)
                item.grayed = *alertGrayed;
    }
    // A copy: the host's menu loop may run messages that rebuild the menu.
    const PopupMenu menu = m_menu;
    // Keeps the ids of the menu on screen, so a choice still finds its entry after m_commands was
    // refilled.
    auto commands = m_commands;
    UINT command = m_host.TrackPopup(menu);
    if (command == 0 || m_ending)
        return;
    if (command >= kCmdFirstEntry && command <= kCmdLastEntry) {
        if (auto it = commands.find(command); it != commands.end())
            it->second->Start();
        return;
    }
    m_host.PostCommand(command);
}

void CTrayIcon::OnTrayMessage(UINT mouseMessage, long value)
{
    switch (mouseMessage) {
    case kMouseRightUp:
        // A value of 0 grays the clear-alert item; kContextMenu passes no such value and leaves
        // the item as it was.
        Popup(value == 0);
        break;
    case kContextMenu:
        Popup(std::nullopt);
        break;
    case kLeftDoubleClick:
        if (m_nt)
            m_host.StartEventViewer();
        else
            m_host.ShowMainWindow();
        break;
    default:
        break;
    }
}

} // namespace systray
