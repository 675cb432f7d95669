// Session notifications through "wtsapi32.dll", and the desktop calls.
#include "win/desktop.h"
#include "win/wtsapi.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The two entry points, looked up by name in the loaded module as a client program would do; null
// until SetUp has found them.
struct Entries {
    PFN_WTSRegisterSessionNotification registerWindow = nullptr;
    PFN_WTSUnRegisterSessionNotification unregisterWindow = nullptr;
};

class Wtsapi : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VIDEVOV_LOGON_SOURCE", "unix", 1); // no logind thread: only the hook delivers
        std::filesystem::create_directories(win::LibraryDir());
        // Puts the library where LoadLibraryA finds it by name. create_symlink throws if the link
        // already exists, so each test must start with a library directory that lacks it.
        std::filesystem::create_symlink(WTSAPI_FILE, win::LibraryFile("wtsapi32"));
        m_module = LoadLibraryA("wtsapi32.dll");
        ASSERT_NE(m_module, nullptr);
        m_entries.registerWindow = reinterpret_cast<PFN_WTSRegisterSessionNotification>(
            GetProcAddress(m_module, "WTSRegisterSessionNotification"));
        m_entries.unregisterWindow = reinterpret_cast<PFN_WTSUnRegisterSessionNotification>(
            GetProcAddress(m_module, "WTSUnRegisterSessionNotification"));
        ASSERT_NE(m_entries.registerWindow, nullptr);
        ASSERT_NE(m_entries.unregisterWindow, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp fails, so the module may still be null.
        if (m_module)
            FreeLibrary(m_module);
        unsetenv("VIDEVOV_LOGON_SOURCE");
    }

    HMODULE m_module = nullptr;
    Entries m_entries;
};

// Follows one window from registration to removal. NotifySessionChange returns how many windows it
// reached, and the message queue shows what arrived.
TEST_F(Wtsapi, RegisteredWindowGetsEachChangeUntilItUnregisters)
{
    HWND window = win::CreateTopLevelWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(m_entries.registerWindow(window, NOTIFY_FOR_THIS_SESSION));
    EXPECT_TRUE(m_entries.registerWindow(window, NOTIFY_FOR_THIS_SESSION)); // twice: still one
    for (DWORD code : {WTS_CONSOLE_CONNECT, WTS_CONSOLE_DISCONNECT, WTS_SESSION_LOGOFF, WTS_SESSION_LOCK,
                       WTS_SESSION_UNLOCK}) {
        // The count is 1 although the window registered twice.
        EXPECT_EQ(win::NotifySessionChange(code), 1u);
        MSG msg{};
        ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) << code;
        EXPECT_EQ(msg.message, WM_WTSSESSION_CHANGE);
        EXPECT_EQ(msg.wParam, code);
        EXPECT_EQ(msg.lParam, static_cast<LPARAM>(win::CurrentSessionId()));
        // An empty queue after the first message shows that the second registration caused no
        // duplicate.
        EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    }
    ASSERT_TRUE(m_entries.unregisterWindow(window));
    EXPECT_EQ(win::NotifySessionChange(WTS_SESSION_LOCK), 0u);
    MSG msg{};
    EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST_F(Wtsapi, RefusesWhatItCannotServe)
{
    HWND window = win::CreateTopLevelWindow();
    ASSERT_NE(window, nullptr);
    // Another process's handle: same slot, the parent's process id.
    auto foreign = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(getppid()) << 8 | 1);
    // Each case has one thing wrong: the flags, a null window, the broadcast handle, or a window
    // of another process. For a parent with pid 1234 the foreign handle is 1234 * 256 + 1 =
    // 315905.
    struct Case {
        HWND window;
        DWORD flags;
    } cases[] = {
        {window, NOTIFY_FOR_ALL_SESSIONS},
        {nullptr, NOTIFY_FOR_THIS_SESSION},
        {HWND_BROADCAST, NOTIFY_FOR_THIS_SESSION},
        {foreign, NOTIFY_FOR_THIS_SESSION},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(m_entries.registerWindow(c.window, c.flags));
    EXPECT_FALSE(m_entries.unregisterWindow(window)); // never registered
    // Refused registrations must leave nothing behind, so no window is reached.
    EXPECT_EQ(win::NotifySessionChange(WTS_SESSION_LOCK), 0u);
    DestroyWindow(window);
}

// Uses no fixture, so no link is made; the test needs a library directory without wtsapi32.
TEST(WtsapiMissing, NotInstalledLoadsNothing)
{
    EXPECT_EQ(LoadLibraryA("wtsapi32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

class Desktop : public ::testing::Test {
protected:
    // Skipping logind leaves the state file as the only source, so a locked login session of
    // whoever runs the tests cannot change the results.
    void SetUp() override { setenv("VIDEVOV_LOGON_SOURCE", "unix", 1); }
    void TearDown() override { unsetenv("VIDEVOV_LOGON_SOURCE"); }
    static void Write(const char* word)
    {
        std::filesystem::create_directories(win::DesktopStateFile().parent_path());
        // The temporary stream replaces the old word and closes at the end of the statement, so
        // the new word is written out before the next call reads the file.
        std::ofstream(win::DesktopStateFile()) << word << "\n";
    }
};

// What each call gives: -1 fails with that error, else the result.
struct Observed {
    int spi;  // screen saver running (0/1), or -1
    int open; // 1 opened, or -1
    int swtch; // 1 switched, 0 failed with no error, -1 failed with an error
    DWORD error;
};

// Makes the calls in the order a program would: query, open, switch, close. error keeps the last
// failure seen, so a later one would replace that of the query.
Observed Observe()
{
    Observed seen{0, 0, 0, 0};
    BOOL running = FALSE;
    SetLastError(0);
    if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) {
        seen.spi = -1;
        seen.error = GetLastError();
    } else {
        seen.spi = running ? 1 : 0;
    }
    // Cleared before each call, so an error left by the previous one is not taken for this one's.
    SetLastError(0);
    HDESK desktop = OpenDesktopW(u"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP);
    if (!desktop) {
        seen.open = -1;
        seen.error = GetLastError();
        // Without a handle there is nothing to switch, so swtch stays 0. After "fail-open 1307"
        // that 0 means the switch was not tried, not that the session is locked.
        return seen;
    }
    seen.open = 1;
    SetLastError(0);
    if (SwitchDesktop(desktop)) {
        seen.swtch = 1;
    } else {
        // A failed switch with last error 0 means locked; any other value is a real failure.
        seen.swtch = GetLastError() ? -1 : 0;
        if (GetLastError())
            seen.error = GetLastError();
    }
    EXPECT_TRUE(CloseDesktop(desktop));
    return seen;
}

// Runs each word through all the calls. A "fail-switch" without its number does not fail the
// switch: it counts as malformed, so the query fails with ERROR_INVALID_DATA while opening and
// switching succeed.
TEST_F(Desktop, StateFileDecides)
{
    struct Case {
        const char* word;
        Observed expected;
    } cases[] = {
        {"unlocked", {0, 1, 1, 0}},
        {"locked", {0, 1, 0, 0}},
        {"screensaver", {1, 1, 1, 0}},
        {"fail-spi 5", {-1, 1, 1, 5}},
        {"fail-open 1307", {0, -1, 0, 1307}},
        {"fail-switch 170", {0, 1, -1, 170}},
        {"fail-switch", {-1, 1, 1, ERROR_INVALID_DATA}},
        {"sleeping", {-1, 1, 1, ERROR_INVALID_DATA}},
    };
    for (const auto& c : cases) {
        // Overwriting the file between rounds is enough, since each call reads the state again.
        Write(c.word);
        Observed seen = Observe();
        EXPECT_EQ(seen.spi, c.expected.spi) << c.word;
        EXPECT_EQ(seen.open, c.expected.open) << c.word;
        EXPECT_EQ(seen.swtch, c.expected.swtch) << c.word;
        EXPECT_EQ(seen.error, c.expected.error) << c.word;
    }
}

// Needs a root without a desktop state file, because an existing one would decide instead.
TEST_F(Desktop, WithoutFileOrLogindUnlocked)
{
    Observed seen = Observe();
    EXPECT_EQ(seen.spi, 0);
    EXPECT_EQ(seen.swtch, 1);
}

TEST_F(Desktop, RefusesOtherDesktopsAndBadArguments)
{
    SetLastError(0);
    EXPECT_EQ(OpenDesktopW(u"Winlogon", 0, FALSE, DESKTOP_SWITCHDESKTOP), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The name is compared without regard to letter case, so this opens the same desktop as
    // "Default".
    HDESK desktop = OpenDesktopW(u"default", 0, FALSE, DESKTOP_SWITCHDESKTOP);
    EXPECT_NE(desktop, nullptr);
    CloseDesktop(desktop);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    BOOL value = FALSE;
    // The pointer is valid here, so the refusal is due to the action alone.
    EXPECT_FALSE(SystemParametersInfoW(0x0010, 0, &value, 0));
    EXPECT_FALSE(SwitchDesktop(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
