/*
 * Drives CCardMonitor through hand-made operations, so that no card service, window or real delay
 * is involved. FakeMonitor writes its calls down as text in order, and the tests compare that list
 * with what construction, session codes, retry ticks and destruction should cause. Where session
 * registration matters, two plain functions take the library's place and store what they get in
 * globals. The monitor starts in its constructor and releases in its destructor, so some tests use
 * an inner scope to see the end.
 */
#include "scmon/CardMonitor.h"

#include "scu/OsException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scmon::CCardMonitor;

constexpr unsigned long kNoService = 0x8010001D;

// A monitor that fails its next `failures` starts and records every call.
struct FakeMonitor {
    int failures = 0;
    std::vector<std::string> calls;

    // The three functions hold this object's address, so the fake must outlive the monitor built
    // on it; the tests declare it first. The wait returns at once and only leaves its text.
    scmon::MonitorOps Ops()
    {
        return {[this] {
                    if (failures > 0) {
                        --failures;
                        calls.push_back("start failed");
                        throw scu::OsException(kNoService);
                    }
                    calls.push_back("start");
                },
                [this] { calls.push_back("release"); },
                [this](unsigned ms) { calls.push_back("wait " + std::to_string(ms)); }};
    }
};

// Globals, since plain functions have nowhere else to keep what they saw; the test that reads them
// clears them first.
std::vector<HWND> g_registered, g_unregistered;
std::vector<DWORD> g_flags;
BOOL Register(HWND window, DWORD flags)
{
    g_registered.push_back(window);
    g_flags.push_back(flags);
    return TRUE;
}
BOOL Unregister(HWND window)
{
    g_unregistered.push_back(window);
    return TRUE;
}

using Calls = std::vector<std::string>;

TEST(ScMonTest, FirstStartIsRetriedEvery500ms)
{
    FakeMonitor fake;
    fake.failures = 3;
    {
        CCardMonitor monitor(fake.Ops(), nullptr, nullptr);
        EXPECT_EQ(fake.calls, (Calls{"start failed", "wait 500", "start failed", "wait 500",
                                     "start failed", "wait 500", "start"}));
    }
    EXPECT_EQ(fake.calls.back(), "release");
}

TEST(ScMonTest, SessionCodeTable)
{
    struct Case {
        WPARAM code;
        const char* call;  // null: nothing
    } cases[] = {
        {1, "start"}, {3, "start"}, {5, "start"},
        {2, "release"}, {4, "release"}, {6, "release"},
        {0, nullptr}, {7, nullptr}, {8, nullptr}, {9, nullptr}, {10, nullptr}, {18, nullptr},
    };
    for (const auto& c : cases) {
        FakeMonitor fake;
        CCardMonitor monitor(fake.Ops(), nullptr, nullptr);
        // Drops the "start" of the constructor, leaving just what the session code causes.
        fake.calls.clear();
        monitor.OnSessionChange(c.code);
        EXPECT_EQ(fake.calls, c.call ? Calls{c.call} : Calls{}) << c.code;
    }
    for (WPARAM code : {0u, 1u, 7u, 17u, 19u})
        EXPECT_FALSE(CCardMonitor::IsQuit(code)) << code;
    EXPECT_TRUE(CCardMonitor::IsQuit(18));
}

TEST(ScMonTest, FailedStartOnConnectIsRetriedUntilSuccessOrDisconnect)
{
    FakeMonitor fake;
    CCardMonitor monitor(fake.Ops(), nullptr, nullptr);
    monitor.OnSessionChange(scmon::kConsoleDisconnect);
    // Set after construction: the constructor would otherwise use up the failures in its own wait
    // loop. On a connect a failure only leaves a retry pending, so no "wait" appears in the list.
    fake.failures = 2;
    fake.calls.clear();
    monitor.OnSessionChange(scmon::kConsoleConnect);
    EXPECT_TRUE(monitor.RetryPending());
    monitor.OnRetryTimer();
    EXPECT_TRUE(monitor.RetryPending());
    monitor.OnRetryTimer();
    EXPECT_FALSE(monitor.RetryPending());
    // Nothing is pending now, so this tick adds no call.
    monitor.OnRetryTimer();
    EXPECT_EQ(fake.calls, (Calls{"start failed", "start failed", "start"}));

    fake.failures = 1;
    monitor.OnSessionChange(scmon::kRemoteConnect);
    EXPECT_TRUE(monitor.RetryPending());
    monitor.OnSessionChange(scmon::kRemoteDisconnect);
    EXPECT_FALSE(monitor.RetryPending());
}

TEST(ScMonTest, RegistersForThisSessionAndUnregistersAtTheEnd)
{
    g_registered.clear();
    g_unregistered.clear();
    g_flags.clear();
    auto window = reinterpret_cast<HWND>(0x1234);
    FakeMonitor fake;
    {
        CCardMonitor monitor(fake.Ops(), Register, Unregister);
        monitor.Attach(window);
        EXPECT_EQ(g_registered, std::vector<HWND>{window});
        EXPECT_EQ(g_flags, std::vector<DWORD>{scmon::kNotifyForThisSession});
        EXPECT_TRUE(g_unregistered.empty());
    }
    EXPECT_EQ(g_unregistered, std::vector<HWND>{window});

    // Without the library: nothing to register, the monitor still runs.
    FakeMonitor alone;
    {
        CCardMonitor monitor(alone.Ops(), nullptr, nullptr);
        monitor.Attach(window);
    }
    EXPECT_EQ(alone.calls, (Calls{"start", "release"}));
}

} // namespace
