#include "win/errors.h"
#include "win/lasterror.h"
#include "win/tray.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

NOTIFYICONDATAA Icon(HWND window, HICON icon, const std::string& tip)
{
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = 0x800B;
    data.hIcon = icon;
    std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
    return data;
}

TEST(TrayTest, AddModifyDeleteAreRecordedInOrder)
{
    HWND window = win::CreateTopLevelWindow();
    auto data = Icon(window, 14024, "idle, 100%\ttab");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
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
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].action, "add");
    EXPECT_EQ(records[0].icon, 14024);
    EXPECT_EQ(records[0].callback, 0x800Bu);
    EXPECT_EQ(records[1].action, "modify");
    EXPECT_EQ(records[1].icon, 14025);
    EXPECT_EQ(records[2].action, "delete");

    data.cbSize = 12;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DestroyWindow(window);
}

TEST(TrayTest, PressSendsTheCallbackMessageToTheOwner)
{
    HWND window = win::CreateTopLevelWindow();
    EXPECT_FALSE(win::PressTrayIcon(0x205));
    auto data = Icon(window, 14024, "tip");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_TRUE(win::PressTrayIcon(0x205));
    EXPECT_TRUE(win::PressTrayIcon(0x203, window, 1));
    EXPECT_FALSE(win::PressTrayIcon(0x203, window, 2));
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, 1));
    EXPECT_EQ(msg.message, 0x800Bu);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 0x205);
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, 1));
    EXPECT_EQ(msg.lParam, 0x203);
    Shell_NotifyIconA(NIM_DELETE, &data);
    DestroyWindow(window);
}

} // namespace
