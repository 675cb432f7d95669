// The main window's connection states: every event in every state.
#include <gtest/gtest.h>

#include "ConnectionState.h"

namespace {

using State = CConnectionState::State;
using Event = CConnectionState::Event;

// Three states times three events give the nine rows below. A new state or event needs its own
// rows, as nothing here detects a missing pair.
TEST(ConnectionState, EveryEventInEveryState)
{
    struct Case {
        State from;
        Event event;
        State to;
    };
    const Case cases[] = {
        {State::Disconnected, Event::Opened, State::Connected},
        {State::Connected, Event::Opened, State::Connected},
        {State::LoggedIn, Event::Opened, State::LoggedIn},
        // No login without an opened card.
        {State::Disconnected, Event::LoggedIn, State::Disconnected},
        {State::Connected, Event::LoggedIn, State::LoggedIn},
        {State::LoggedIn, Event::LoggedIn, State::LoggedIn},
        {State::Disconnected, Event::Closed, State::Disconnected},
        {State::Connected, Event::Closed, State::Disconnected},
        {State::LoggedIn, Event::Closed, State::Disconnected},
    };
    // EXPECT lets the loop go on after a wrong row, and the message names the pair by its enum
    // numbers.
    for (const Case& c : cases)
        EXPECT_EQ(CConnectionState::Next(c.from, c.event), c.to)
            << "from " << static_cast<int>(c.from) << " on " << static_cast<int>(c.event);
}

// One object walks through a whole connection, so each step depends on the one before.
TEST(ConnectionState, FlagsFollowTheState)
{
    CConnectionState state;
    EXPECT_FALSE(state.IsConnected());
    EXPECT_FALSE(state.IsLoggedIn());
    // A login without an opened card is dropped, not remembered: the Opened event that follows
    // gives connected but not logged in.
    state.On(Event::LoggedIn);
    EXPECT_FALSE(state.IsLoggedIn());
    state.On(Event::Opened);
    EXPECT_TRUE(state.IsConnected());
    EXPECT_FALSE(state.IsLoggedIn());
    state.On(Event::LoggedIn);
    EXPECT_TRUE(state.IsConnected());
    EXPECT_TRUE(state.IsLoggedIn());
    // Closing from the logged-in state clears both flags in one step.
    state.On(Event::Closed);
    EXPECT_FALSE(state.IsConnected());
    EXPECT_FALSE(state.IsLoggedIn());
}

} // namespace
