// The activity events as a window of another process receives them.
#include "Child.h"

#include "p11/ActivityBlock.h"
#include "p11/ActivityEvents.h"
#include "win/named.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Codes = std::vector<unsigned long>;

constexpr WPARAM kMark = 0x100; // not an activity code: closes a batch of codes
constexpr WPARAM kEnd = 0x101;

unsigned long ValueOf(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// A top-level window in a child process that passes on every activity code it gets.
class Receiver {
public:
    Receiver()
        : m_child([](Child& self) {
              UINT message = RegisterWindowMessageA(kActivityMessageName);
              HWND window = win::CreateTopLevelWindow();
              self.Send(ValueOf(window));
              MSG msg;
              while (GetMessageA(&msg, window, 0, 0)) {
                  if (msg.message != message)
                      continue;
                  self.Send(msg.wParam);
                  if (msg.wParam == kEnd)
                      break;
              }
          }),
          m_window(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(m_child.Receive())))
    {
    }
    ~Receiver() { Post(kEnd); }

    HWND Window() const { return m_window; }

    // The codes received since the last call.
    Codes Received()
    {
        Post(kMark);
        Codes codes;
        for (unsigned long code = m_child.Receive(); code != kMark && code != ~0ul; code = m_child.Receive())
            codes.push_back(code);
        return codes;
    }

private:
    void Post(WPARAM code) { SendNotifyMessageA(m_window, RegisterWindowMessageA(kActivityMessageName), code, 0); }

    Child m_child;
    HWND m_window;
};

// The tray launcher's mapping with a window handle in its first 4 bytes.
class TrayMapping {
public:
    explicit TrayMapping(HWND window)
        : m_mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kActivityMessageName))
    {
        Point(window);
    }
    ~TrayMapping() { CloseHandle(m_mapping); }

    // The tray puts its window in the mapping after it made the mapping.
    void Point(HWND window)
    {
        auto* view = static_cast<DWORD*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, 0));
        *view = static_cast<DWORD>(ValueOf(window));
        UnmapViewOfFile(view);
    }
    TrayMapping(const TrayMapping&) = delete;
    TrayMapping& operator=(const TrayMapping&) = delete;

private:
    HANDLE m_mapping;
};

// A tray whose mapping carries the activity block, with the test looking at
// the block for it. Crash() ends it as a tray that dies does: the block is
// left as it was.
class BlockTray {
public:
    explicit BlockTray(HWND window)
        : m_mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ActivityBlock),
                                       kActivityMessageName)),
          m_block(static_cast<ActivityBlock*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, 0)))
    {
        m_watch = new (m_storage) CActivityWatch(*m_block);
        m_block->window = static_cast<DWORD>(ValueOf(window));
    }
    ~BlockTray()
    {
        if (m_watch)
            m_watch->~CActivityWatch();
        Crash();
    }
    BlockTray(const BlockTray&) = delete;
    BlockTray& operator=(const BlockTray&) = delete;

    void Crash()
    {
        m_watch = nullptr;
        if (m_block)
            UnmapViewOfFile(m_block);
        if (m_mapping)
            CloseHandle(m_mapping);
        m_block = nullptr;
        m_mapping = nullptr;
    }

    ActivityBlock& Block() { return *m_block; }
    bool Look() { return m_watch->Look(ActivityNow()); }
    std::uint64_t Seen() const { return m_watch->Seen(); }
    // Looks until the tray shows idle, at most 10 s: whether it did.
    bool LooksIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Look()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    HANDLE m_mapping;
    ActivityBlock* m_block;
    alignas(CActivityWatch) unsigned char m_storage[sizeof(CActivityWatch)];
    CActivityWatch* m_watch = nullptr;
};

TEST(ActivityEventsTest, OutermostScopesTellTheTrayWindow)
{
    Receiver tray;
    TrayMapping mapping(tray.Window());
    {
        CMiddlewareEvent outer;
        {
            CMiddlewareEvent inner;
        }
        CMiddlewareEvent again;
        {
            CCardEvent card;
            CCardEvent nested;
        }
        EXPECT_EQ(tray.Received(), (Codes{acMiddlewareBusy, acCardBusy, acCardIdle}));
    }
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareIdle}));
    {
        CMiddlewareEvent later;
    }
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareBusy, acMiddlewareIdle}));
}

TEST(ActivityEventsTest, WithoutTheMappingAScopeNeitherSendsNorCounts)
{
    Receiver tray;
    std::optional<CMiddlewareEvent> early(std::in_place);
    std::optional<CCardEvent> earlyCard(std::in_place);
    EXPECT_EQ(tray.Received(), Codes{});

    TrayMapping mapping(tray.Window());
    std::optional<CMiddlewareEvent> busy(std::in_place);
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareBusy}));
    early.reset();
    earlyCard.reset();
    EXPECT_EQ(tray.Received(), Codes{});
    busy.reset();
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareIdle}));
}

// The process keeps the tray's window between scopes: a tray that ends and
// another that starts are each seen at the next outermost scope, and no code
// of a scope goes missing on the way.
TEST(ActivityEventsTest, ATrayThatEndsOrStartsBetweenScopesIsSeenAtTheNext)
{
    {
        Receiver first;
        TrayMapping mapping(first.Window());
        for (int i = 0; i < 3; ++i) {
            CMiddlewareEvent scope;
        }
        EXPECT_EQ(first.Received(), (Codes{acMiddlewareBusy, acMiddlewareIdle, acMiddlewareBusy, acMiddlewareIdle,
                                           acMiddlewareBusy, acMiddlewareIdle}));
    }
    {
        CMiddlewareEvent withoutTray;
    }
    Receiver second;
    TrayMapping mapping(second.Window());
    {
        CMiddlewareEvent scope;
        CCardEvent card;
    }
    EXPECT_EQ(second.Received(), (Codes{acMiddlewareBusy, acCardBusy, acCardIdle, acMiddlewareIdle}));
}

// A tray caught between making its mapping and putting its window there: the
// scopes meanwhile count and send nothing, and the window is found at the
// first scope after it is there.
TEST(ActivityEventsTest, AMappingWithoutItsWindowYetIsReadAgainAtTheNextScope)
{
    Receiver tray;
    {
        CMiddlewareEvent withoutMapping;
    }
    TrayMapping mapping(nullptr);
    for (int i = 0; i < 2; ++i) {
        CMiddlewareEvent beforeTheWindow;
    }
    EXPECT_EQ(tray.Received(), Codes{});
    mapping.Point(tray.Window());
    {
        CMiddlewareEvent scope;
    }
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareBusy, acMiddlewareIdle}));
}

// Once a scope found no tray's mapping, the next ones take no lock: they end
// while another process holds the lock of the session's named objects, so
// the session's clients do not queue on it.
TEST(ActivityEventsTest, ScopesWithoutATrayEndWhileAnotherProcessHoldsTheNamedObjectsLock)
{
    {
        CMiddlewareEvent first;
    }
    const auto lockFile = std::filesystem::path(std::getenv("VIDEVOV_ROOT")) / "winmsg" / std::to_string(getuid()) /
                          ("session-" + std::to_string(win::CurrentSessionId())) / "objects" / ".lock";
    ASSERT_TRUE(std::filesystem::exists(lockFile));
    Child holder([&](Child& self) {
        int fd = open(lockFile.c_str(), O_RDWR);
        self.Send(fd >= 0 && flock(fd, LOCK_EX) == 0);
        self.Receive(); // holds it until the test is done
    });
    ASSERT_EQ(holder.Receive(), 1ul);
    auto scopes = std::async(std::launch::async, [] {
        for (int i = 0; i < 100; ++i) {
            CMiddlewareEvent scope;
        }
    });
    EXPECT_EQ(scopes.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a scope waited for the lock";
    holder.Send(0);
    scopes.wait();
}

// A tray that reads the block is woken by the scope that finds it idle and is
// told nothing more: not by the scopes while it shows busy, not by their
// ends. Card scopes keep their codes.
TEST(ActivityBlockTest, OnlyAScopeThatFindsTheTrayIdleWakesIt)
{
    Receiver tray;
    BlockTray mapping(tray.Window());
    {
        CMiddlewareEvent first;
        {
            CMiddlewareEvent nested;
        }
        CCardEvent card;
    }
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareLook, acCardBusy, acCardIdle}));
    EXPECT_TRUE(mapping.Look());
    for (int i = 0; i < 100; ++i) {
        CMiddlewareEvent scope;
    }
    EXPECT_EQ(tray.Received(), Codes{});
    EXPECT_TRUE(mapping.Look()) << "the scopes since the last look";
    EXPECT_FALSE(mapping.Look());
    {
        CMiddlewareEvent again;
    }
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareLook}));
    EXPECT_TRUE(mapping.Look());
}

// A scope that lasts keeps the tray busy at every look until it ends.
TEST(ActivityBlockTest, AScopeKeepsTheTrayBusyUntilItEnds)
{
    Receiver tray;
    BlockTray mapping(tray.Window());
    std::optional<CMiddlewareEvent> call(std::in_place);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(mapping.Look()) << i;
    call.reset();
    EXPECT_FALSE(mapping.Look());
    EXPECT_EQ(tray.Received(), (Codes{acMiddlewareLook}));
}

// A tray that ends clears the block's format; one that dies leaves the block
// as it was, and the next look sent to its window fails. Either way the next
// tray, with the block or with 4 bytes, hears of the next scopes.
TEST(ActivityBlockTest, TheTrayAfterOneThatEndedOrDiedHearsTheNextScopes)
{
    {
        Receiver first;
        BlockTray mapping(first.Window());
        {
            CMiddlewareEvent scope;
        }
        EXPECT_TRUE(mapping.Look());
        EXPECT_FALSE(mapping.Look()); // shows idle: the next scope will send
        EXPECT_EQ(first.Received(), (Codes{acMiddlewareLook}));
    }
    {
        CMiddlewareEvent withoutTray;
    }
    {
        Receiver second;
        TrayMapping mapping(second.Window());
        {
            CMiddlewareEvent scope;
        }
        EXPECT_EQ(second.Received(), (Codes{acMiddlewareBusy, acMiddlewareIdle}));
    }
    {
        Receiver third;
        BlockTray mapping(third.Window());
        {
            CMiddlewareEvent scope;
        }
        EXPECT_EQ(third.Received(), (Codes{acMiddlewareLook}));
        mapping.Look();
        EXPECT_FALSE(mapping.Look());
        mapping.Crash();
    }
    Receiver fourth;
    BlockTray mapping(fourth.Window());
    {
        CMiddlewareEvent scope;
    }
    EXPECT_EQ(fourth.Received(), (Codes{acMiddlewareLook}));
}

// An enter wakes a tray that shows idle, and a tray that shows busy but has
// not looked for kActivityStaleMs (it died or hangs) once a period; the
// others mark the block only.
TEST(ActivityBlockTest, AnEnterWakesATrayThatShowsIdleOrHasNotLookedForAWhile)
{
    ActivityBlock block{};
    CActivityWatch watch(block);
    const auto pid = static_cast<std::uint32_t>(getpid());
    const int slot = ClaimActivitySlot(block, pid);
    ASSERT_GE(slot, 0);
    const std::int64_t ms = 1'000'000, start = ActivityNow(), stale = kActivityStaleMs * ms;
    struct Step {
        std::int64_t at;
        bool wakes;
    } steps[] = {
        {start, true},                     // idle
        {start + ms, false},               // busy since the enter before
        {start + stale, false},            // not yet stale
        {start + stale + 2 * ms, true},    // not looked at since the first enter
        {start + stale + 3 * ms, false},   // one process woke it for this period
        {start + 2 * stale + 2 * ms, false}, // a period after that wake
        {start + 2 * stale + 3 * ms, true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(EnterActivity(block, slot, pid, step.at), step.wakes) << (step.at - start) / ms << " ms";
        LeaveActivity(block, slot, pid);
    }
    EXPECT_TRUE(watch.Look(start + 3 * stale));
    EXPECT_FALSE(EnterActivity(block, slot, pid, start + 3 * stale + ms)) << "looked at just now";
    LeaveActivity(block, slot, pid);
    EXPECT_TRUE(watch.Look(start + 3 * stale + 2 * ms));
    EXPECT_FALSE(watch.Look(start + 3 * stale + 3 * ms));
    EXPECT_TRUE(EnterActivity(block, slot, pid, start + 3 * stale + 4 * ms)) << "idle again";
}

// A process that ended, waited for or not, no longer counts; a process gets
// a free slot, else its own, else one of a gone process.
TEST(ActivityBlockTest, SlotsOfGoneProcessesAreFreeAgain)
{
    const pid_t waited = fork();
    if (waited == 0)
        _exit(0);
    waitpid(waited, nullptr, 0);
    const pid_t ended = fork(); // waited for only at the end
    if (ended == 0)
        _exit(0);
    Child other([](Child& self) {
        self.Send(static_cast<unsigned long>(getpid()));
        self.Receive();
    });
    const auto self = static_cast<std::uint32_t>(getpid()), parent = static_cast<std::uint32_t>(getppid());
    const auto live = static_cast<std::uint32_t>(other.Receive());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ActivityProcessGone(static_cast<std::uint32_t>(ended)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ActivityProcessGone(static_cast<std::uint32_t>(ended))) << "a process not yet waited for";
    EXPECT_TRUE(ActivityProcessGone(static_cast<std::uint32_t>(waited)));
    EXPECT_TRUE(ActivityProcessGone(0));
    EXPECT_FALSE(ActivityProcessGone(self));
    EXPECT_FALSE(ActivityProcessGone(live));
    EXPECT_FALSE(ActivityProcessGone(1));

    ActivityBlock block{};
    EXPECT_EQ(ClaimActivitySlot(block, parent), 0);
    EXPECT_EQ(ClaimActivitySlot(block, self), 1);
    EXPECT_EQ(ClaimActivitySlot(block, parent), 0) << "its own again";
    for (auto& owner : block.owners)
        owner.word = std::uint64_t{parent} << 1;
    block.owners[5].word = std::uint64_t{static_cast<std::uint32_t>(waited)} << 1;
    block.owners[9].word = (std::uint64_t{static_cast<std::uint32_t>(ended)} << 1) | 1;
    EXPECT_EQ(ClaimActivitySlot(block, self), 5);
    EXPECT_EQ(ClaimActivitySlot(block, live), 9);
    EXPECT_EQ(block.owners[9].word.load(), std::uint64_t{live} << 1) << "taken not busy";
    EXPECT_EQ(ClaimActivitySlot(block, 1), -1) << "every slot a live process's";
    other.Send(0);
    waitpid(ended, nullptr, 0);
}

// Scopes of several processes add up: the tray shows busy while any is open,
// and one that dies inside its scope, even before it is waited for, leaves
// no busy time behind.
TEST(ActivityBlockTest, ScopesOfSeveralProcessesAddUpAndADeadOnesEnds)
{
    Receiver tray;
    BlockTray mapping(tray.Window());
    auto holder = [](Child& self) {
        CMiddlewareEvent scope;
        self.Send(1);
        self.Receive();
    };
    Child first(holder), second(holder), dying(holder);
    ASSERT_EQ(first.Receive(), 1ul);
    ASSERT_EQ(second.Receive(), 1ul);
    ASSERT_EQ(dying.Receive(), 1ul);
    EXPECT_FALSE(tray.Received().empty());
    EXPECT_TRUE(mapping.Look());
    EXPECT_TRUE(mapping.Look()) << "nothing moved, three open";
    first.Send(0);
    first.Wait();
    EXPECT_TRUE(mapping.Look());
    dying.Kill();
    EXPECT_TRUE(mapping.Look()) << "one still open";
    second.Send(0);
    second.Wait();
    EXPECT_TRUE(mapping.LooksIdle()) << "the one that died keeps the tray busy";
    dying.Wait();
}

// A child forked inside a scope that leaves it does not end its parent's
// scope; its own scopes mark a slot of its own.
TEST(ActivityBlockTest, AForkedChildLeavesItsParentsScopeOpen)
{
    Receiver tray;
    BlockTray mapping(tray.Window());
    std::optional<CMiddlewareEvent> call(std::in_place);
    EXPECT_TRUE(mapping.Look());
    Child child([&](Child& self) {
        call.reset();
        {
            CMiddlewareEvent own;
            self.Send(1);
            self.Receive();
        }
        self.Send(2);
    });
    ASSERT_EQ(child.Receive(), 1ul);
    EXPECT_TRUE(mapping.Look());
    child.Send(0);
    ASSERT_EQ(child.Receive(), 2ul);
    child.Wait();
    EXPECT_TRUE(mapping.Look());
    EXPECT_TRUE(mapping.Look()) << "the parent's scope is still open";
    call.reset();
    EXPECT_TRUE(mapping.LooksIdle());
}

// The tray turns idle while another process enters, again and again: every
// enter is followed by a look that shows busy (the tray saw it or was woken).
TEST(ActivityBlockTest, NoEnterGoesUnseenWhileTheTrayTurnsIdle)
{
    HWND window = win::CreateTopLevelWindow();
    ASSERT_NE(window, nullptr);
    BlockTray mapping(window);
    ActivityBlock& block = mapping.Block();
    struct Shared {
        std::atomic<std::uint64_t> seen; // the sequence before a look that showed busy
        std::atomic<bool> done;
    };
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    // At most 5000 scopes or 2 s of them, so that a loaded machine spends no more.
    Child client([&](Child& self) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        unsigned long scopes = 0, unseen = 0;
        for (; scopes < 5000 && !unseen && std::chrono::steady_clock::now() < end; ++scopes) {
            {
                CMiddlewareEvent scope;
            }
            const std::uint64_t mine = block.sequence.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (shared->seen.load() < mine && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            unseen = shared->seen.load() < mine;
        }
        shared->done = true;
        self.Send(scopes);
        self.Send(unseen);
    });
    const UINT message = RegisterWindowMessageA(kActivityMessageName);
    bool busy = false;
    unsigned long wakes = 0;
    while (!shared->done) {
        MSG msg;
        const bool woken = PeekMessageA(&msg, window, 0, 0, PM_REMOVE) && msg.message == message &&
                           msg.wParam == acMiddlewareLook;
        wakes += woken;
        if (!woken && !busy) {
            std::this_thread::yield();
            continue;
        }
        busy = mapping.Look();
        if (busy)
            shared->seen = mapping.Seen();
    }
    const unsigned long scopes = client.Receive();
    EXPECT_EQ(client.Receive(), 0ul) << "scope " << scopes << " went unseen";
    EXPECT_GT(scopes, 0ul);
    EXPECT_GT(wakes, 0ul);
    munmap(shared, sizeof(Shared));
    DestroyWindow(window);
}

TEST(ActivityEventsTest, AlertsReachEveryTopLevelWindowWithoutTheMapping)
{
    Receiver first;
    Receiver second;
    CAlertEvent alert;
    alert.Enter();
    alert.Exit();
    alert.ExitAll();
    const Codes alerts{acAlertEnter, acAlertExit, acAlertExitAll};
    EXPECT_EQ(first.Received(), alerts);
    EXPECT_EQ(second.Received(), alerts);
}

} // namespace
