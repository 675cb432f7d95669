/*
 * Applies one event to the state: opening counts only when disconnected, login only when
 * connected, closing in every state.
 */
#include "ConnectionState.h"

CConnectionState::State CConnectionState::Next(State state, Event event)
{
    switch (event) {
    case Event::Opened:
        return state == State::Disconnected ? State::Connected : state;
    case Event::LoggedIn:
        return state == State::Connected ? State::LoggedIn : state;
    case Event::Closed:
        return State::Disconnected;
    }
    return state;
}
