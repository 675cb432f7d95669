/*
 * Runs timers without a window: the system calls TimerProc with a timer id, the registry turns
 * that id back into the object, and Tick emits Timer. The registry holds plain addresses and
 * exists once per thread, so a timer has to be started and stopped on the same thread. An object
 * is registered just while it is enabled.
 */
#include "vrlCB/Timer.h"

#include "Errors.h"
#include "errortrap/ErrorTrap.h"

namespace vrlCB {

namespace modTimer {

SortedList& Registry()
{
    thread_local SortedList registry;
    return registry;
}

std::int32_t StartTimer(std::int32_t interval)
{
    // Window 0 and id 0 make the system choose the id; 0 comes back on failure, which SetEnabled
    // checks.
    return static_cast<std::int32_t>(gdi::SetTimer(0, 0, static_cast<UINT>(interval), TimerProc));
}

void StopTimer(std::int32_t timerId) { gdi::KillTimer(0, static_cast<gdi::UINT_PTR>(timerId)); }

void SetInterval(std::int32_t interval, std::int32_t timerId)
{
    // Reusing the id replaces the running timer, so the registry key stays valid.
    gdi::SetTimer(0, static_cast<gdi::UINT_PTR>(timerId), static_cast<UINT>(interval), TimerProc);
}

// A tick comes from the event loop: an error cannot go further than the trap.
void TimerProc(gdi::HWND, UINT, gdi::UINT_PTR timerId, DWORD)
{
    try {
        errortrap::Scope scope("modTimer.TimerProc");
        auto* timer = reinterpret_cast<objTimer*>(Registry().ItemByKey(static_cast<std::int32_t>(timerId)));
        timer->Tick();
    } catch (const ax::RuntimeError& error) {
        ax::Trap(error);
    }
}

} // namespace modTimer

objTimer::objTimer() { modTimer::Registry(); }

std::shared_ptr<objTimer> objTimer::Create() { return std::shared_ptr<objTimer>(new objTimer); }

objTimer::~objTimer()
{
    try {
        SetEnabled(false);
    } catch (const ax::RuntimeError& error) {
        ax::Trap(error);
    }
}

ax::DispTable objTimer::Dispids()
{
    static const ax::DispEntry table[] = {{0x68030000, ax::DispEntry::Property, "Enabled"},
                                          {0x68030001, ax::DispEntry::Property, "Interval"},
                                          {1, ax::DispEntry::Event, "Timer"}};
    return table;
}

void objTimer::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    if (enabled) {
        std::int32_t id = modTimer::StartTimer(m_interval);
        if (id == 0)
            return;
        m_timerId = id;
        m_enabled = true;
        modTimer::Registry().Add(reinterpret_cast<SortedList::Item>(this), m_timerId);
    } else {
        modTimer::StopTimer(m_timerId);
        m_enabled = false;
        modTimer::Registry().Remove(m_timerId);
    }
}

void objTimer::SetInterval(std::int32_t interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (m_enabled)
        modTimer::SetInterval(m_interval, m_timerId);
}

void objTimer::Tick()
{
    // A slot may drop the last outside reference, as CoolButton::Leave does; self keeps the object
    // alive until emit returns. This needs ownership by shared_ptr, hence Create.
    std::shared_ptr<objTimer> self = shared_from_this();
    emit Timer();
}

} // namespace vrlCB
