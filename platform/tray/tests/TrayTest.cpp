/*
 * Drives Shell_NotifyIconA and PressTrayIcon and checks what comes of them: the icons now shown,
 * the log of records, the callback messages in the owner's queue and the size of the files behind
 * them. Several tests expect exact counts of icons or records, so each needs a session in which
 * nothing was recorded before. The last one forks to look at the same root as a second user.
 */
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/tray.h"

#include "TrayIcon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "testing/root.h"
#include "win/root.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using traytesting::Icon;

TEST(TrayTest, AddModifyDeleteAreRecordedInOrder)
{
    HWND window = win::CreateTopLevelWindow();
    // The comma, percent sign and tab must come back unchanged from the stored records.
    auto data = Icon(window, 14024, "idle, 100%\ttab");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    // Window and id name the icon, so a second add of the same pair fails.
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));
    data.hIcon = 14025;
    data.uFlags = NIF_ICON;  // the tip stays
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    ASSERT_EQ(win::ShownTrayIcons().size(), 1u);
    EXPECT_EQ(win::ShownTrayIcons()[0].tip, "idle, 100%\ttab");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data));
    EXPECT_TRUE(win::ShownTrayIcons().empty());

    auto records = win::ReadTrayRecords();
    // Of the six calls above three succeeded; the refused ones leave no record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].action, "add");
    EXPECT_EQ(records[0].icon, 14024);
    EXPECT_EQ(records[0].callback, 0x800Bu);
    EXPECT_EQ(records[1].action, "modify");
    EXPECT_EQ(records[1].icon, 14025);
    EXPECT_EQ(records[2].action, "delete");

    // The icon is deleted by now, so a second add is no reason to refuse this call: only the size
    // is.
    data.cbSize = 12;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DestroyWindow(window);
}

TEST(TrayTest, PressSendsTheCallbackMessageToTheOwner)
{
    HWND window = win::CreateTopLevelWindow();
    // With no icon shown there is nothing to press.
    EXPECT_FALSE(win::PressTrayIcon(0x205));
    auto data = Icon(window, 14024, "tip");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_TRUE(win::PressTrayIcon(0x205));
    EXPECT_TRUE(win::PressTrayIcon(0x203, window, 1));
    // No icon has id 2, so this press sends nothing and the queue holds just the two messages
    // before it.
    EXPECT_FALSE(win::PressTrayIcon(0x203, window, 2));
    MSG msg{};
    // The last argument, 1, removes the message, so the next peek sees the second press. wParam
    // carries the icon's id and lParam the mouse message.
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, 1));
    EXPECT_EQ(msg.message, 0x800Bu);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 0x205);
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, 1));
    EXPECT_EQ(msg.lParam, 0x203);
    Shell_NotifyIconA(NIM_DELETE, &data);
    DestroyWindow(window);
}

// A long session changes its icon thousands of times: the session's files stay
// small, the latest changes and the icons' state stay right, and two icons of
// two threads never mix their changes.
TEST(TrayTest, ManyChangesKeepTheFilesBoundedAndTheStateRight)
{
    HWND window = win::CreateTopLevelWindow();
    auto first = Icon(window, 14024, "first");
    auto second = Icon(window, 14024, "second");
    second.uID = 2;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &first));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &second));
    // Takes the data by value, so each thread changes its own hIcon. The last round, i = 9999, is
    // odd and leaves icon 14025, which is what the second icon must show at the end.
    auto churn = [](NOTIFYICONDATAA data) {
        data.uFlags = NIF_ICON;
        for (int i = 0; i < 10000; ++i) {
            data.hIcon = 14024 + i % 2;
            ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
        }
    };
    std::thread other(churn, second);
    churn(first);
    other.join();
    // Made after both threads are done, so the newest record is known whatever way their changes
    // interleaved.
    first.hIcon = 14028;
    first.uFlags = NIF_ICON;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &first));

    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(videvov::RootDir() / "tray"))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    EXPECT_LT(bytes, 600u * 1024u); // 20,000 changes took 700 KB as one line each

    auto shown = win::ShownTrayIcons();
    // The changes carried NIF_ICON alone, so both tips must still be those of the adds.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 1u);
    EXPECT_EQ(shown[0].icon, 14028);
    EXPECT_EQ(shown[0].tip, "first");
    EXPECT_EQ(shown[1].id, 2u);
    EXPECT_EQ(shown[1].icon, 14025);
    EXPECT_EQ(shown[1].tip, "second");
    auto records = win::ReadTrayRecords();
    // Old records may go to keep the files small, but more than 1000 of the 20,003 must remain,
    // the newest among them.
    ASSERT_GT(records.size(), 1000u);
    EXPECT_EQ(records.back().action, "modify");
    EXPECT_EQ(records.back().icon, 14028);

    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &first));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &second));
    EXPECT_TRUE(win::ShownTrayIcons().empty());
    DestroyWindow(window);
}

// Two users in sessions of the same number (as every user's default session
// 1): each has its own icons, neither sees the other's, and the second
// user's program can record at all where the first made the folders.
TEST(TrayTest, EachUsersSessionHasItsOwnIcons)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a part as another user";
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    // Lets other users enter and read the root but not write in it.
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms(0755));
    HWND window = win::CreateTopLevelWindow();
    auto mine = Icon(window, 14024, "root's");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &mine));

    const pid_t child = fork();
    // The child reports by exit code, since a failed gtest check would stay in its own copy of the
    // process; _exit also skips the exit handlers inherited from the parent.
    if (child == 0) {
        // The group goes first: once the user id is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        HWND theirs = win::CreateTopLevelWindow();
        if (!theirs)
            _exit(11);
        auto data = Icon(theirs, 14025, "nobody's");
        if (!Shell_NotifyIconA(NIM_ADD, &data))
            _exit(12);
        const auto shown = win::ShownTrayIcons();
        if (shown.size() != 1 || shown[0].tip != "nobody's")
            _exit(13);
        const auto records = win::ReadTrayRecords();
        _exit(records.size() == 1 && records[0].tip == "nobody's" ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 user switch, 11 no window, 12 no icon, 13 wrong icons, 14 wrong records";

    // The child's icon was never deleted, yet the parent must still see its own alone.
    const auto shown = win::ShownTrayIcons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].tip, "root's");
    const auto records = win::ReadTrayRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tip, "root's");
    DestroyWindow(window);
}

} // namespace
