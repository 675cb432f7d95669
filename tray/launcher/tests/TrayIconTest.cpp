/*
 * Checks the tray icon and the app logic above it against a recording host, with no real
 * notification area or window. Mouse messages, activity codes and commands go in at one end; the
 * host logs the calls that come out, and the tests compare whole logs, so an extra, missing or
 * reordered call fails. Programs started from menu entries do not pass through the host and are
 * caught by the process hook instead. That hook captures test locals, so it is cleared before they
 * go out of scope.
 */
#include "systray/SysTrayApp.h"
#include "systray/TrayIcon.h"

#include "win/process.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace systray;

// Answers each popup with the preset choice. The menu is copied before duringMenu runs, so the
// record keeps what was tracked even if the callback rebuilds the menu.
struct RecordingHost : ITrayHost {
    std::vector<std::string> log;
    std::vector<PopupMenu> menus;
    UINT choice = 0;
    std::function<void()> duringMenu;

    bool AddIcon(UINT icon, const std::string& tip) override
    {
        log.push_back("add " + std::to_string(icon) + " " + tip);
        return true;
    }
    bool ModifyIcon(UINT icon, const std::string& tip) override
    {
        log.push_back("modify " + std::to_string(icon) + " " + tip);
        return true;
    }
    bool DeleteIcon() override
    {
        log.push_back("delete");
        return true;
    }
    UINT TrackPopup(const PopupMenu& menu) override
    {
        menus.push_back(menu);
        if (duringMenu)
            duringMenu();
        return choice;
    }
    void PostCommand(UINT command) override { log.push_back("command " + std::to_string(command)); }
    void StartEventViewer() override { log.push_back("event viewer"); }
    void ShowMainWindow() override { log.push_back("show window"); }
    void OpenHelp() override { log.push_back("help"); }
    void HideMainWindow() override { log.push_back("hide window"); }
};

// Makes each text recognizable by its id: the eight tooltips become "tip 0" to "tip 7", and
// another id such as 14022 becomes "text 14022".
std::optional<std::string> Texts(UINT id)
{
    if (id >= kFirstTooltip && id < kFirstTooltip + 8)
        return "tip " + std::to_string(id - kFirstTooltip);
    return "text " + std::to_string(id);
}
bool AllIcons(UINT) { return true; }

using Entries = std::vector<std::unique_ptr<CAppEntry>>;
using Log = std::vector<std::string>;

// Entries written straight into the machine store: OS, Name, Path, WorkingDir, Display.
Entries Registered(int count, const fs::path& program)
{
    auto root = videvov::testing::CurrentRoot();
    fs::create_directories(root / "registry");
    std::ofstream store(root / "registry" / "machine.reg");
    store << "# Videvov registry store, format 1\n";
    for (int i = 0; i < count; ++i) {
        char key[16];
        // Zero padding makes the text order of the keys equal to their number order, 002 before
        // 010.
        std::snprintf(key, sizeof key, "%03d", i);
        // Entry 1 alone gets Display 0, so with two or more entries there is one that the menu
        // must skip.
        store << "\n[" << kApplicationsKey << "\\" << key << "]\nOS=dword:00000080\nName=sz:&App"
              << i << "\nPath=sz:" << program.string() << "\nWorkingDir=sz:\nDisplay=dword:"
              << (i == 1 ? "00000000" : "00000001") << "\n";
    }
    // Closing flushes the stream; the entries are read back from this file on the next line.
    store.close();
    return ReadAppEntries(root);
}

TEST(TrayIconTest, ShowSetStateHideAndTheTipsCut)
{
    RecordingHost host;
    Entries none;
    // Only the tip of state 1 is too long: 70 characters have to come out as 60 plus "...", which
    // makes 63.
    auto longTip = [](UINT id) -> std::optional<std::string> {
        if (id == kFirstTooltip + 1)
            return std::string(70, 'x');
        return Texts(id);
    };
    {
        CTrayIcon icon(host, longTip, AllIcons, none, true);
        EXPECT_FALSE(icon.IsShown());
        icon.Show();
        EXPECT_TRUE(icon.IsShown());
        icon.SetState(1);
        icon.SetState(4);
        icon.Hide();
        // The second Hide logs nothing because the icon is already gone. SetState still sends its
        // modify while the icon is hidden, and the last "delete" in the log comes from the
        // destructor at the end of the block.
        icon.Hide();
        icon.SetState(0);
        icon.Show();
    }
    EXPECT_EQ(host.log, (Log{"add 14024 tip 0", "modify 14025 " + std::string(60, 'x') + "...",
                             "modify 14028 tip 4", "delete", "modify 14024 tip 0",
                             "add 14024 tip 0", "delete"}));
}

TEST(TrayIconTest, MissingTooltipStillGivesIcons)
{
    RecordingHost host;
    Entries none;
    auto missing = [](UINT id) -> std::optional<std::string> {
        // A tooltip that cannot be loaded leaves the tip empty, hence the trailing space in "add
        // 14024 ", and the icon is added all the same.
        if (id == kFirstTooltip)
            return std::nullopt;
        return Texts(id);
    };
    CTrayIcon icon(host, missing, AllIcons, none, true);
    icon.Show();
    icon.SetState(2);
    icon.Hide();
    EXPECT_EQ(host.log, (Log{"add 14024 ", "modify 14026 tip 2", "delete"}));

    RecordingHost noIcons;
    // Here the idle icon is the one that is missing: Show adds nothing and IsShown stays false,
    // yet state 3 has its icon and still sends a modify.
    CTrayIcon without(noIcons, Texts, [](UINT id) { return id != kFirstIcon; }, none, true);
    without.Show();
    EXPECT_FALSE(without.IsShown());
    without.SetState(3);
    EXPECT_EQ(noIcons.log, (Log{"modify 14027 tip 3"}));
}

TEST(TrayIconTest, MenuItemsIdsAndDefaultByFamily)
{
    auto root = videvov::testing::CurrentRoot();
    auto program = root / "tool";
    std::ofstream(program) << "x";
    auto entries = Registered(105, program);
    ASSERT_EQ(entries.size(), 105u);

    RecordingHost host;
    CTrayIcon nt(host, Texts, AllIcons, entries, true);
    nt.BuildMenu();
    const auto& items = nt.Menu().items;
    // Of 105 entries one is hidden, which leaves 104 with the ids 100 to 203. A separator with id
    // 0 follows at index 104, then the five fixed commands.
    ASSERT_EQ(items.size(), 104u + 1 + 5);
    EXPECT_EQ(items[0].id, 100u);
    EXPECT_EQ(items[0].text, "&App0");
    EXPECT_EQ(items[1].text, "&App2");  // App1 has Display 0
    EXPECT_EQ(items[99].id, 199u);
    EXPECT_EQ(items[100].id, 200u);
    EXPECT_EQ(items[103].id, 203u);
    EXPECT_EQ(items[104].id, 0u);
    std::vector<UINT> tail;
    for (std::size_t i = 105; i < items.size(); ++i)
        tail.push_back(items[i].id);
    EXPECT_EQ(tail, (std::vector<UINT>{kCmdClearAlert, kCmdEventViewer, kCmdHelp, kCmdShow, kCmdExit}));
    EXPECT_EQ(items[106].text, "text 14022");
    EXPECT_EQ(nt.Menu().defaultId, kCmdEventViewer);

    CTrayIcon w98(host, Texts, AllIcons, entries, false);
    w98.BuildMenu();
    // Without the NT flag the menu has one fixed command fewer, and the default moves from the
    // event viewer to the window.
    EXPECT_EQ(w98.Menu().items.size(), 104u + 1 + 4);
    EXPECT_EQ(w98.Menu().defaultId, kCmdShow);
}

TEST(TrayIconTest, MouseMessages)
{
    auto root = videvov::testing::CurrentRoot();
    auto program = root / "tool";
    std::ofstream(program) << "x";
    auto entries = Registered(3, program);
    std::vector<win::ProcessLaunch> started;
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        started.push_back(launch);
        return true;
    });

    RecordingHost host;
    CTrayIcon icon(host, Texts, AllIcons, entries, true);
    icon.Show();
    // A menu without the item yields a default MenuItem, so a missing item does not end in a bad
    // reference.
    auto alertItem = [&](const PopupMenu& menu) {
        for (const auto& item : menu.items)
            if (item.id == kCmdClearAlert)
                return item;
        return MenuItem{};
    };
    // Choice 0 stands for a popup closed without a command; it must leave no trace in the log.
    host.choice = 0;
    icon.OnTrayMessage(kMouseRightUp, 0);
    EXPECT_TRUE(alertItem(host.menus.back()).grayed);
    host.choice = kCmdExit;
    icon.OnTrayMessage(kMouseRightUp, 2);
    EXPECT_FALSE(alertItem(host.menus.back()).grayed);
    // App1 is hidden, so the ids 100 and 101 belong to App0 and App2. The entry is started
    // directly and shows up in started, not in the host's log.
    host.choice = 101;  // the second displayed entry: App2
    icon.OnTrayMessage(kContextMenu, 0);
    host.choice = 150;  // no entry: nothing
    icon.OnTrayMessage(kContextMenu, 0);
    host.choice = 200;  // beyond the entries' range: posted, the window ignores it
    icon.OnTrayMessage(kContextMenu, 0);
    icon.OnTrayMessage(kLeftDoubleClick, 0);
    // A mouse message the icon does not react to: neither a menu nor a log line may result.
    icon.OnTrayMessage(0x201, 0);

    CTrayIcon w98(host, Texts, AllIcons, entries, false);
    w98.OnTrayMessage(kLeftDoubleClick, 0);
    win::SetProcessHook({});

    // One menu for each of the five right-button and context-menu messages; the double clicks open
    // none.
    EXPECT_EQ(host.menus.size(), 5u);
    EXPECT_EQ(host.log, (Log{"add 14024 tip 0", "command 2", "command 200", "event viewer",
                             "show window"}));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, program.string());
}

TEST(TrayIconTest, MenuRebuiltDuringItsLoopDoesNotDisturbTheChoice)
{
    auto root = videvov::testing::CurrentRoot();
    auto program = root / "tool";
    std::ofstream(program) << "x";
    auto entries = Registered(2, program);
    std::vector<win::ProcessLaunch> started;
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        started.push_back(launch);
        return true;
    });
    RecordingHost host;
    CTrayIcon icon(host, Texts, AllIcons, entries, true);
    icon.Show();
    host.duringMenu = [&] { icon.Show(); };  // a refresh arriving while the menu runs
    // Id 100 is the first entry. It must start exactly once although Show runs while TrackPopup
    // has not yet returned.
    host.choice = 100;
    icon.OnTrayMessage(kMouseRightUp, 1);
    win::SetProcessHook({});
    EXPECT_EQ(started.size(), 1u);
}

TEST(SysTrayAppTest, CodesReachTheIconAndCommandsTheHost)
{
    RecordingHost host;
    CSysTrayApp app(host, Texts, AllIcons, {}, true);
    app.Icon().Show();
    // Busy times are counted: after two codes 0 the first 1 leaves the icon at 14025, and only the
    // second 1 brings back 14024.
    for (WPARAM code : {0u, 0u, 1u, 9u, 19u, 1u, 4u, 4u})
        EXPECT_FALSE(app.OnActivity(code));
    EXPECT_FALSE(app.OnCommand(kCmdClearAlert));
    EXPECT_FALSE(app.OnActivity(5));
    EXPECT_EQ(app.Activity().Alert(), 0);
    EXPECT_FALSE(app.OnActivity(7));
    app.OnTaskbarCreated();
    // Command 1 hides the window, which is the last line of the log, and 12345 is ignored.
    for (UINT command : {kCmdEventViewer, kCmdHelp, kCmdShow, 1u, 12345u})
        EXPECT_FALSE(app.OnCommand(command));
    EXPECT_EQ(host.log,
              (Log{"add 14024 tip 0", "modify 14025 tip 1", "modify 14025 tip 1", "modify 14025 tip 1",
                   "modify 14024 tip 0",
                   "modify 14028 tip 4", "modify 14028 tip 4", "modify 14024 tip 0",
                   "modify 14024 tip 0", "add 14024 tip 0", "add 14024 tip 0", "event viewer", "help",
                   "show window", "hide window"}));
}

// A burst of codes taken at once changes the icon once or twice: a busy time
// that began and ended within it still shows, one that is still on shows once,
// one that neither began nor ended shows nothing; the state is always exact.
TEST(SysTrayAppTest, ABurstOfCodesChangesTheIconAtMostTwice)
{
    struct Burst {
        std::vector<WPARAM> codes;
        Log icon;
        unsigned state;
    };
    // The first burst holds three full busy times but shows only one change to busy and one back.
    // The second ends busy, so the change back is left out. In the third, codes 2 and 3 run
    // alongside 0 and 1, yet tip 1 is the only busy tip shown.
    const Burst bursts[] = {
        {{0, 1, 0, 1, 0, 1}, {"modify 14025 tip 1", "modify 14024 tip 0"}, 0},
        {{0, 1, 0, 1, 0}, {"modify 14025 tip 1"}, 1},
        {{2, 0, 3, 1}, {"modify 14025 tip 1", "modify 14024 tip 0"}, 0},
        {{9, 19}, {}, 0},
    };
    for (const Burst& burst : bursts) {
        RecordingHost host;
        CSysTrayApp app(host, Texts, AllIcons, {}, true);
        app.Icon().Show();
        // Drops the "add" from Show, so the log holds only what the burst causes.
        host.log.clear();
        app.HoldIcon();
        for (WPARAM code : burst.codes)
            EXPECT_FALSE(app.OnActivity(code));
        // While the icon is held, the codes update the state but nothing reaches the host until
        // ReleaseIcon.
        EXPECT_EQ(host.log, Log{});
        app.ReleaseIcon();
        EXPECT_EQ(host.log, burst.icon) << burst.codes.size();
        EXPECT_EQ(app.Activity().State(), burst.state);
        EXPECT_EQ(app.Icon().State(), burst.state);
    }
}

// Ends the app from inside TrackPopup, once by code 18 and once by the exit command. The host's
// choice would be logged as a posted command if it were not dropped.
TEST(SysTrayAppTest, QuitDuringThePopupRemovesTheIconAndDropsTheChoice)
{
    for (bool byExit : {false, true}) {
        RecordingHost host;
        auto app = std::make_unique<CSysTrayApp>(host, Texts, AllIcons, Entries{}, true);
        app->Icon().Show();
        bool ended = false;
        host.duringMenu = [&] { ended = byExit ? app->OnCommand(kCmdExit) : app->OnActivity(18); };
        host.choice = kCmdShow;
        app->OnTrayCallback(kMouseRightUp, 0);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(app->OnActivity(0));  // nothing more is handled
        // Destroyed before the comparison, so the single "delete" also shows that the destructor
        // does not remove the icon a second time.
        app.reset();
        EXPECT_EQ(host.log, (Log{"add 14024 tip 0", "delete"})) << byExit;
    }
}

} // namespace
