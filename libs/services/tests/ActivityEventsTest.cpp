// The activity events as a window of another process receives them.
#include "Child.h"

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

#include <fcntl.h>
#include <sys/file.h>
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
