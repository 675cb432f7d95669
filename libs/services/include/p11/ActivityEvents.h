// The activity events: notify messages that tell the tray launcher while the
// middleware or a card is busy, and tell every top-level window of alerts.
//
// Senders and receivers register the window message kActivityMessageName;
// wParam carries an ActivityCode, lParam is 0. The tray launcher publishes its
// window handle in the first 4 bytes of the file mapping of the same name;
// a larger mapping carries the middleware's activity past it (ActivityBlock.h).
#pragma once

#include "win/types.h"

inline constexpr char kActivityMessageName[] = "VorlentEvents_DDF342F1-F246-486f-B2BE-04674726E218";

enum ActivityCode : UINT {
    acMiddlewareBusy = 0,
    acMiddlewareIdle = 1,
    acCardBusy = 2,
    acCardIdle = 3,
    acAlertEnter = 4,
    acAlertExit = 5,
    acAlertExitAll = 6,
    acRefresh = 7,
    acQuit = 18,
    // To a tray whose mapping carries the activity block: look at it (ActivityBlock.h).
    acMiddlewareLook = 20,
};

// While any scope of the process lives, the middleware is busy: the outermost
// scope sends acMiddlewareBusy to the tray launcher's window and, when it
// ends, acMiddlewareIdle. A tray whose mapping carries the activity block is
// told through the block instead: the outermost scope marks the process busy
// there and sends acMiddlewareLook only when the tray shows idle; its end
// sends nothing. Without the tray launcher's mapping a scope does nothing,
// also when it ends.
class CMiddlewareEvent {
public:
    CMiddlewareEvent();
    ~CMiddlewareEvent();
    CMiddlewareEvent(const CMiddlewareEvent&) = delete;
    CMiddlewareEvent& operator=(const CMiddlewareEvent&) = delete;

private:
    bool m_counted;
};

// The same for the card: acCardBusy and acCardIdle.
class CCardEvent {
public:
    CCardEvent();
    ~CCardEvent();
    CCardEvent(const CCardEvent&) = delete;
    CCardEvent& operator=(const CCardEvent&) = delete;

private:
    bool m_counted;
};

// Alerts go to every top-level window of the session; they are not counted.
class CAlertEvent {
public:
    virtual ~CAlertEvent() = default;

    void Enter() const;
    void Exit() const;
    void ExitAll() const;
};
