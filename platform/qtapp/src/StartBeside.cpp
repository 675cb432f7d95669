/*
 * Runs work on a new thread and moves it off the caller's current CPU if another one is allowed;
 * when no thread can be started, the result is an empty, non-joinable jthread.
 */
#include "qtapp/StartBeside.h"

#include <system_error>

#include <pthread.h>
#include <sched.h>

namespace qtapp {

std::jthread StartBeside(std::function<void()> work)
{
    std::jthread thread;
    try {
        thread = std::jthread(std::move(work));
    } catch (const std::system_error&) {
        return {};
    }
    cpu_set_t others;
    if (const int self = sched_getcpu(); self >= 0 && sched_getaffinity(0, sizeof others, &others) == 0) {
        CPU_CLR(self, &others);
        if (CPU_COUNT(&others) > 0)
            pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
    }
    return thread;
}

} // namespace qtapp
