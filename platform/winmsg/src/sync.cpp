/*
 * Events, thread handles and the waits on them share one lock and one condition variable.
 * NotifyWaiters applies a state change under the lock and then wakes the waiters; each rechecks
 * its own objects under the same lock and sleeps again if they do not satisfy it. SetEvent,
 * ResetEvent and the end of a thread started here take this path, so a change cannot slip in
 * unnoticed between a waiter's check and its sleep.
 */
#include "win/sync.h"

#include "kernel.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace win {
namespace {

// The methods take no lock themselves: the wait loop and ChangeEvent call them with the wait lock
// held.
class Event : public Waitable {
public:
    Event(bool manualReset, bool state) : m_manualReset(manualReset), m_state(state) {}
    bool Signalled() override { return m_state; }
    void Consume() override
    {
        // An auto-reset event lets one wait through per set; a manual-reset event stays set until
        // ResetEvent.
        if (!m_manualReset)
            m_state = false;
    }
    void Set(bool state) { m_state = state; }

private:
    bool m_manualReset;
    bool m_state;
};

// Owned jointly by the Thread object and the running thread, so the thread can still record its
// end if its handle was closed first.
struct ThreadState {
    bool done = false;
    DWORD exitCode = 0;
};

class Thread : public Waitable {
public:
    explicit Thread(std::shared_ptr<ThreadState> state) : m_state(std::move(state)) {}
    bool Signalled() override { return m_state->done; }
    bool ExitCode(DWORD& code)
    {
        // GetExitCodeThread calls this outside a wait, so the lock is taken here to read done and
        // exitCode as a pair.
        std::lock_guard guard(kernel::WaitLock());
        code = m_state->done ? m_state->exitCode : STILL_ACTIVE;
        return true;
    }

private:
    std::shared_ptr<ThreadState> m_state;
};

BOOL ChangeEvent(HANDLE handle, bool state)
{
    auto* event = ObjectAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // NotifyWaiters takes a plain function pointer, which rules out captures. The struct can live
    // on the stack because the change has run by the time the call returns.
    struct Change {
        Event* event;
        bool state;
    } change{event, state};
    NotifyWaiters([](void* context) {
        auto* c = static_cast<Change*>(context);
        c->event->Set(c->state);
    }, &change);
    return TRUE;
}

} // namespace

void NotifyWaiters(void (*change)(void*), void* context)
{
    {
        std::lock_guard guard(kernel::WaitLock());
        change(context);
    }
    // Notified after the lock is released, so woken threads do not run straight into it.
    kernel::StateChanged().notify_all();
}

} // namespace win

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return win::MakeHandle(new win::Event(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) { return win::ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return win::ChangeEvent(event, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<win::Waitable*> objects;
    bool polled = false;
    // Handles are resolved before anything is consumed, so one invalid handle fails the call and
    // leaves the other objects as they were.
    for (DWORD i = 0; i < count; ++i) {
        auto* object = win::ObjectAs<win::Waitable>(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        polled = polled || object->Polled();
        objects.push_back(object);
    }
    using Clock = std::chrono::steady_clock;
    const bool bounded = milliseconds != INFINITE;
    // Fixed once, so wakeups for other objects do not prolong the wait. With 0 milliseconds the
    // objects are checked once before WAIT_TIMEOUT.
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? milliseconds : 0);
    std::unique_lock lock(win::kernel::WaitLock());
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (auto* object : objects)
                all = all && object->Signalled();
            // Nothing is consumed until all are signalled in the same pass; an auto-reset event
            // set early stays available to other waiters.
            if (all) {
                for (auto* object : objects)
                    object->Consume();
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins: if handles 1 and 2 of three are set, the result is
            // WAIT_OBJECT_0 + 1 and only object 1 is consumed.
            for (DWORD i = 0; i < count; ++i)
                if (objects[i]->Signalled()) {
                    objects[i]->Consume();
                    return WAIT_OBJECT_0 + i;
                }
        }
        auto now = Clock::now();
        if (bounded && now >= deadline)
            return WAIT_TIMEOUT;
        auto until = bounded ? deadline : Clock::time_point::max();
        // A polled object is looked at again after at most 100 ms even without a notification: a
        // 250 ms wait checks at about 0, 100, 200 and 250 ms.
        if (polled)
            until = std::min(until, now + std::chrono::milliseconds(100));
        if (until == Clock::time_point::max())
            win::kernel::StateChanged().wait(lock);
        else
            win::kernel::StateChanged().wait_until(lock, until);
    }
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned flags,
                              unsigned* threadId)
{
    if (flags != 0 || !start) {
        SetLastError(flags ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto state = std::make_shared<win::ThreadState>();
    HANDLE handle = win::MakeHandle(new win::Thread(state));
    std::thread thread([state, start, argument] {
        DWORD code = start(argument);
        struct End {
            win::ThreadState* state;
            DWORD code;
        } end{state.get(), code};
        // Both fields change under the wait lock, so a waiter that sees done also sees the exit
        // code.
        win::NotifyWaiters([](void* context) {
            auto* e = static_cast<End*>(context);
            e->state->exitCode = e->code;
            e->state->done = true;
        }, &end);
    });
    // Must come before detach, after which get_id returns the empty id.
    if (threadId)
        *threadId = static_cast<unsigned>(std::hash<std::thread::id>{}(thread.get_id()));
    thread.detach();
    return reinterpret_cast<std::uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    auto* thread = win::ObjectAs<win::Thread>(handle);
    if (!thread || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return thread->ExitCode(*exitCode) ? TRUE : FALSE;
}
