// vrlCertPropUI as a child process (offscreen), with the recording package and its debug log.
#include "CertPropUI.h"
#include "Tray.h"

#include "win/desktop.h"
#include "win/tray.h"
#include "win/window.h"
#include "win/wtsapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to the child process, which thereby gets the variables that SetUp sets with setenv.
extern char** environ;

namespace {

using namespace certpropui::testing;
using Calls_t = std::vector<std::string>;
using namespace std::chrono_literals;

// The program derives this name from the cp.log that SetUp stores as LogFile.
std::filesystem::path DebugLog() { return Root() / "cpUI.log"; }

// The UTF-16LE log's lines as narrow text.
std::vector<std::string> LogLines()
{
    std::ifstream in(DebugLog(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> lines(1);
    // Starts behind the first two bytes and takes the low byte of each pair, which is enough for
    // the plain ASCII texts searched here. A half-written pair at the end is left out, since the
    // program may be writing at the same time.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char c = bytes[i];
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back() += c;
    }
    return lines;
}

// Counts lines that hold the text, not occurrences, and reads the log anew each time. A log that
// does not exist yet gives 0, so waiting may begin before the program has opened it.
std::size_t Count(const std::string& part)
{
    std::size_t count = 0;
    for (const auto& line : LogLines())
        count += line.find(part) != std::string::npos;
    return count;
}

// Waits (at most 30 s) until the log holds count lines with the text.
bool WaitForLog(const std::string& part, std::size_t count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Count(part) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Builds the text the program logs for a message, so both formats have to stay alike. WM_COMMAND
// with 0x9999 gives uMsg = 0x00000111 wParam = 0x00009999.
std::string Handled(UINT message, WPARAM wParam)
{
    char text[96];
    std::snprintf(text, sizeof text, "HandleMessage uMsg = 0x%08x wParam = 0x%08x", message,
                  static_cast<unsigned>(wParam));
    return text;
}

// Owns one child process. Whatever way a test ends, the destructor kills and reaps a child that
// was not waited for, so none lives on into the next test.
class Program {
public:
    Program()
    {
        const char* argv[] = {VRL_CERTPROPUI, nullptr};
        if (posix_spawn(&m_pid, VRL_CERTPROPUI, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
    }
    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }

    // The exit code once it ended (at most 30 s), -1 when it did not end or crashed.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (m_pid > 0) {
            int status = 0;
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                // The number is given up once the child is reaped, because the system may hand it
                // to another process that the destructor would then kill.
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // On a timeout the child is still owned, so the destructor ends it.
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool Running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// Gives each test its own runtime folder, the recording package and a debug log. Tests follow the
// program through that log and through the recorded calls, as they have no other view into the
// process. Enabled is left unset here; Start sets it.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Root() / "xdg");
        // The runtime directory is expected to be open to its owner only.
        std::filesystem::permissions(Root() / "xdg", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (Root() / "xdg").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("VIDEVOV_LOGON_SOURCE", "unix", 1); // no logind: the tests give the session changes
        InstallRecordingPackage();
        SetDword(kCertPropKey, u"DebugUI", 1);
        SetText(kCertPropKey, u"LogFile", (Root() / "cp.log").u16string());
        // Registering the same name gives the same number in every process of the session, so the
        // test can address the program's own message.
        m_activity = RegisterWindowMessageA(kActivityMessage);
    }
    void TearDown() override { unsetenv("VIDEVOV_LOGON_SOURCE"); }

    // Starts the program with Enabled 1 and waits until its window took the creation.
    std::unique_ptr<Program> Start()
    {
        SetDword(kCertPropKey, u"Enabled", 1);
        auto program = std::make_unique<Program>();
        EXPECT_TRUE(WaitForLog(Handled(WM_CREATE, 0)));
        // The creation line is written when handling begins, so the end of Logon is awaited as
        // well; a test that clears the calls right after Start would otherwise miss it.
        EXPECT_TRUE(WaitForLog("Leaving CWinlogonNotificationPackage::Logon"));
        return program;
    }
    // Makes session notifications available to the program. It has to run before Start; without it
    // the program polls the desktop instead.
    static void InstallWtsapi()
    {
        std::filesystem::create_symlink(WTSAPI_FILE, win::LibraryFile("wtsapi32"));
    }
    // Returns without waiting for the program to handle the message. Enough for messages that end
    // the program, where Wait follows.
    static void Send(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, message, wParam, lParam));
    }
    // Sends a message and waits until the program has handled it.
    static void Handle(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        const std::string done = "Leaving CScCertPropUI::HandleMessage";
        // Both counts are taken before sending, as the program may have handled the message before
        // the first look at the log.
        std::size_t before = Count(Handled(message, wParam)), finished = Count(done);
        Send(message, wParam, lParam);
        ASSERT_TRUE(WaitForLog(Handled(message, wParam), before + 1)) << message << " " << wParam;
        // The package is called while the message is handled, so the recorded calls are complete
        // only once the handler has left.
        ASSERT_TRUE(WaitForLog(done, finished + 1));
    }

    UINT m_activity = 0;
};

// No switch is on, so the program has no work and ends with 0. It does not even create the log,
// although DebugUI and LogFile are set.
TEST_F(ProgramTest, DefaultSettingsEndAtOnceWithoutThePackage)
{
    Program program;
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(std::filesystem::exists(DebugLog()));
}

// WM_DESTROY is the orderly end: the package hears Logoff, is unloaded exactly once, and the exit
// code is 0.
TEST_F(ProgramTest, LogonAtStartExitCallsLogoffAndUnloads)
{
    auto program = Start();
    EXPECT_EQ(Calls(), Calls_t{"RecordLogon null"});
    Send(WM_DESTROY, 0);
    EXPECT_EQ(program->Wait(), 0);
    EXPECT_EQ(Calls(), (Calls_t{"RecordLogon null", "RecordLogoff null"}));
    EXPECT_EQ(Count("Leaving CWinlogonNotificationPackage::~CWinlogonNotificationPackage"), 1u);
    EXPECT_EQ(Count("CScCertPropUI::CreateTaskbarIcon"), 0u); // HideUI missing
}

// The same rule as in the headless core, here across processes: lock and unlock of the session
// pass by a program that the user has stopped, until Resume.
TEST_F(ProgramTest, StopFromTheMenuOutlastsLockAndUnlock)
{
    InstallWtsapi();
    auto program = Start();
    Calls(true);
    Handle(WM_COMMAND, IDM_CERTPROPUI_POPUP_STOP);
    EXPECT_EQ(Calls(true), Calls_t{"RecordLock null"});
    Handle(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK);
    Handle(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Count("Stopped by user request"), 1u);
    Handle(WM_COMMAND, IDM_CERTPROPUI_POPUP_RESUME);
    EXPECT_EQ(Calls(true), Calls_t{"RecordUnlock null"});
    EXPECT_EQ(Count("Desktop state change"), 0u); // session notifications: no poll
}

TEST_F(ProgramTest, LockAndUnlockReachThePackage)
{
    InstallWtsapi();
    auto program = Start();
    Calls(true);
    Handle(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK);
    EXPECT_EQ(Calls(true), Calls_t{"RecordLock null"});
    Handle(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK);
    EXPECT_EQ(Calls(true), Calls_t{"RecordUnlock null"});
}

// Runs with the icon shown and with it hidden. The second program ends with 0 after making the
// first one refresh.
TEST_F(ProgramTest, ASecondInstanceEndsAndTheFirstRefreshesItsIcon)
{
    for (DWORD hide : {0u, 1u}) {
        SetDword(kCertPropKey, u"HideUI", hide);
        auto first = Start();
        Program second;
        EXPECT_EQ(second.Wait(), 0);
        ASSERT_TRUE(WaitForLog(Handled(m_activity, kActivityRefresh)));
        // Waits until as many handlers have left as had entered, so the icon calls of the refresh
        // are all in the log before they are counted.
        ASSERT_TRUE(WaitForLog("Leaving CScCertPropUI::HandleMessage", Count("Entering CScCertPropUI::HandleMessage")));
        // With the icon shown there are two creations, at the start and at the refresh, with one
        // removal between them; hidden, the refresh touches no icon.
        EXPECT_EQ(Count("Entering CScCertPropUI::CreateTaskbarIcon"), hide ? 0u : 2u) << hide;
        EXPECT_EQ(Count("Entering CScCertPropUI::DestroyTaskbarIcon"), hide ? 0u : 1u) << hide;
        Send(WM_DESTROY, 0);
        EXPECT_EQ(first->Wait(), 0);
        // The next round counts lines from zero, so the log of this one must go.
        std::filesystem::remove(DebugLog());
    }
}

// The icon is one of the notification area both tray programs share: other
// processes see it and press it, and it goes when the program ends, also with
// its popup open.
TEST_F(ProgramTest, TheIconIsInTheSharedNotificationArea)
{
    SetDword(kCertPropKey, u"HideUI", 0);
    auto program = Start();
    ASSERT_TRUE(WaitForLog("Leaving CScCertPropUI::CreateTaskbarIcon"));
    auto shown = win::ShownTrayIcons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, 32902u);
    EXPECT_EQ(shown[0].icon, 12018);
    EXPECT_EQ(shown[0].callback, WM_SCCERTPROP_COMMAND);
    EXPECT_EQ(shown[0].tip, "Videvov Client - smart card certificates are copied to your...");

    // 0x205 is kMouseRightUp in Front.h and 32902 is kIconId, so this presses the icon the way a
    // right click would.
    ASSERT_TRUE(win::PressTrayIcon(0x205, reinterpret_cast<HWND>(shown[0].window), 32902));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The opened popup shows as a menu record for this icon, which is how another process can tell
    // that the press arrived.
    auto opened = [] {
        for (const auto& record : win::ReadTrayRecords())
            if (record.action == "menu" && record.id == 32902)
                return true;
        return false;
    };
    while (!opened() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(opened());

    // Sent while the popup is open: the program has to leave the menu as well as its main loop,
    // and take the icon with it.
    Send(WM_DESTROY, 0);
    EXPECT_EQ(program->Wait(), 0);
    EXPECT_TRUE(win::ShownTrayIcons().empty());
}

// Unlike WM_DESTROY, this message ends the program without telling the package, so Logon remains
// the only call.
TEST_F(ProgramTest, ActivityQuitEndsWithoutLogoff)
{
    auto program = Start();
    Send(m_activity, kActivityQuit);
    EXPECT_EQ(program->Wait(), 0);
    EXPECT_EQ(Calls(), Calls_t{"RecordLogon null"});
}

// Each signal that ends a program in a session ends the session as a logout:
// the package's logoff, the icon taken away, exit 0.
TEST_F(ProgramTest, EndSignalsEndTheSession)
{
    SetDword(kCertPropKey, u"HideUI", 0);
    // A fresh program for each signal, since each of them ends it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        auto program = Start();
        ASSERT_TRUE(WaitForLog("Leaving CScCertPropUI::CreateTaskbarIcon")) << signal;
        ASSERT_EQ(win::ShownTrayIcons().size(), 1u) << signal;
        // Clears the Logon of the start, so that the check after the signal sees Logoff alone.
        Calls(true);
        kill(program->Pid(), signal);
        EXPECT_EQ(program->Wait(), 0) << signal;
        EXPECT_EQ(Calls(true), Calls_t{"RecordLogoff null"}) << signal;
        EXPECT_TRUE(win::ShownTrayIcons().empty()) << signal;
        std::filesystem::remove(DebugLog());
    }
}

// The sender succeeds in sending, yet the program must neither handle nor log the message.
TEST_F(ProgramTest, AnotherUsersActivityMessageIsIgnored)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    // The other user must be able to reach the test's folder; otherwise the sending would fail and
    // prove nothing about the receiver.
    std::filesystem::permissions(Root(), std::filesystem::perms(0755));
    auto program = Start();
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user has been given up, the process may no longer change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // Leaves with _exit so that the forked copy does not run the exit handlers and buffers of
        // the test program a second time.
        _exit(SendNotifyMessageA(HWND_BROADCAST, m_activity, kActivityQuit, 0) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Handle(WM_COMMAND, 0x9999); // from the program's own user: handled after whatever came first
    EXPECT_EQ(Count(Handled(m_activity, kActivityQuit)), 0u);
    // kActivityQuit would have ended the program, so its still running is a second sign that the
    // message was dropped.
    EXPECT_TRUE(program->Running());
}

// Without InstallWtsapi the program has only its poll timer, so changes of the state file take the
// place of session messages.
TEST_F(ProgramTest, WithoutSessionNotificationsTheTimerFollowsTheDesktop)
{
    auto write = [](const char* word) {
        std::filesystem::create_directories(win::DesktopStateFile().parent_path());
        std::ofstream(win::DesktopStateFile()) << word << "\n";
    };
    write("unlocked");
    auto program = Start();
    // The first poll moves from Unknown to Unlocked, which calls nothing. Waiting for it makes
    // sure that the next change is seen as unlocked to locked.
    ASSERT_TRUE(WaitForLog("Desktop state change [Unknown] -> [Unlocked]"));
    Calls(true);
    write("locked");
    EXPECT_EQ(AwaitCalls(1), Calls_t{"RecordLock null"});
    write("unlocked");
    EXPECT_EQ(AwaitCalls(1), Calls_t{"RecordUnlock null"});
    write("screensaver");
    ASSERT_TRUE(WaitForLog("Desktop state change [Unlocked] -> [Screen Saver Active]"));
    // A failed query is logged with its error number and counts as the state Unknown; polling goes
    // on.
    write("fail-switch 5");
    ASSERT_TRUE(WaitForLog("Error with SwitchDesktop: 0x00000005"));
    ASSERT_TRUE(WaitForLog("Desktop state change [Screen Saver Active] -> [Unknown]"));
    // Neither the screen saver nor the failed query is a lock, so the package has heard nothing
    // since the last Unlock.
    EXPECT_TRUE(Calls().empty());
}

} // namespace
