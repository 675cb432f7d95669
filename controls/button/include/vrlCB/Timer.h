// objTimer: an interval timer object raising Timer every Interval ms while
// Enabled; modTimer: the window-less system timers behind it.
#pragma once

#include "ax/Dispatch.h"
#include "gdi/window.h"
#include "vrlCB/SortList.h"

#include <QObject>

#include <memory>

namespace vrlCB {

class objTimer : public QObject, public std::enable_shared_from_this<objTimer> {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)

public:
    // Objects live in shared_ptrs: a Timer handler may drop the last reference.
    static std::shared_ptr<objTimer> Create();
    ~objTimer() override;

    static ax::DispTable Dispids();

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    std::int32_t Interval() const { return m_interval; }
    void SetInterval(std::int32_t interval);
    std::int32_t TimerId() const { return m_timerId; }

    // Raises Timer; the object outlives the event even if a handler releases it.
    void Tick();

signals:
    void Timer();

private:
    objTimer();

    std::int32_t m_timerId = 0;
    std::int32_t m_interval = 1;
    bool m_enabled = false;
};

namespace modTimer {

std::int32_t StartTimer(std::int32_t interval); // the identifier, 0 when refused
void StopTimer(std::int32_t timerId);
void SetInterval(std::int32_t interval, std::int32_t timerId);
void TimerProc(gdi::HWND window, UINT message, gdi::UINT_PTR timerId, DWORD time);

// This thread's running timers: key the identifier, item the objTimer's address.
SortedList& Registry();

} // namespace modTimer

} // namespace vrlCB
