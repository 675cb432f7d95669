/*
 * Runs TrackTrayPopup without a person at the screen: a chooser set by SetTrayPopupChooser gets
 * the open menu, inspects it and names a command. The tests check how the menu is built and which
 * choices come back as 0. A ShownIcon supplies the window and the recorded icon and resets the
 * chooser at the end.
 */
#include "win/traywidgets.h"

#include "TrayIcon.h"

#include "qttesting/Application.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>


namespace {

struct ShownIcon {
    ShownIcon()
    {
        EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    }
    ~ShownIcon()
    {
        Shell_NotifyIconA(NIM_DELETE, &data);
        DestroyWindow(window);
        // A chooser may hold references to a test's locals, so it must not stay for the next test.
        win::SetTrayPopupChooser(nullptr);
    }
    // Must stay declared before data, whose initialiser uses it.
    HWND window = win::CreateTopLevelWindow();
    NOTIFYICONDATAA data = traytesting::Icon(window, 14024, "tip");
};

// Id 0 makes a separator, and true marks the greyed item.
const std::vector<win::TrayMenuItem> kItems = {
    {100, "&Foo"}, {0, {}}, {0x8014, "&Clear Alerts", true}, {0x8015, "&Event Viewer"}, {2, "E&xit"}};

TEST(TrayWidgetsTest, PopupShowsItemsAndReturnsTheChosenCommand)
{
    qttesting::Application();
    win::UseSystemTray([](HICON) { return QIcon(); });
    EXPECT_FALSE(win::SystemTrayShown());  // offscreen: recorded only
    ShownIcon icon;
    QStringList texts;
    bool defaultBold = false, clearEnabled = true;
    win::SetTrayPopupChooser([&](QMenu& menu) -> UINT {
        for (QAction* action : menu.actions()) {
            texts << (action->isSeparator() ? "-" : action->text());
            if (win::TrayMenuCommand(action) == 0x8014)
                clearEnabled = action->isEnabled();
        }
        defaultBold = menu.defaultAction() && win::TrayMenuCommand(menu.defaultAction()) == 0x8015 &&
                      menu.defaultAction()->font().bold();
        menu.grab().save(QString::fromStdString((videvov::testing::CurrentRoot() / "menu.png").string()));
        return 100;
    });
    EXPECT_EQ(win::TrackTrayPopup(kItems, 0x8015, icon.window, 1), 100u);
    EXPECT_EQ(texts, QStringList({"&Foo", "-", "&Clear Alerts", "&Event Viewer", "E&xit"}));
    EXPECT_TRUE(defaultBold);
    EXPECT_FALSE(clearEnabled);

    auto records = win::ReadTrayRecords();
    // One record for the add in ShownIcon and one for the menu.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].action, "menu");
    EXPECT_EQ(win::ShownTrayIcons().size(), 1u);  // the menu is no icon
}

TEST(TrayWidgetsTest, GreyedUnknownOrClosedGiveNothing)
{
    qttesting::Application();
    ShownIcon icon;
    // In turn a greyed item, an id that no item has, and no choice.
    for (UINT chosen : {0x8014u, 0x9999u, 0u}) {
        win::SetTrayPopupChooser([chosen](QMenu&) { return chosen; });
        EXPECT_EQ(win::TrackTrayPopup(kItems, 0x8015, icon.window, 1), 0u) << chosen;
    }
    // Item 2 is enabled, but the menu is closed before the choice is checked, so the result is
    // still 0.
    win::SetTrayPopupChooser([](QMenu&) -> UINT {
        win::CloseTrayPopup();
        return 2;
    });
    EXPECT_EQ(win::TrackTrayPopup(kItems, 0x8015, icon.window, 1), 0u);
    win::CloseTrayPopup();  // none open: nothing
}

} // namespace
