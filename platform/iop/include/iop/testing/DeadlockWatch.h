// Test support for work that may deadlock: a scope that has not been left
// within its bound ends the process with a message, so that the test fails
// instead of hanging (its stuck threads could not be joined). onDeadlock runs
// first, on the watching thread: it ends what would outlive the process (a
// card bridge holding the virtual reader).
//
//   iop::testing::CDeadlockWatch watch("two cards of one reader", std::chrono::seconds(20));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace iop::testing {

class CDeadlockWatch {
public:
    CDeadlockWatch(std::string what, std::chrono::seconds bound, std::function<void()> onDeadlock = {})
        : m_watch([this, what = std::move(what), bound, onDeadlock = std::move(onDeadlock)] {
              std::unique_lock<std::mutex> hold(m_mutex);
              if (!m_left.wait_for(hold, bound, [this] { return m_done; })) {
                  if (onDeadlock)
                      onDeadlock();
                  std::fprintf(stderr, "%s: not done after %lld s: deadlock\n", what.c_str(),
                               static_cast<long long>(bound.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }

    ~CDeadlockWatch()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_done = true;
        }
        m_left.notify_one();
        m_watch.join();
    }

    CDeadlockWatch(const CDeadlockWatch&) = delete;
    CDeadlockWatch& operator=(const CDeadlockWatch&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_done = false;
    std::thread m_watch;  // last: starts once the rest is made
};

} // namespace iop::testing
