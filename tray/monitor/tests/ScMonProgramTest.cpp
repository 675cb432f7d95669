// vrlScMon's window and loop: the program in its own process over simulated
// readers, and the loop in this process with the session-notification library.
#include "scmon/ScMonProgram.h"

#include "Markers.h"
#include "Processes.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "p11/ActivityEvents.h"
#include "scu/OsException.h"
#include "win/module.h"
#include "win/root.h"
#include "win/wtsapi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using iop::testing::kReader;
using scmon::testing::SelectionMarker;
using scmon::testing::WaitForMarker;

void Install(const char* file, const char* name)
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(file, win::LibraryFile(name));
}

UINT ActivityMessage() { return RegisterWindowMessageA(kActivityMessageName); }

// Whether a window of the session appears within 20 s: the program makes its
// window once its monitor runs.
bool WaitForAWindow()
{
    auto dir = videvov::RootDir() / "winmsg" / ("session-" + std::to_string(win::CurrentSessionId())) / "windows";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (std::filesystem::directory_iterator(dir, error) == std::filesystem::directory_iterator()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ScMonProgramTest, WithoutTheSessionLibraryItStartsOnceAndRunsAlone)
{
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);  // simulated readers only
    Install(REAL_WINSCARD, "winscard.dll");
    iop::testing::AddSimulatedCard();
    iop::testing::CProcess program({VRL_SCMON});
    ASSERT_TRUE(WaitForAWindow());
    // The removal moves the marker once itself and once through the program's monitor.
    std::uint64_t before = SelectionMarker(kReader);
    iop::CSimulatedReaders::RemoveCard(kReader);
    EXPECT_TRUE(WaitForMarker(kReader, before + 2));

    EXPECT_EQ(iop::testing::Run({VRL_SCMON}), scmon::rcAnotherInstance);
    // Codes other than the quit code change nothing; the quit code ends it.
    ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, ActivityMessage(), 7, 0));
    before = SelectionMarker(kReader);
    iop::CSimulatedReaders::InsertCard(kReader);
    EXPECT_TRUE(WaitForMarker(kReader, before + 2));
    ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, ActivityMessage(), acQuit, 0));
    EXPECT_EQ(program.Wait(), scmon::rcNormal);
}

// The loop on its own thread, over a recording monitor.
class ScMonLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VIDEVOV_LOGON_SOURCE", "unix", 1);  // only the test's notifications
        Install(WTSAPI_FILE, "wtsapi32.dll");
    }
    void TearDown() override
    {
        if (m_loop.joinable())
            m_loop.join();
        unsetenv("VIDEVOV_LOGON_SOURCE");
    }

    void Start(int failures = 0)
    {
        m_failures = failures;
        scmon::ScMonHooks hooks;
        hooks.ops = {[this] {
                         std::lock_guard hold(m_lock);
                         if (m_failures > 0) {
                             --m_failures;
                             m_calls.push_back("start failed");
                             throw scu::OsException(0x8010001D);
                         }
                         m_calls.push_back("start");
                     },
                     [this] {
                         std::lock_guard hold(m_lock);
                         m_calls.push_back("release");
                     },
                     [this](unsigned ms) {
                         std::lock_guard hold(m_lock);
                         m_calls.push_back("wait " + std::to_string(ms));
                     }};
        hooks.ready = [this](HWND window) {
            std::lock_guard hold(m_lock);
            m_window = window;
            m_changed.notify_all();
        };
        hooks.handled = [this](const MSG&) {
            std::lock_guard hold(m_lock);
            ++m_handled;
            m_changed.notify_all();
        };
        m_loop = std::thread([this, hooks] { m_result = scmon::RunScMon(hooks); });
        std::unique_lock lock(m_lock);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_window != nullptr; }));
    }

    // Delivers a session change as the library does, and waits until the loop handled it.
    void Session(DWORD code)
    {
        std::unique_lock lock(m_lock);
        const int before = m_handled;
        lock.unlock();
        ASSERT_EQ(win::NotifySessionChange(code), 1u);
        lock.lock();
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_handled > before; }));
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard hold(m_lock);
        return m_calls;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    int m_failures = 0, m_handled = 0, m_result = -1;
    HWND m_window = nullptr;
    std::thread m_loop;
};

TEST_F(ScMonLoopTest, SessionChangesStartAndReleaseAndTheQuitCodeEnds)
{
    Start(3);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"start failed", "wait 500", "start failed", "wait 500",
                                                 "start failed", "wait 500", "start"}));
    for (DWORD code : {WTS_CONSOLE_DISCONNECT, WTS_CONSOLE_CONNECT, WTS_REMOTE_DISCONNECT, WTS_REMOTE_CONNECT,
                       WTS_SESSION_LOGOFF, WTS_SESSION_LOGON, WTS_SESSION_LOCK, WTS_SESSION_UNLOCK,
                       WTS_SESSION_REMOTE_CONTROL, DWORD{42}})
        Session(code);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"start failed", "wait 500", "start failed", "wait 500",
                                                 "start failed", "wait 500", "start", "release", "start",
                                                 "release", "start", "release", "start"}));
    ASSERT_TRUE(SendNotifyMessageA(m_window, ActivityMessage(), acQuit, 0));
    m_loop.join();
    EXPECT_EQ(m_result, scmon::rcNormal);
    EXPECT_EQ(Calls().back(), "release");
    // Unregistered before the end: nothing reaches the gone window.
    EXPECT_EQ(win::NotifySessionChange(WTS_CONSOLE_CONNECT), 0u);
}

TEST_F(ScMonLoopTest, AStartFailingOnAConnectIsRetriedUntilADisconnect)
{
    Start();
    Session(WTS_CONSOLE_DISCONNECT);
    {
        std::lock_guard hold(m_lock);
        m_failures = 1;
    }
    Session(WTS_CONSOLE_CONNECT);  // fails, then the loop's 500 ms retry succeeds
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Calls().back() != "start" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"start", "release", "start failed", "start"}));
    ASSERT_TRUE(SendNotifyMessageA(m_window, ActivityMessage(), acQuit, 0));
    m_loop.join();
    EXPECT_EQ(m_result, scmon::rcNormal);
}

} // namespace
