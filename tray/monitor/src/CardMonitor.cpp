/*
 * Turns failed starts into retries: the constructor blocks until the first start succeeds, while a
 * later failure only sets m_retry, which the caller's timer works off through OnRetryTimer.
 */
#include "scmon/CardMonitor.h"

#include "scu/Exception.h"

namespace scmon {

CCardMonitor::CCardMonitor(MonitorOps ops, RegisterSessionNotification registerFn,
                           UnRegisterSessionNotification unregisterFn)
    : m_ops(std::move(ops)), m_register(registerFn), m_unregister(unregisterFn)
{
    while (!TryStart())
        m_ops.wait(kRetryMs);
}

CCardMonitor::~CCardMonitor()
{
    if (m_window && m_unregister)
        m_unregister(m_window);
    m_register = nullptr;
    m_unregister = nullptr;
    m_ops.release();
}

// Only scu::Exception counts as a failure to retry; other exceptions pass through to the caller.
bool CCardMonitor::TryStart()
{
    try {
        m_ops.start();
        return true;
    } catch (const scu::Exception&) {
        return false;
    }
}

void CCardMonitor::Attach(HWND window)
{
    if (m_register && m_register(window, kNotifyForThisSession))
        m_window = window;
}

void CCardMonitor::OnSessionChange(WPARAM code)
{
    switch (code) {
    case kConsoleConnect:
    case kRemoteConnect:
    case kSessionLogon:
        m_retry = !TryStart();
        break;
    case kConsoleDisconnect:
    case kRemoteDisconnect:
    case kSessionLogoff:
        // Cleared so that a pending retry cannot start the monitor again after the disconnect.
        m_retry = false;
        m_ops.release();
        break;
    default:
        break;
    }
}

void CCardMonitor::OnRetryTimer()
{
    if (m_retry)
        m_retry = !TryStart();
}

} // namespace scmon
