/*
 * Checks the numbers given to registered message names, and windows that take messages from their
 * own and other processes. Child runs a function in a second process and exchanges plain numbers
 * with the test, so handles travel as integers and a Receive also tells how far the child has
 * come. Several tests depend on that order: a window must exist before a broadcast, and a sender
 * must be done before the queue is examined.
 */
#include "Child.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/window.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

unsigned long ValueOf(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND WindowOf(unsigned long value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)); }

TEST(RegisterWindowMessageTest, SameIdForTheSameNameInEveryProcess)
{
    UINT id = RegisterWindowMessageA("VorlentConfigEvents_DDF342F1");
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("vorlentconfigevents_ddf342f1"), id);
    EXPECT_EQ(RegisterWindowMessageW(u"VorlentConfigEvents_DDF342F1"), id);
    UINT other = RegisterWindowMessageA("VorlentKSVEvents");
    EXPECT_NE(other, id);

    // The child registers the names in the opposite order, so numbers counted separately in each
    // process would come out swapped.
    Child child([](Child& self) {
        self.Send(RegisterWindowMessageA("VorlentKSVEvents"));
        self.Send(RegisterWindowMessageA("VorlentConfigEvents_DDF342F1"));
    });
    EXPECT_EQ(child.Receive(), other);
    EXPECT_EQ(child.Receive(), id);

    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Each line of the table is a name, an empty one too (a table edited by hand),
// and the last one may lack its line end: a name keeps the number of its line.
TEST(RegisterWindowMessageTest, ANameKeepsTheNumberOfItsLineInATableEditedByHand)
{
    struct Case {
        const char* table;
        const char* name; // in the table, or added to it
        UINT id;
        const char* after; // the table once "Added" is registered
    };
    // Numbers start at 0xC000 for the first line. In the first table the empty line takes 0xC001,
    // so "Third" has 0xC002 and "Added" gets 0xC003; the missing line end is supplied before the
    // new name. In the last table the lone empty line holds 0xC000, which leaves 0xC001 for
    // "First".
    for (const Case& c : {Case{"First\n\nThird", "third", 0xC002, "First\n\nThird\nAdded\n"},
                          Case{"First\nSecond\n", "SECOND", 0xC001, "First\nSecond\nAdded\n"},
                          Case{"\n", "First", 0xC001, "\nFirst\nAdded\n"}}) {
        SCOPED_TRACE(c.table);
        const auto dir = videvov::testing::CurrentRoot() / "winmsg";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "messages", std::ios::binary | std::ios::trunc) << c.table;
        EXPECT_EQ(RegisterWindowMessageA(c.name), c.id);
        EXPECT_EQ(RegisterWindowMessageA("Added"), c.id + 1);
        std::ifstream in(dir / "messages", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after);
    }
}

TEST(WindowTest, QueuesNotifyMessagesUntilTheOwnerTakesThem)
{
    HWND window = win::CreateTopLevelWindow();
    ASSERT_NE(window, nullptr);
    // The handle must fit in 32 bits even where pointers are wider.
    EXPECT_LE(ValueOf(window), 0xFFFFFFFFul);
    EXPECT_TRUE(IsWindow(window));

    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    ASSERT_TRUE(SendNotifyMessageA(window, 0xC123, 7, -2));
    ASSERT_TRUE(SendNotifyMessageA(window, 0xC124, 8, 0));
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_NOREMOVE));
    // The peek before this used PM_NOREMOVE, so the first message is still there to be taken,
    // ahead of 0xC124. The negative lParam shows that the sign survives the queue.
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.message, 0xC123u);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, -2);
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, 0xC124u);

    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(SendNotifyMessageA(window, 0xC123, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(nullptr));
    // HWND_BROADCAST is a destination for sending, not a window.
    EXPECT_FALSE(IsWindow(HWND_BROADCAST));
}

// The kernel's queue of a window holds few messages: a burst waits for the
// owner to take some, and only a window that takes none refuses the message.
TEST(WindowTest, ABurstWaitsForRoomInTheQueueOfABusyWindow)
{
    HWND window = win::CreateTopLevelWindow();
    ASSERT_NE(window, nullptr);
    constexpr WPARAM kBurst = 100;
    std::vector<WPARAM> taken;
    // Starts taking only after 300 ms, so the burst of 100 meets a full queue first. The 10 second
    // deadline ends the loop if a message is lost, so that join returns and the size check can
    // fail. The main thread reads the vector only after the join.
    std::thread owner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        MSG msg;
        while (taken.size() < kBurst && std::chrono::steady_clock::now() < deadline) {
            if (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
                taken.push_back(msg.wParam);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (WPARAM i = 0; i < kBurst; ++i)
        EXPECT_TRUE(SendNotifyMessageA(window, 0xC123, i, 0)) << i;
    owner.join();
    ASSERT_EQ(taken.size(), kBurst);
    for (WPARAM i = 0; i < kBurst; ++i)
        EXPECT_EQ(taken[i], i);

    // Nobody takes messages from here on, so the queue fills and a send must be refused. The
    // refusal has to come after at least 1500 ms, which shows that the sender waited for room and
    // did not give up at once.
    const auto start = std::chrono::steady_clock::now();
    bool refused = false;
    for (int i = 0; i < 10000 && !refused; ++i)
        refused = !SendNotifyMessageA(window, 0xC123, 0, 0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_TRUE(DestroyWindow(window));
}

TEST(WindowTest, ReachesAWindowOfAnotherProcess)
{
    Child receiver([](Child& self) {
        HWND window = win::CreateTopLevelWindow();
        self.Send(ValueOf(window));
        MSG msg;
        GetMessageA(&msg, window, 0, 0);
        self.Send(msg.message);
        self.Send(msg.wParam);
        self.Receive(); // keeps the window until the test has looked at it
    });
    HWND window = WindowOf(receiver.Receive());
    EXPECT_TRUE(IsWindow(window));
    // The window exists, but only the process that owns it may destroy it, so the error is
    // ERROR_ACCESS_DENIED and not one for a bad handle.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SendNotifyMessageA(window, 0xC200, 1, 0));
    EXPECT_EQ(receiver.Receive(), 0xC200u);
    EXPECT_EQ(receiver.Receive(), 1u);
    // The value does not matter: it ends the child's last Receive. The child never calls
    // DestroyWindow, so the check after Wait shows that a window ends with its process.
    receiver.Send(0);
    receiver.Wait();
    EXPECT_FALSE(IsWindow(window));
}

// Messages from another user are dropped, whether peeked or taken; the
// owner's own user and root still get through after them.
TEST(WindowTest, DropsMessagesOfOtherUsers)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    // The stranger's broadcast must find the window's file.
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms(0755));
    HWND window = win::CreateTopLevelWindow();
    ASSERT_NE(window, nullptr);
    // The first pass sends straight to the window and looks with PM_NOREMOVE, the second
    // broadcasts and looks with PM_REMOVE, so both ways of reading must pass over the stranger's
    // message.
    for (bool broadcast : {false, true}) {
        Child stranger([&](Child& self) {
            // The group has to change first: once setuid has given up root, setgid would be
            // refused.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(1);
            self.Send(SendNotifyMessageA(broadcast ? HWND_BROADCAST : window, 0xC201, 7, 0));
        });
        // The stranger's send reports success although its message is never delivered; the drop
        // shows only on the receiving side.
        EXPECT_EQ(stranger.Receive(), 1u);
        EXPECT_EQ(stranger.Wait(), 0);
        // Sent after the stranger has exited, so this message lies behind the one to be dropped.
        Child same([&](Child& self) { self.Send(SendNotifyMessageA(window, 0xC202, 8, 0)); });
        EXPECT_EQ(same.Receive(), 1u);
        same.Wait();
        MSG msg{};
        ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, broadcast ? PM_REMOVE : PM_NOREMOVE));
        EXPECT_EQ(msg.message, 0xC202u) << broadcast;
        EXPECT_EQ(msg.wParam, 8u);
        // The first pass only looked, so its message is taken here; otherwise the check for an
        // empty queue would find it.
        if (!broadcast) {
            ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
        }
        EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    }
    DestroyWindow(window);
}

TEST(WindowTest, BroadcastReachesEveryWindowOfTheSessionOnly)
{
    HWND mine = win::CreateTopLevelWindow();
    Child other([](Child& self) {
        HWND window = win::CreateTopLevelWindow();
        self.Send(ValueOf(window));
        MSG msg;
        GetMessageA(&msg, window, 0, 0);
        self.Send(msg.message);
    });
    // Waits until the child's window exists, as a broadcast sent earlier could miss it.
    other.Receive();
    // This window's owner is gone by the time of the broadcast, which must still succeed and reach
    // the living windows.
    Child crashed([](Child& self) {
        self.Send(ValueOf(win::CreateTopLevelWindow()));
        _exit(3); // leaves its registration behind
    });
    HWND dead = WindowOf(crashed.Receive());
    crashed.Wait();
    EXPECT_FALSE(IsWindow(dead));

    // The variable is set only while this window is created, so the broadcast below goes out from
    // the session of the other windows. Both windows belong to this process, which leaves the
    // session as the only reason for the empty queue.
    setenv("VIDEVOV_SESSION", "2", 1);
    HWND elsewhere = win::CreateTopLevelWindow();
    unsetenv("VIDEVOV_SESSION");

    EXPECT_TRUE(SendNotifyMessageA(HWND_BROADCAST, 0xC300, 1, 0));
    EXPECT_EQ(other.Receive(), 0xC300u);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, mine, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, 0xC300u);
    EXPECT_FALSE(PeekMessageA(&msg, elsewhere, 0, 0, PM_REMOVE));

    DestroyWindow(mine);
    DestroyWindow(elsewhere);
}

} // namespace
