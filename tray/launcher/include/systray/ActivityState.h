// The tray launcher's activity counters and the icon state they give.
#pragma once

#include "win/window.h"

namespace systray {

// State bits; the state (0 to 7) is the index of the icon and tooltip shown.
inline constexpr unsigned kMiddlewareBusy = 1, kCardBusy = 2, kAlertPending = 4;

// Activity codes of the activity message.
inline constexpr WPARAM kCodeRefresh = 7, kCodeQuit = 18;

enum class ActivityEffect {
    Ignored,      // nothing changed, nothing to do
    StateChanged, // the counters moved: show the state
    Refresh,      // add the icon again
    Quit,         // end the program
};

class CActivityState {
public:
    ActivityEffect OnActivity(WPARAM code);
    // The menu's "clear the alert state".
    void ClearAlert();
    // Whether the activity block shows the middleware busy: the middleware
    // bit is set while it does or the counter is above 0. Code 6 clears it.
    bool SetShared(bool busy);

    unsigned State() const { return m_state; }
    int Middleware() const { return m_middleware; }
    int Card() const { return m_card; }
    int Alert() const { return m_alert; }

private:
    void Enter(int& counter, unsigned bit);
    void Leave(int& counter, unsigned bit);

    int m_middleware = 0, m_card = 0, m_alert = 0;
    bool m_shared = false;
    unsigned m_state = 0;
};

} // namespace systray
