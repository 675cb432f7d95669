// vrlScMon's window and loop: the program in its own process over simulated
// readers, and the loop in this process with the session-notification library.
#include "Loop.h"
#include "Markers.h"
#include "Processes.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <csignal>

namespace {

using iop::testing::kReader;
using namespace scmon::testing;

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

// A logout or a Ctrl-C ends it as the quit code: exit 0, its window gone
// from the session (no file of it left for a broadcast to find).
TEST(ScMonProgramTest, EndSignalsEndItAsTheQuitCode)
{
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    const auto session = videvov::UserDir("winmsg") / ("session-" + std::to_string(win::CurrentSessionId()));
    {
        // Without the PC/SC library the first start is retried, the program has
        // no window yet, and a signal ends it there too.
        iop::testing::CProcess program({VRL_SCMON});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Its mutex is made once it takes the signals.
        std::error_code error;
        while (std::filesystem::directory_iterator(session / "objects", error) == std::filesystem::directory_iterator() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        program.Signal(SIGINT);
        EXPECT_EQ(program.Wait(), scmon::rcNormal);
    }
    Install(REAL_WINSCARD, "winscard.dll");
    iop::testing::AddSimulatedCard();
    const auto windows = session / "windows";
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        iop::testing::CProcess program({VRL_SCMON});
        ASSERT_TRUE(WaitForAWindow());
        program.Signal(signal);
        EXPECT_EQ(program.Wait(), scmon::rcNormal) << "signal " << signal;
        EXPECT_TRUE(std::filesystem::is_empty(windows)) << "signal " << signal;
    }
}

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
    EXPECT_EQ(Quit(), scmon::rcNormal);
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
    EXPECT_EQ(Quit(), scmon::rcNormal);
}

} // namespace
