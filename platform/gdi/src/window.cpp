/*
 * Answers the window calls with Qt: system colours from the application palette, pointer position
 * and window look-up, and window-less timers. Widgets get numeric handles from one table, which
 * must stay on the user-interface thread. Each thread has its own timers: SetTimer records the
 * callback and arms the thread's clock, the clock calls FireTimer for a tick, and FireTimer looks
 * the callback up and runs it. Tests can put in a pointer hook and a clock of their own, and
 * ManualClock then drives the same path without an event loop.
 */
#include "gdi/window.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QObject>
#include <QPalette>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>

namespace gdi {

COLORREF GetSysColor(int index)
{
    QPalette palette = QGuiApplication::palette();
    auto role = [&](QPalette::ColorRole r) { return FromQColor(palette.color(QPalette::Active, r)); };
    switch (index) {
    case COLOR_WINDOW: return role(QPalette::Base);
    case COLOR_WINDOWTEXT: return role(QPalette::Text);
    case COLOR_HIGHLIGHT: return role(QPalette::Highlight);
    case COLOR_HIGHLIGHTTEXT: return role(QPalette::HighlightedText);
    case COLOR_BTNFACE: return role(QPalette::Button);
    case COLOR_BTNSHADOW: return role(QPalette::Dark);
    case COLOR_GRAYTEXT: return FromQColor(palette.color(QPalette::Disabled, QPalette::WindowText));
    case COLOR_BTNTEXT: return role(QPalette::ButtonText);
    case COLOR_BTNHIGHLIGHT: return role(QPalette::Light);
    case COLOR_3DDKSHADOW: return role(QPalette::Shadow);
    case COLOR_3DLIGHT: return role(QPalette::Midlight);
    default: return CLR_INVALID;
    }
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

COLORREF FromQColor(const QColor& c)
{
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

namespace {

struct Windows {
    std::map<const QWidget*, HWND> handles;
    std::map<HWND, QWidget*> widgets;
    HWND next = 0x10000;
};

Windows& WindowTable()
{
    static Windows* table = new Windows; // used on the user-interface thread only
    return *table;
}

PointerHook& Hook()
{
    static PointerHook hook;
    return hook;
}

} // namespace

HWND HwndOf(QWidget* widget)
{
    if (!widget)
        return 0;
    Windows& table = WindowTable();
    if (auto it = table.handles.find(widget); it != table.handles.end())
        return it->second;
    // Handles only count up and are not reused, so an old handle cannot come to mean a new widget.
    HWND handle = table.next++;
    table.handles[widget] = handle;
    table.widgets[handle] = widget;
    // The widget pointer serves only as a key here. Without the clean-up, a new widget at the same
    // address would inherit the old handle.
    QObject::connect(widget, &QObject::destroyed, [widget, handle] {
        WindowTable().handles.erase(widget);
        WindowTable().widgets.erase(handle);
    });
    return handle;
}

QWidget* WidgetOf(HWND window)
{
    Windows& table = WindowTable();
    auto it = table.widgets.find(window);
    return it == table.widgets.end() ? nullptr : it->second;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point)
        return FALSE;
    if (Hook()) {
        *point = Hook()().position;
        return TRUE;
    }
    QPoint at = QCursor::pos();
    *point = {at.x(), at.y()};
    return TRUE;
}

HWND WindowFromPoint(POINT point)
{
    if (Hook())
        return Hook()().window;
    return HwndOf(QApplication::widgetAt(point.x, point.y));
}

PointerHook SetPointerHook(PointerHook hook) { return std::exchange(Hook(), std::move(hook)); }

// Timers.

namespace {

constexpr UINT kMinimumElapse = 10;
// startTimer takes an int, so a longer period would turn negative.
constexpr UINT kMaximumElapse = 0x7FFFFFFF;

// The default clock: one QObject timer per window-less timer, on the thread's event loop.
class EventLoopClock : public QObject, public TimerClock {
public:
    bool Arm(UINT_PTR id, UINT elapse) override
    {
        if (!QCoreApplication::instance())
            return false;
        // Re-arming the same id must stop its old Qt timer first, or both would tick.
        Disarm(id);
        int qtId = startTimer(static_cast<int>(elapse));
        if (!qtId)
            return false;
        m_ids[qtId] = id;
        return true;
    }

    void Disarm(UINT_PTR id) override
    {
        for (auto it = m_ids.begin(); it != m_ids.end(); ++it)
            if (it->second == id) {
                killTimer(it->first);
                m_ids.erase(it);
                return;
            }
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (auto it = m_ids.find(event->timerId()); it != m_ids.end())
            FireTimer(it->second);
    }

private:
    std::map<int, UINT_PTR> m_ids;
};

// clock is borrowed and must outlive its use here; eventLoop is owned. Install a clock before
// starting timers, as running ones are not moved to it.
struct ThreadTimers {
    std::map<UINT_PTR, TIMERPROC> procs;
    UINT_PTR next = 1;
    TimerClock* clock = nullptr;
    std::unique_ptr<EventLoopClock> eventLoop;

    TimerClock& Clock()
    {
        if (clock)
            return *clock;
        // Made on first use by the thread itself, because a QObject's timers run on the thread it
        // lives in.
        if (!eventLoop)
            eventLoop = std::make_unique<EventLoopClock>();
        return *eventLoop;
    }
};

ThreadTimers& Timers()
{
    thread_local ThreadTimers timers;
    return timers;
}

DWORD TickCount()
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<DWORD>(started.elapsed());
}

} // namespace

UINT_PTR SetTimer(HWND, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    ThreadTimers& timers = Timers();
    elapse = std::clamp(elapse, kMinimumElapse, kMaximumElapse);
    // Only an id that is running on this thread is kept. Another value is ignored and a new
    // identifier is given out.
    bool rearm = id != 0 && timers.procs.count(id);
    if (!rearm)
        id = timers.next++;
    if (!timers.Clock().Arm(id, elapse))
        return 0;
    timers.procs[id] = proc;
    return id;
}

BOOL KillTimer(HWND, UINT_PTR id)
{
    ThreadTimers& timers = Timers();
    if (!timers.procs.erase(id))
        return FALSE;
    timers.Clock().Disarm(id);
    return TRUE;
}

void FireTimer(UINT_PTR id)
{
    ThreadTimers& timers = Timers();
    auto it = timers.procs.find(id);
    // The callback may kill its own timer: id is a copy, and the iterator is not used after the
    // call.
    if (it != timers.procs.end() && it->second)
        it->second(0, WM_TIMER, id, TickCount());
}

TimerClock* SetTimerClock(TimerClock* clock) { return std::exchange(Timers().clock, clock); }

bool ManualClock::Arm(UINT_PTR id, UINT elapse)
{
    if (std::exchange(m_refuse, false))
        return false;
    Disarm(id);
    ++m_arms;
    m_timers.push_back({id, elapse, m_now + elapse});
    return true;
}

void ManualClock::Disarm(UINT_PTR id)
{
    std::erase_if(m_timers, [id](const Armed& a) { return a.id == id; });
}

UINT ManualClock::Interval(UINT_PTR id) const
{
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Armed& a) { return a.id == id; });
    return it == m_timers.end() ? 0 : it->elapse;
}

void ManualClock::Advance(UINT ms)
{
    std::uint64_t end = m_now + ms;
    for (;;) {
        auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                     [](const Armed& a, const Armed& b) { return a.due < b.due; });
        if (next == m_timers.end() || next->due > end)
            break;
        // Time stands at the tick while the callback runs, so a timer armed in it counts from
        // there. The due time moves on before the call, because the callback may change m_timers
        // and leave next dangling. New timers of 30 and 50 advanced by 100 tick at 30, 50, 60, 90
        // and 100. The period must not be 0 or the loop would not end; SetTimer gives at least 10.
        m_now = next->due;
        next->due += next->elapse;
        FireTimer(next->id); // may change m_timers
    }
    m_now = end;
}

} // namespace gdi
