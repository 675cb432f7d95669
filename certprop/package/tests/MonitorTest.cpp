/*
 * Runs the card monitor against a scripted winscard library, and then against the real one with a
 * simulated reader. The script file gives the scripted library its readers, card changes and
 * return codes, and the names of the calls made to it are read back from a file beside the script.
 * A test links the library and writes the script before it starts the monitor, because the
 * monitor's own thread begins to work at once. It then waits for a number of recorded events,
 * stops the monitor, and compares the events, the debug log and the counts of calls.
 */
#include "certprop/CardMonitor.h"
#include "certprop/Log.h"
#include "certprop/SCardAPI.h"

#include "Observers.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "testing/root.h"
#include "win/module.h"
#include "win/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

using certprop::testing::CRecordingObserver;
using Events = std::vector<std::string>;

std::filesystem::path Root() { return videvov::testing::CurrentRoot(); }

// Must run before the library is first loaded, and once for each root, since create_symlink throws
// when the name is taken.
void InstallWinscard(const char* library)
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(library, win::LibraryFile("winscard.dll"));
}

// The debug log as UTF-8 (ASCII texts only).
std::string DebugLog()
{
    std::ifstream in(Root() / "cp.log", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {}), text;
    // Starts behind the two bytes of the byte-order mark and keeps the low byte of each pair: FF
    // FE 41 00 42 00 gives "AB". A missing log gives an empty text.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i];
    return text;
}

// One name a line, in the order of the calls. Before the first call there is no file and the list
// is empty, so tests can poll this while the thread is starting.
std::vector<std::string> Calls()
{
    std::ifstream in(Root() / "winscard" / "calls");
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

std::size_t Count(const std::vector<std::string>& calls, const std::string& name)
{
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

// Waits, bounded, for the monitor's thread to end.
bool Ended(HANDLE thread) { return WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0; }

// Each test works on one log, one winscard folder and one lazily made monitor. Tests that run
// several cases clear the folder and drop the monitor between them, so that calls and state of one
// case don't count in the next.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigureLog((Root() / "cp.log").u16string().c_str(), FALSE, nullptr);
        InstallWinscard(SCRIPTED_WINSCARD);
    }

    void TearDown() override
    {
        // The monitor goes before the log, which its thread may still write to.
        m_monitor.reset();
        ReleaseLog();
    }

    // Replaces the script as a whole; to take effect from the first call, it has to be written
    // before Start.
    void Script(const std::string& text)
    {
        std::filesystem::create_directories(Root() / "winscard");
        std::ofstream(Root() / "winscard" / "script") << text;
    }

    // Makes the monitor on first use and again after a reset, with both observers added before
    // anyone can start it.
    CCardMonitor& Monitor()
    {
        if (!m_monitor) {
            m_monitor = std::make_unique<CCardMonitor>(nullptr);
            m_monitor->AddObserver(&m_first);
            m_monitor->AddObserver(&m_second);
        }
        return *m_monitor;
    }

    // The observers come before the monitor, so they outlive it when the members are destroyed in
    // reverse order.
    CRecordingObserver m_first, m_second;
    std::unique_ptr<CCardMonitor> m_monitor;
};

TEST_F(MonitorTest, AnInsertionAndARemovalReachEveryObserverOnce)
{
    // A dash stands for no card, so the reader starts out empty; the hex digits are the ATR that
    // the insertion must report.
    Script("reader - Reader A\ninsert 3B021450 Reader A\nremove Reader A\n");
    Monitor().Start();
    for (auto* observer : {&m_first, &m_second}) {
        ASSERT_TRUE(observer->WaitFor(3));
        EXPECT_EQ(observer->Events(), (Events{"init Reader A empty", "insert Reader A 3B021450", "remove Reader A"}));
    }
    EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
    // Stopping the monitor must add no event of its own.
    EXPECT_EQ(m_first.Events().size(), 3u);
    auto log = DebugLog();
    // 0x22 is SCARD_STATE_CHANGED, 0x02, together with SCARD_STATE_PRESENT, 0x20.
    EXPECT_NE(log.find("dwEventState of reader Reader A  : 0x00000022"), std::string::npos);
    // Stop may reach the thread inside its next wait (the cancel is logged) or
    // before it (the loop ends on the flag); either way the thread ends.
    EXPECT_NE(log.find("Thread procedure has ended."), std::string::npos);
}

// When the set of readers changes, the monitor initializes those it then finds anew, known ones
// included. So Reader B in the first case and Reader A in the second get a second init event. An
// unplugged reader is reported as a removal, even when it was empty as in the third case.
TEST_F(MonitorTest, ReadersUnpluggedAndPluggedInRebuildTheList)
{
    struct Case {
        const char* name;
        const char* script;
        Events events;
    };
    const Case cases[] = {
        {"a reader unplugged while it holds a card",
         "reader 3B01 Reader A\nreader 3B02 Reader B\nunplug Reader A\n",
         {"init Reader A present", "init Reader B present", "remove Reader A", "init Reader B present"}},
        {"a reader plugged in holding a card", "reader - Reader A\nplug 3B03 Reader B\n",
         {"init Reader A empty", "init Reader A empty", "init Reader B present"}},
        {"the last reader unplugged, then one plugged in", "reader - Reader A\nunplug Reader A\nplug - Reader C\n",
         {"init Reader A empty", "remove Reader A", "init Reader C empty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the script and the recorded calls of the case before.
        std::filesystem::remove_all(Root() / "winscard");
        Script(c.script);
        m_first.Clear();
        HANDLE thread = Monitor().Start();
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(m_first.WaitFor(c.events.size()));
        EXPECT_EQ(m_first.Events(), c.events);
        EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
        m_monitor.reset();
    }
}

// Each code is returned once by the wait for a change. The monitor must then get a new context and
// list the readers again, which gives the second init event, and go on watching: the insertion of
// a dash empties the reader and arrives as a removal.
TEST_F(MonitorTest, AStoppedServiceOrAnInvalidHandleReestablishesTheContext)
{
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"8010001E", "Resource manager was stopped.  Re-establishing context..."},
        {"80100012", "Resource manager was stopped.  Re-establishing context..."},
        {"80100003", "Invalid handle to resource manager.  Re-establishing context..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove_all(Root() / "winscard");
        // Two cases expect the same text, so an old log could pass for the new one.
        std::filesystem::remove(Root() / "cp.log");
        Script(std::string("reader 3B01 Reader A\nreturn ") + c.code + "\ninsert - Reader A\n");
        m_first.Clear();
        Monitor().Start();
        ASSERT_TRUE(m_first.WaitFor(3));
        EXPECT_EQ(m_first.Events(), (Events{"init Reader A present", "init Reader A present", "remove Reader A"}));
        EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
        EXPECT_NE(DebugLog().find(c.text), std::string::npos);
        EXPECT_EQ(Count(Calls(), "SCardEstablishContext"), 2u);
        EXPECT_EQ(Count(Calls(), "SCardReleaseContext"), 2u) << "the old context and the new one";
        m_monitor.reset();
    }
}

// The establish lines answer the first call with success and the second with a failure. The
// invalid handle forces that second call, yet the removal still arrives with no third call and no
// second init event, so the failure alone doesn't end the watch.
TEST_F(MonitorTest, AFailedReestablishmentWaitsBeforeTheNextPass)
{
    Script("establish 0\nestablish 8010001D\nreader 3B01 Reader A\nreturn 80100003\nremove Reader A\n");
    Monitor().Start();
    ASSERT_TRUE(m_first.WaitFor(2));
    EXPECT_EQ(m_first.Events(), (Events{"init Reader A present", "remove Reader A"}));
    auto calls = Calls();
    EXPECT_EQ(Count(calls, "SCardEstablishContext"), 2u);
    // Times the stop alone: a pause after the failure must not hold it up.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// These codes end the thread by themselves, with no call to Stop. The log is kept between the
// cases, which works because each expects a different text.
TEST_F(MonitorTest, ACancelOrAnUnexpectedCodeEndsTheThread)
{
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"80100002", "SCardCancel called.  Exiting thread procedure..."},
        {"80100001", "SCardGetStatusChange failed with unexpected error 0x80100001"},
        {"80100017", "SCardGetStatusChange failed with unexpected error 0x80100017"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove_all(Root() / "winscard");
        Script(std::string("reader - Reader A\nreturn ") + c.code + "\n");
        HANDLE thread = Monitor().Start();
        // The log and the calls are looked at only after the thread has ended, since it writes to
        // both until then.
        EXPECT_TRUE(Ended(thread));
        EXPECT_NE(DebugLog().find(c.text), std::string::npos);
        // The context is released on the error path as well.
        EXPECT_EQ(Count(Calls(), "SCardReleaseContext"), 1u);
        // Stop also succeeds on a thread that has already ended.
        EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
        m_monitor.reset();
    }
}

// With no first context there are no readers to report, so the thread ends with no event, and
// stopping it afterwards still works.
TEST_F(MonitorTest, AFailedFirstContextEndsTheThread)
{
    Script("establish 8010001D\nreader - Reader A\n");
    HANDLE thread = Monitor().Start();
    EXPECT_TRUE(Ended(thread));
    EXPECT_TRUE(m_first.Events().empty());
    EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
}

TEST_F(MonitorTest, WithoutAStartedEventTheThreadDoesNotWait)
{
    Script("started none\nreader 3B01 Reader A\n");
    Monitor().Start();
    ASSERT_TRUE(m_first.WaitFor(1));
    EXPECT_EQ(m_first.Events(), (Events{"init Reader A present"}));
    EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
}

TEST_F(MonitorTest, StopWithWaitingEndsTheWaitForTheResourceManager)
{
    Script("started unsignalled\nreader 3B01 Reader A\n");
    Monitor().Start();
    // Waits up to a second until the thread has asked for the started event, so that the stop
    // doesn't come before that. The count of 0 contexts below shows that the thread never got past
    // the wait.
    for (int i = 0; i < 100 && Count(Calls(), "SCardAccessStartedEvent") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Count(Calls(), "SCardAccessStartedEvent"), 1u);
    EXPECT_EQ(Monitor().Stop(true), WAIT_OBJECT_0);
    EXPECT_EQ(Count(Calls(), "SCardEstablishContext"), 0u);
    EXPECT_TRUE(m_first.Events().empty());
}

TEST_F(MonitorTest, StopWithoutWaitingReturnsZeroAtOnce)
{
    Script("reader - Reader A\n");
    Monitor().Start();
    ASSERT_TRUE(m_first.WaitFor(1));
    auto start = std::chrono::steady_clock::now();
    // 0 is also the value of WAIT_OBJECT_0, so the result alone doesn't tell the two kinds of stop
    // apart; the short time and the log line do.
    EXPECT_EQ(Monitor().Stop(false), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_NE(DebugLog().find("This call is non-blocking; not waiting for thread procedure to end."),
              std::string::npos);
    // The thread ends by itself on the cancel; the monitor's state outlives the monitor until then.
    m_monitor.reset();
    // The monitor is gone, so the release of the context, polled for up to five seconds, is the
    // sign that the thread got to its end.
    for (int i = 0; i < 500 && Count(Calls(), "SCardReleaseContext") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Count(Calls(), "SCardReleaseContext"), 1u);
}

// One monitor is started and stopped a hundred times, so it must be usable again after a stop that
// waited. The yield in odd rounds lets the stop meet the thread at different points of its start.
TEST_F(MonitorTest, ManyRoundsOfStartAndStopNeverHang)
{
    Script("reader 3B01 Reader A\n");
    for (int round = 0; round < 100; ++round) {
        ASSERT_NE(Monitor().Start(), nullptr);
        if (round % 2)
            std::this_thread::yield();
        ASSERT_EQ(Monitor().Stop(true), WAIT_OBJECT_0) << round;
    }
}

// No library is linked here, so the handle value 1 reaches no real service.
// SCardAccessStartedEvent returns a handle and not a code, and so answers null.
TEST(SCardAPITest, WithoutTheLibraryEveryWrapperAnswersNoService)
{
    CSCardAPI api;
    SCARDCONTEXT context = 0;
    DWORD length = 0;
    EXPECT_EQ(api.SCardAccessStartedEvent(), nullptr);
    EXPECT_EQ(api.SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_E_NO_SERVICE);
    EXPECT_EQ(api.SCardCancel(1), SCARD_E_NO_SERVICE);
    EXPECT_EQ(api.SCardReleaseContext(1), SCARD_E_NO_SERVICE);
    EXPECT_EQ(api.SCardListReadersW(1, nullptr, nullptr, &length), SCARD_E_NO_SERVICE);
    EXPECT_EQ(api.SCardGetStatusChangeW(1, 0, nullptr, 0), SCARD_E_NO_SERVICE);
    EXPECT_EQ(api.SCardListCardsW(1, nullptr, nullptr, 0, nullptr, &length), SCARD_E_NO_SERVICE);
    EXPECT_EQ(api.SCardGetCardTypeProviderNameW(1, u"card", SCARD_PROVIDER_CSP, nullptr, &length), SCARD_E_NO_SERVICE);
}

TEST(SCardAPITest, TheScriptedLibraryLacksTheExportsItDoesNotServe)
{
    InstallWinscard(SCRIPTED_WINSCARD);
    CSCardAPI api;
    EXPECT_NE(api.Export("SCardGetStatusChangeW"), nullptr);
    EXPECT_EQ(api.Export("SCardListCardsW"), nullptr);
    DWORD length = 0;
    // A library without the export gives the same answer as no library, so callers have one case
    // to handle.
    EXPECT_EQ(api.SCardListCardsW(0, nullptr, nullptr, 0, nullptr, &length), SCARD_E_NO_SERVICE);
}

// Over the real library and an embedded simulated reader: no pcscd needed.
TEST(EmbeddedMonitorTest, RemovalAndInsertionOfASimulatedCardReachEveryObserverOnce)
{
    InstallWinscard(REAL_WINSCARD);
    const std::string reader = iop::testing::kReader;
    // The card is in before the monitor starts, so it must arrive as the init event and not as an
    // insertion.
    iop::testing::AddSimulatedCard();
    CRecordingObserver first, second;
    CCardMonitor monitor(nullptr);
    monitor.AddObserver(&first);
    monitor.AddObserver(&second);
    monitor.Start();
    ASSERT_TRUE(first.WaitFor(1, reader));
    EXPECT_EQ(first.Events(reader), (Events{"init " + reader + " present"}));
    iop::CSimulatedReaders::RemoveCard(reader);
    // The removal has to be seen before the card goes back in, or both could be taken for no
    // change.
    ASSERT_TRUE(first.WaitFor(2, reader));
    iop::CSimulatedReaders::InsertCard(reader);
    ASSERT_TRUE(first.WaitFor(3, reader));
    ASSERT_TRUE(second.WaitFor(3, reader));
    EXPECT_EQ(monitor.Stop(true), WAIT_OBJECT_0);
    for (auto* observer : {&first, &second}) {
        auto events = observer->Events(reader);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1], "remove " + reader);
        // rfind from position 0 tests only how the text begins: the ATR must start with 3B and the
        // rest is left open.
        EXPECT_EQ(events[2].rfind("insert " + reader + " 3B", 0), 0u) << events[2];
    }
}

// A monitor destroyed while its thread still ends leaves the next one alone:
// the cancels that follow the first stop reach only the first thread.
TEST(EmbeddedMonitorTest, TheNextMonitorWatchesOnWhileThePreviousThreadEnds)
{
    InstallWinscard(REAL_WINSCARD);
    const std::string reader = iop::testing::kReader;
    iop::testing::AddSimulatedCard();
    std::promise<void> release;
    // Fulfils the promise on every way out, a failed ASSERT included; otherwise the first thread
    // would wait for ever. It is declared before the second monitor and so acts after that one is
    // destroyed.
    struct Releaser {
        std::promise<void>& promise;
        ~Releaser() { promise.set_value(); }
    } releaser{release};
    CRecordingObserver firstObserver, secondObserver;
    {
        CCardMonitor first(nullptr);
        first.AddObserver(&firstObserver);
        // The first thread's end is held in what it keeps alive, so the stop
        // without waiting goes on cancelling beside it.
        std::shared_future<void> released = release.get_future().share();
        // A shared_ptr runs its deleter even for a null pointer. Whoever drops the last reference
        // therefore waits here until the promise is fulfilled.
        first.SetKeepAlive(std::shared_ptr<void>(static_cast<void*>(nullptr), [released](void*) { released.wait(); }));
        first.Start();
        // If the monitor kept its reference, the deleter could run on this thread when the block
        // ends, waiting for a promise that only the end of the test fulfils.
        first.SetKeepAlive({}); // the thread holds the only reference
        ASSERT_TRUE(firstObserver.WaitFor(1, reader));
    }
    CCardMonitor second(nullptr);
    second.AddObserver(&secondObserver);
    // Starts while the first thread is still held, which is when a cancel sent too widely would
    // hit it.
    HANDLE thread = second.Start();
    ASSERT_TRUE(secondObserver.WaitFor(1, reader));
    // A cancel meant for the first thread ends this one within a tenth of a second.
    EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_TIMEOUT);
    iop::CSimulatedReaders::RemoveCard(reader);
    // Being alive is not enough: the second monitor must still report a change.
    EXPECT_TRUE(secondObserver.WaitFor(2, reader));
    EXPECT_EQ(second.Stop(true), WAIT_OBJECT_0);
}

} // namespace
