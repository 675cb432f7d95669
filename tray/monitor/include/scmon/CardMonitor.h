// The card monitor's logic: keeps the event monitor running while the session
// is attached, without a window of its own.
#pragma once

#include "win/window.h"

#include <functional>

namespace scmon {

inline constexpr const char* kMutexName =
    "VORLENT_SMART_CARD_MONITOR_MUTEX_482A1639-B7D5-4f73-9CBE-157649D3AFDE";
inline constexpr unsigned kRetryMs = 500;
inline constexpr DWORD kNotifyForThisSession = 0;

// Session-change codes.
inline constexpr WPARAM kConsoleConnect = 1, kConsoleDisconnect = 2, kRemoteConnect = 3,
                        kRemoteDisconnect = 4, kSessionLogon = 5, kSessionLogoff = 6;
inline constexpr WPARAM kActivityQuit = 18;

// The event monitor the program drives; start throws a scu::Exception when it cannot watch.
struct MonitorOps {
    std::function<void()> start;
    std::function<void()> release;
    std::function<void(unsigned ms)> wait;
};

// The session-notification functions of the optional library; null when absent.
using RegisterSessionNotification = BOOL (*)(HWND, DWORD);
using UnRegisterSessionNotification = BOOL (*)(HWND);

class CCardMonitor {
public:
    // Starts the monitor, waiting kRetryMs between failed starts, without limit.
    CCardMonitor(MonitorOps ops, RegisterSessionNotification registerFn,
                 UnRegisterSessionNotification unregisterFn);
    CCardMonitor(const CCardMonitor&) = delete;
    CCardMonitor& operator=(const CCardMonitor&) = delete;
    // Unregisters the window and releases the monitor.
    ~CCardMonitor();

    // Registers window for this session's changes when the library has the call.
    void Attach(HWND window);

    // A session change: connects and log-ons start, disconnects and log-offs
    // release, everything else does nothing.
    void OnSessionChange(WPARAM code);
    // A start that failed on a connect is tried again from here, every kRetryMs,
    // until it succeeds or a disconnect arrives.
    bool RetryPending() const { return m_retry; }
    void OnRetryTimer();

    // True for the quit code: the caller ends its loop and destroys this object.
    static bool IsQuit(WPARAM activityCode) { return activityCode == kActivityQuit; }

private:
    bool TryStart();

    MonitorOps m_ops;
    RegisterSessionNotification m_register;
    UnRegisterSessionNotification m_unregister;
    HWND m_window = nullptr;
    bool m_retry = false;
};

} // namespace scmon
