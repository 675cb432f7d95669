/*
 * Turns activity codes into a state of bits: one code of a pair raises a counter, the other lowers
 * it, and the bit holds while the count is above zero. The middleware bit has a second source, the
 * shared flag, and stays set while either holds.
 */
#include "systray/ActivityState.h"

namespace systray {

void CActivityState::Enter(int& counter, unsigned bit)
{
    ++counter;
    m_state |= bit;
}

void CActivityState::Leave(int& counter, unsigned bit)
{
    // A leave without an enter takes the count to -1; it is put back to 0, so the next enter
    // counts from 1.
    if (--counter <= 0) {
        counter = 0;
        m_state &= ~bit;
    }
}

ActivityEffect CActivityState::OnActivity(WPARAM code)
{
    switch (code) {
    case 0:
        Enter(m_middleware, kMiddlewareBusy);
        break;
    case 1:
        Leave(m_middleware, kMiddlewareBusy);
        // Leave may just have cleared the bit although the shared source is still busy.
        if (m_shared)
            m_state |= kMiddlewareBusy;
        break;
    case 2:
        Enter(m_card, kCardBusy);
        break;
    case 3:
        Leave(m_card, kCardBusy);
        break;
    case 4:
        Enter(m_alert, kAlertPending);
        break;
    case 5:
        Leave(m_alert, kAlertPending);
        break;
    case 6:
        m_middleware = m_card = m_alert = 0;
        m_shared = false;
        m_state = 0;
        break;
    case kCodeRefresh:
        return ActivityEffect::Refresh;
    case kCodeQuit:
        return ActivityEffect::Quit;
    default:
        return ActivityEffect::Ignored;
    }
    return ActivityEffect::StateChanged;
}

bool CActivityState::SetShared(bool busy)
{
    const unsigned before = m_state;
    m_shared = busy;
    if (busy || m_middleware > 0)
        m_state |= kMiddlewareBusy;
    else
        m_state &= ~kMiddlewareBusy;
    return m_state != before;
}

void CActivityState::ClearAlert()
{
    m_alert = 0;
    m_state &= ~kAlertPending;
}

} // namespace systray
