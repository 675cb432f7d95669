// Where the main window stands with the card of its reader: not connected,
// connected (the card opened, the PIN not yet verified) or logged in.
#pragma once

class CConnectionState {
public:
    enum class State { Disconnected, Connected, LoggedIn };
    enum class Event {
        Opened,   // the card of the reader was opened
        LoggedIn, // the PIN was verified on the opened card
        Closed,   // disconnected, failed, removed or personalised anew
    };

    // The state after `event` in `state`; an event that does not apply
    // (a login without an opened card, an open while open) changes nothing.
    static State Next(State state, Event event);

    void On(Event event) { m_state = Next(m_state, event); }
    State Current() const { return m_state; }
    bool IsConnected() const { return m_state != State::Disconnected; }
    bool IsLoggedIn() const { return m_state == State::LoggedIn; }

private:
    State m_state = State::Disconnected;
};
