// The card monitor program's tests: the loop on a thread of the test, and waits.
#pragma once

#include "scmon/ScMonProgram.h"

#include "p11/ActivityEvents.h"
#include "scu/OsException.h"
#include "win/module.h"
#include "win/root.h"
#include "win/wtsapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scmon::testing {

inline void Install(const char* file, const char* name)
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(file, win::LibraryFile(name));
}

inline UINT ActivityMessage() { return RegisterWindowMessageA(kActivityMessageName); }

// Whether a window of the session appears within 20 s: the program makes its
// window once its monitor runs.
inline bool WaitForAWindow()
{
    auto dir = videvov::RootDir() / "winmsg" / std::to_string(::getuid()) /
               ("session-" + std::to_string(win::CurrentSessionId())) / "windows";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (std::filesystem::directory_iterator(dir, error) == std::filesystem::directory_iterator()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}


// The program's loop on its own thread, with the session library installed.
class CLoopRunner {
public:
    CLoopRunner()
    {
        setenv("VIDEVOV_LOGON_SOURCE", "unix", 1);  // only the test's notifications
        Install(WTSAPI_FILE, "wtsapi32.dll");
    }
    ~CLoopRunner()
    {
        if (m_loop.joinable())
            m_loop.join();
        unsetenv("VIDEVOV_LOGON_SOURCE");
    }

    // Sends the quit code and waits for the loop's end; its exit code.
    int Quit()
    {
        EXPECT_TRUE(SendNotifyMessageA(m_window, ActivityMessage(), acQuit, 0));
        m_loop.join();
        return m_result;
    }

    // Runs the loop; realMonitor: the card I/O library's, else a recording one.
    void Start(int failures = 0, bool realMonitor = false)
    {
        m_failures = failures;
        scmon::ScMonHooks hooks;
        if (!realMonitor)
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

    HWND Window() const { return m_window; }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    int m_failures = 0, m_handled = 0, m_result = -1;
    HWND m_window = nullptr;
    std::thread m_loop;
};

class ScMonLoopTest : public ::testing::Test, protected CLoopRunner {};


} // namespace scmon::testing
