// vrlSysTray as its own process, offscreen: what other processes see of it
// through the recorded notification area.
#include "systray/SysTrayWindow.h"

#include "Clients.h"
#include "Processes.h"
#include "p11/ActivityBlock.h"
#include "p11/ActivityEvents.h"
#include "testing/root.h"
#include "win/named.h"
#include "win/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using iop::testing::CProcess;

class SysTrayProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = videvov::testing::CurrentRoot();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::create_directories(root / "xdg");
        fs::permissions(root / "xdg", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the module sees the simulated reader only
    }
    void TearDown() override { unsetenv("PCSCLITE_CSOCK_NAME"); }

    // Waits (at most 20 s) until the records satisfy the condition.
    template <class Condition>
    bool WaitForRecords(Condition condition)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition(win::ReadTrayRecords())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static std::size_t Count(const std::vector<win::TrayRecord>& records, const std::string& action,
                             HICON icon = 0)
    {
        std::size_t n = 0;
        for (const auto& r : records)
            n += r.action == action && (icon == 0 || r.icon == icon);
        return n;
    }

    // Starts the program and waits for its icon.
    std::unique_ptr<CProcess> Start()
    {
        auto program = std::make_unique<CProcess>(std::vector<std::string>{VRL_SYSTRAY});
        EXPECT_TRUE(WaitForRecords([](const auto& records) { return Count(records, "add") > 0; }));
        auto shown = win::ShownTrayIcons();
        window = shown.empty() ? nullptr : reinterpret_cast<HWND>(shown[0].window);
        EXPECT_TRUE(WaitForPublished());
        return program;
    }

    // Waits (at most 20 s) until the mapping names the window: the senders find it from then on.
    bool WaitForPublished() const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            DWORD published = 0;
            if (HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName)) {
                if (auto* view = static_cast<const DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD)))) {
                    published = *view;
                    UnmapViewOfFile(view);
                }
                CloseHandle(mapping);
            }
            if (window && published == static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(window)))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The icon of the window now, 0 when it shows none.
    static HICON IconOf(HWND of)
    {
        for (const auto& icon : win::ShownTrayIcons())
            if (icon.window == reinterpret_cast<std::uintptr_t>(of))
                return icon.icon;
        return 0;
    }
    bool WaitForIcon(HICON icon)
    {
        return WaitForRecords([&](const auto&) { return IconOf(window) == icon; });
    }
    // Whether the window turned idle since the record at `from`.
    bool TurnedIdleSince(std::size_t from) const
    {
        const auto records = win::ReadTrayRecords();
        for (std::size_t i = from; i < records.size(); ++i)
            if (records[i].window == reinterpret_cast<std::uintptr_t>(window) && records[i].icon == 14024)
                return true;
        return false;
    }

    // The tray's activity block, as a client maps it.
    struct Block {
        Block()
        {
            HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName);
            if (mapping)
                view = static_cast<ActivityBlock*>(win::MapViewWithoutHold(mapping, FILE_MAP_READ, sizeof(ActivityBlock)));
            if (mapping)
                CloseHandle(mapping);
        }
        ~Block()
        {
            if (view)
                UnmapViewOfFile(view);
        }
        // Waits until the tray has looked at the block `looks` more times (at most 20 s).
        bool WaitForLooks(int looks) const
        {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::int64_t last = view->looked.load();
            while (looks > 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (const std::int64_t now = view->looked.load(); now != last) {
                    last = now;
                    --looks;
                }
            }
            return looks == 0;
        }
        ActivityBlock* view = nullptr;
    };

    // A process of this program inside a call until Release.
    struct Caller {
        Caller()
        {
            if (pipe(ready) != 0 || pipe(release) != 0)
                std::abort();
            pid = fork();
            if (pid == 0) {
                {
                    CMiddlewareEvent call;
                    char byte = 1;
                    (void)!write(ready[1], &byte, 1);
                    (void)!read(release[0], &byte, 1);
                }
                _exit(0);
            }
            char byte = 0;
            (void)!read(ready[0], &byte, 1);
        }
        ~Caller()
        {
            Release();
            for (int fd : {ready[0], ready[1], release[0], release[1]})
                close(fd);
        }
        void Release()
        {
            if (pid <= 0)
                return;
            char byte = 1;
            (void)!write(release[1], &byte, 1);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        int ready[2], release[2];
        pid_t pid = -1;
    };

    void Send(WPARAM code)
    {
        ASSERT_TRUE(SendNotifyMessageA(window, RegisterWindowMessageA(kActivityMessageName), code, 0));
    }

    fs::path root;
    HWND window = nullptr;
};

TEST_F(SysTrayProgramTest, OtherProcessesDriveTheIcon)
{
    auto program = Start();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(win::ShownTrayIcons()[0].icon, 14024);

    // A PKCS#11 client in another process: busy while it calls, then idle again.
    std::string output;
    EXPECT_EQ(clients::PyKcs11Slots(output), 0) << output;
    EXPECT_NE(output.find("slots"), std::string::npos) << output;
    EXPECT_TRUE(WaitForRecords([](const auto& records) {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].action == "modify" && records[i].icon == 14025)
                for (std::size_t j = i + 1; j < records.size(); ++j)
                    if (records[j].action == "modify" && records[j].icon == 14024)
                        return true;
        return false;
    }));

    // An alert from this process reaches every window of the session.
    CAlertEvent().Enter();
    EXPECT_TRUE(WaitForRecords([](const auto&) {
        auto shown = win::ShownTrayIcons();
        return shown.size() == 1 && shown[0].icon == 14028 && shown[0].tip == "Videvov: an alert is pending";
    }));

    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
    EXPECT_TRUE(win::ShownTrayIcons().empty());
    EXPECT_EQ(win::ReadTrayRecords().back().action, "delete");
}

// A single short call while the icon shows idle turns it busy and back.
TEST_F(SysTrayProgramTest, ASingleShortCallShowsBusyAndThenIdle)
{
    auto program = Start();
    ASSERT_NE(window, nullptr);
    const std::size_t before = win::ReadTrayRecords().size();
    {
        CMiddlewareEvent call;
    }
    EXPECT_TRUE(WaitForRecords([&](const auto& records) {
        for (std::size_t i = before; i < records.size(); ++i)
            if (records[i].action == "modify" && records[i].icon == 14025)
                for (std::size_t j = i + 1; j < records.size(); ++j)
                    if (records[j].action == "modify" && records[j].icon == 14024)
                        return true;
        return false;
    }));
    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
}

// A long call shows busy all the time it lasts, with other processes' calls
// and the counted codes of a sender without the block adding up; the icon
// turns idle when the last of them ended.
TEST_F(SysTrayProgramTest, ALongCallAndOtherSendersKeepTheIconBusyUntilTheLastEnds)
{
    auto program = Start();
    ASSERT_NE(window, nullptr);
    Block block;
    ASSERT_NE(block.view, nullptr);
    Caller longCall;
    ASSERT_TRUE(WaitForIcon(14025));
    const std::size_t busy = win::ReadTrayRecords().size();
    EXPECT_TRUE(block.WaitForLooks(3));

    const pid_t shortCalls = fork();
    if (shortCalls == 0) {
        for (int i = 0; i < 20; ++i) {
            CMiddlewareEvent call;
        }
        _exit(0);
    }
    waitpid(shortCalls, nullptr, 0);
    Send(acMiddlewareBusy);
    EXPECT_TRUE(block.WaitForLooks(3));
    EXPECT_FALSE(TurnedIdleSince(busy)) << "idle during the long call";

    longCall.Release();
    EXPECT_TRUE(WaitForRecords([&](const auto&) { return block.view->shown.load() == 0; }));
    EXPECT_EQ(IconOf(window), 14025) << "the counted busy code is not ended yet";
    EXPECT_FALSE(TurnedIdleSince(busy));
    Send(acMiddlewareIdle);
    EXPECT_TRUE(WaitForIcon(14024));
    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
}

// A client that dies inside a call, also before it is waited for, leaves the
// icon idle once the tray sees it gone.
TEST_F(SysTrayProgramTest, AClientThatDiesInsideACallLeavesTheIconIdle)
{
    auto program = Start();
    ASSERT_NE(window, nullptr);
    Caller dying;
    ASSERT_TRUE(WaitForIcon(14025));
    kill(dying.pid, SIGKILL);
    EXPECT_TRUE(WaitForIcon(14024)) << "busy after the client died";
    waitpid(dying.pid, nullptr, 0);
    dying.pid = -1;
    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
}

// A tray that was killed is left behind by the next call: the tray started
// after it hears of that call.
TEST_F(SysTrayProgramTest, TheTrayStartedAfterOneThatWasKilledHearsTheNextCall)
{
    auto first = Start();
    ASSERT_NE(window, nullptr);
    {
        CMiddlewareEvent call;
    }
    ASSERT_TRUE(WaitForIcon(14025));
    ASSERT_TRUE(WaitForIcon(14024));
    first->Signal(SIGKILL);
    first->Wait();

    const HWND killed = window;
    const std::size_t added = Count(win::ReadTrayRecords(), "add");
    auto second = std::make_unique<CProcess>(std::vector<std::string>{VRL_SYSTRAY});
    ASSERT_TRUE(WaitForRecords([&](const auto& records) { return Count(records, "add") > added; }));
    window = reinterpret_cast<HWND>(win::ReadTrayRecords().back().window);
    ASSERT_NE(window, killed);
    ASSERT_TRUE(WaitForPublished());
    ASSERT_EQ(IconOf(window), 14024);
    {
        CMiddlewareEvent call;
    }
    EXPECT_TRUE(WaitForIcon(14025));
    EXPECT_TRUE(WaitForIcon(14024));
    Send(acQuit);
    EXPECT_EQ(second->Wait(), 0);
}

// A termination signal (a logout, a service manager) ends it as the quit code:
// exit 0 and no icon left behind, also with its popup menu open.
TEST_F(SysTrayProgramTest, TerminationSignalsEndItAsTheQuitCode)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const std::size_t added = Count(win::ReadTrayRecords(), "add");
        auto program = std::make_unique<CProcess>(std::vector<std::string>{VRL_SYSTRAY});
        ASSERT_TRUE(WaitForRecords([&](const auto& records) { return Count(records, "add") > added; }));
        ASSERT_EQ(win::ShownTrayIcons().size(), 1u);
        window = reinterpret_cast<HWND>(win::ShownTrayIcons()[0].window);
        if (signal == SIGTERM) {
            ASSERT_TRUE(win::PressTrayIcon(0x205, window));
            ASSERT_TRUE(WaitForRecords([](const auto& records) { return Count(records, "menu") == 1; }));
        }
        program->Signal(signal);
        EXPECT_EQ(program->Wait(), 0) << "signal " << signal;
        EXPECT_TRUE(win::ShownTrayIcons().empty()) << "signal " << signal;
        EXPECT_EQ(win::ReadTrayRecords().back().action, "delete");
    }
}

TEST_F(SysTrayProgramTest, SecondStartEndsWith2AndTheFirstAddsItsIconAgain)
{
    auto program = Start();
    Send(0);
    ASSERT_TRUE(WaitForRecords([](const auto& records) { return Count(records, "modify", 14025) == 1; }));

    EXPECT_EQ(iop::testing::Run({VRL_SYSTRAY}), 2);
    EXPECT_TRUE(WaitForRecords([](const auto& records) { return Count(records, "add", 14025) == 1; }));

    // The notification host came back: the icon again, in the current state.
    ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0));
    EXPECT_TRUE(WaitForRecords([](const auto& records) { return Count(records, "add", 14025) == 2; }));
    ASSERT_EQ(win::ShownTrayIcons().size(), 1u);

    // The menu's exit command.
    ASSERT_TRUE(SendNotifyMessageA(window, systray::kWmCommand, systray::kCmdExit, 0));
    EXPECT_EQ(program->Wait(), 0);
    EXPECT_TRUE(win::ShownTrayIcons().empty());
}

TEST_F(SysTrayProgramTest, QuitWithThePopupMenuOpenRemovesTheIconAndEnds)
{
    auto program = Start();
    ASSERT_TRUE(win::PressTrayIcon(0x205, window));
    ASSERT_TRUE(WaitForRecords([](const auto& records) { return Count(records, "menu") == 1; }));
    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
    EXPECT_TRUE(win::ShownTrayIcons().empty());
}

// A second user on the machine, in a session of the same number, runs the
// launcher while the first user's runs: each sees its own icon and only it.
TEST_F(SysTrayProgramTest, EachUserSeesTheirOwnLaunchersIconOnly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a part as another user";
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    fs::permissions(root, fs::perms(0755));
    auto program = Start();
    ASSERT_NE(window, nullptr);
    const fs::path theirXdg = root / "xdg-other";
    fs::create_directories(theirXdg);
    ASSERT_EQ(chown(theirXdg.c_str(), 65534, 65534), 0);

    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        setenv("XDG_RUNTIME_DIR", theirXdg.c_str(), 1);
        int code = 0;
        {
            CProcess theirs({VRL_SYSTRAY});
            if (!WaitForRecords([](const auto& records) { return Count(records, "add") > 0; }))
                code = 11;
            const auto shown = win::ShownTrayIcons();
            if (code == 0 && (shown.size() != 1 || reinterpret_cast<HWND>(shown[0].window) == window))
                code = 12;
            if (code == 0 &&
                !SendNotifyMessageA(reinterpret_cast<HWND>(shown[0].window),
                                    RegisterWindowMessageA(kActivityMessageName), acQuit, 0))
                code = 13;
            if (code == 0 && theirs.Wait() != 0)
                code = 14;
            if (code == 0 && !win::ShownTrayIcons().empty())
                code = 15;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 user switch, 11 no icon, 12 not its own icon alone, 13 no quit sent, 14 no clean end, 15 icon left";

    const auto shown = win::ShownTrayIcons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HWND>(shown[0].window), window);
    EXPECT_EQ(Count(win::ReadTrayRecords(), "add"), 1u) << "the other user's icon is not in this user's records";
    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
}

TEST_F(SysTrayProgramTest, AMissingTooltipStillGivesIcons)
{
    std::ifstream in(VRL_RESOURCES);
    std::ofstream out(root / "res.txt");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("14002 ", 0) != 0)
            out << line << "\n";
    out.close();
    setenv("VIDEVOV_RESOURCES", (root / "res.txt").c_str(), 1);
    auto program = Start();
    setenv("VIDEVOV_RESOURCES", VRL_RESOURCES, 1);
    ASSERT_EQ(win::ShownTrayIcons().size(), 1u);
    EXPECT_EQ(win::ShownTrayIcons()[0].icon, 14024);
    EXPECT_EQ(win::ShownTrayIcons()[0].tip, "");
    Send(0);
    EXPECT_TRUE(WaitForRecords([](const auto&) {
        auto shown = win::ShownTrayIcons();
        return shown.size() == 1 && shown[0].icon == 14025 && shown[0].tip == "Videvov: the middleware is working";
    }));
    Send(acQuit);
    EXPECT_EQ(program->Wait(), 0);
}

} // namespace
