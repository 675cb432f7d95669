// vrlScMon: the card monitor's window, its message loop and the single instance.
#pragma once

#include "scmon/CardMonitor.h"

#include <functional>

namespace scmon {

// The exit codes.
enum ReturnCodes : int {
    rcNormal = 0,
    rcAnotherInstance = 2,
    rcNoMonitor = 3,
    rcMessageLoop = 5,
    rcNoDialog = 6,
};

inline constexpr UINT kWmWtsSessionChange = 0x02B1;

struct ScMonHooks {
    // The monitor's start, release and wait; the card I/O library's event
    // monitor and a real 500 ms wait when empty.
    MonitorOps ops;
    // Told of the window once it is set up, and of every message after its
    // handling (tests).
    std::function<void(HWND)> ready;
    std::function<void(const MSG&)> handled;
};

// Runs the program: the mutex, the optional "wtsapi32.dll", the monitor
// (its first start retried every 500 ms), the window and its loop.
int RunScMon(ScMonHooks hooks = {});

} // namespace scmon
