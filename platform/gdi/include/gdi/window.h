// The window functions the controls call: system colours, cursor position,
// window look-up and window-less timers.
#pragma once

#include "gdi/gdi.h"

#include <functional>

class QWidget;

namespace gdi {

// System colours by index, from the application palette (COLOR_BTNFACE 15,
// COLOR_BTNSHADOW 16, COLOR_GRAYTEXT 17, COLOR_BTNTEXT 18, COLOR_BTNHIGHLIGHT 20,
// COLOR_3DDKSHADOW 21, COLOR_3DLIGHT 22, and a few more); CLR_INVALID for an
// index without a colour.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
COLORREF GetSysColor(int index);

QColor ToQColor(COLORREF colour);
COLORREF FromQColor(const QColor& colour);

// Window handles: every widget gets one on first asking.
HWND HwndOf(QWidget* widget);
QWidget* WidgetOf(HWND window);

// The cursor position in screen pixels and the window at a screen point.
BOOL GetCursorPos(POINT* point);
HWND WindowFromPoint(POINT point);

// Tests replace where the pointer is: the hook answers both functions above.
struct Pointer {
    POINT position;
    HWND window = 0;
};
using PointerHook = std::function<Pointer()>;
PointerHook SetPointerHook(PointerHook hook); // empty: the real cursor; returns the previous

// Window-less timers: SetTimer(0, 0, ...) starts a timer with a new identifier,
// SetTimer(0, id, ...) re-arms the running timer id with a new period. Ticks
// call proc(0, WM_TIMER, id, tick count) on the thread that started the timer,
// from its event loop.
constexpr UINT WM_TIMER = 0x0113;
using UINT_PTR = std::uintptr_t;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// What makes the ticks of the thread's timers. The default clock runs a QTimer
// for each; tests install a ManualClock.
class TimerClock {
public:
    virtual ~TimerClock() = default;
    virtual bool Arm(UINT_PTR id, UINT elapse) = 0; // false: the timer is refused
    virtual void Disarm(UINT_PTR id) = 0;
};
TimerClock* SetTimerClock(TimerClock* clock); // for this thread; null: the default; returns the previous

// Delivers one tick of timer id (what a clock calls); unknown ids are ignored.
void FireTimer(UINT_PTR id);

// A clock that ticks only when advanced.
class ManualClock : public TimerClock {
public:
    bool Arm(UINT_PTR id, UINT elapse) override;
    void Disarm(UINT_PTR id) override;

    // Moves time on by ms, firing every tick that falls due, in time order.
    void Advance(UINT ms);
    void RefuseNext() { m_refuse = true; } // the next Arm fails
    std::size_t Running() const { return m_timers.size(); }
    UINT Interval(UINT_PTR id) const;      // 0 when not running
    int ArmCount() const { return m_arms; }

private:
    struct Armed {
        UINT_PTR id;
        UINT elapse;
        std::uint64_t due;
    };
    std::vector<Armed> m_timers;
    std::uint64_t m_now = 0;
    int m_arms = 0;
    bool m_refuse = false;
};

} // namespace gdi
