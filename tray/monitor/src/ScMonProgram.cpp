/*
 * Runs the card monitor as a single instance: it takes the mutex, looks up the session calls,
 * starts the monitor and attaches it to a window before the loop begins. The loop empties the
 * message queue first and then sleeps in poll on the window and the end signals. The monitor is
 * declared after Handles and so is destroyed before it, while the window it unregisters and the
 * library it calls still exist.
 */
#include "scmon/ScMonProgram.h"

#include "iop/EventMonitor.h"
#include "p11/ActivityEvents.h"

#include "scu/EndSignals.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"
#include "win/named.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <thread>

namespace scmon {
namespace {

MonitorOps EventMonitorOps()
{
    return {[] { iop::CEventMonitor::StartEventMonitorWithSharedMarkerUpdate(); },
            [] { iop::CEventMonitor::Release(); },
            [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

struct Handles {
    HANDLE mutex = nullptr;
    HMODULE wtsapi = nullptr;
    HWND dialog = nullptr;
    ~Handles()
    {
        if (dialog)
            DestroyWindow(dialog);
        if (wtsapi)
            FreeLibrary(wtsapi);
        if (mutex)
            CloseHandle(mutex);
    }
};

} // namespace

int RunScMon(ScMonHooks hooks)
{
    // SIGINT, SIGTERM and SIGHUP end the program as the quit code does (one
    // that comes before the loop runs is taken when it starts).
    scu::CEndSignals endSignals;
    Handles handles;
    handles.mutex = CreateMutexA(nullptr, TRUE, kMutexName);
    // For a mutex that already exists a valid handle comes back as well, so only the last error
    // tells the instances apart; it must be read before another call changes it.
    if (handles.mutex && GetLastError() == ERROR_ALREADY_EXISTS)
        return rcAnotherInstance;

    // Without the library (or its calls) the program runs without session notifications.
    RegisterSessionNotification registerFn = nullptr;
    UnRegisterSessionNotification unregisterFn = nullptr;
    handles.wtsapi = LoadLibraryA("wtsapi32.dll");
    if (handles.wtsapi) {
        registerFn = reinterpret_cast<RegisterSessionNotification>(
            GetProcAddress(handles.wtsapi, "WTSRegisterSessionNotification"));
        unregisterFn = reinterpret_cast<UnRegisterSessionNotification>(
            GetProcAddress(handles.wtsapi, "WTSUnRegisterSessionNotification"));
    }
    std::unique_ptr<CCardMonitor> monitor;
    try {
        // The hooks are taken as a whole or not at all: without a start, a given release or wait
        // is ignored too.
        monitor = std::make_unique<CCardMonitor>(hooks.ops.start ? hooks.ops : EventMonitorOps(), registerFn,
                                                 unregisterFn);
    } catch (const std::exception&) {
        return rcNoMonitor;
    }

    handles.dialog = win::CreateTopLevelWindow();
    const int fd = win::WindowDescriptor(handles.dialog);
    if (!handles.dialog || fd < 0)
        return rcNoDialog;
    monitor->Attach(handles.dialog);
    if (hooks.ready)
        hooks.ready(handles.dialog);

    const UINT activity = RegisterWindowMessageA(kActivityMessageName);
    for (;;) {
        if (!endSignals.Take().empty()) {
            monitor.reset();
            return rcNormal;
        }
        MSG msg;
        if (!PeekMessageA(&msg, handles.dialog, 0, 0, PM_REMOVE)) {
            // A start that failed on a connect is tried again every 500 ms.
            pollfd wait[] = {{fd, POLLIN, 0}, {endSignals.Descriptor(), POLLIN, 0}};
            // With no retry pending the wait has no limit, so a result of 0 can only mean that a
            // retry is due. An interrupted poll goes round the loop, where the end signals are
            // looked at first.
            int ready = poll(wait, 2, monitor->RetryPending() ? static_cast<int>(kRetryMs) : -1);
            if (ready < 0 && errno != EINTR)
                return rcMessageLoop;
            if (ready == 0)
                monitor->OnRetryTimer();
            continue;
        }
        bool quit = false;
        if (msg.message == kWmWtsSessionChange)
            monitor->OnSessionChange(msg.wParam);
        else if (activity && msg.message == activity)
            quit = CCardMonitor::IsQuit(msg.wParam);
        if (quit)
            monitor.reset();  // unregisters and releases the monitor
        if (hooks.handled)
            hooks.handled(msg);
        if (quit)
            return rcNormal;
    }
}

} // namespace scmon
