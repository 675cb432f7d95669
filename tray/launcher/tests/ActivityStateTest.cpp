#include "systray/ActivityState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using systray::ActivityEffect;
using systray::CActivityState;

unsigned After(const std::vector<WPARAM>& codes, CActivityState& state)
{
    for (auto code : codes)
        state.OnActivity(code);
    return state.State();
}

TEST(ActivityStateTest, CodeSequencesGiveTheState)
{
    struct Case {
        std::vector<WPARAM> codes;
        unsigned state;
        int middleware, card, alert;
    } cases[] = {
        {{0, 0, 1}, 1, 1, 0, 0},        // two processes busy, one done: still busy
        {{0, 0, 1, 1}, 0, 0, 0, 0},     // both done: idle
        {{1}, 0, 0, 0, 0},              // unmatched leave stays at 0
        {{0, 1, 1, 0}, 1, 1, 0, 0},     // the extra leave does not go below 0
        {{2, 4}, 6, 0, 1, 1},           // card and alert together
        {{0, 2, 4, 4, 6}, 0, 0, 0, 0},  // 6 clears everything
        {{4, 4, 5}, 4, 0, 0, 1},
        {{2, 3, 3}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CActivityState state;
        EXPECT_EQ(After(c.codes, state), c.state);
        EXPECT_EQ(state.Middleware(), c.middleware);
        EXPECT_EQ(state.Card(), c.card);
        EXPECT_EQ(state.Alert(), c.alert);
    }
}

TEST(ActivityStateTest, ClearAlertThenLeaveStaysAtZero)
{
    CActivityState state;
    After({0, 4, 4}, state);
    state.ClearAlert();
    EXPECT_EQ(state.State(), 1u);
    EXPECT_EQ(state.OnActivity(5), ActivityEffect::StateChanged);
    EXPECT_EQ(state.Alert(), 0);
    EXPECT_EQ(state.State(), 1u);
}

TEST(ActivityStateTest, RefreshQuitAndIgnoredCodes)
{
    CActivityState state;
    state.OnActivity(0);
    EXPECT_EQ(state.OnActivity(7), ActivityEffect::Refresh);
    EXPECT_EQ(state.OnActivity(18), ActivityEffect::Quit);
    for (WPARAM code : {8u, 9u, 12u, 17u, 19u, 0x8014u, 0xFFFFFFFFu})
        EXPECT_EQ(state.OnActivity(code), ActivityEffect::Ignored) << code;
    EXPECT_EQ(state.State(), 1u);
    EXPECT_EQ(state.Middleware(), 1);
}

// The activity block's busy and the counted codes of senders without it add
// up: the middleware bit stays while either says busy; code 6 clears both.
TEST(ActivityStateTest, TheBlocksBusyAndTheCountedCodesAddUp)
{
    struct Step {
        int code;    // -1: the block shows busy, -2: the block shows idle
        unsigned state;
    };
    const std::vector<std::vector<Step>> cases = {
        {{-1, 1}, {0, 1}, {-2, 1}, {1, 0}},        // a counted sender outlasts the block's busy time
        {{0, 1}, {-1, 1}, {1, 1}, {1, 1}, {-2, 0}}, // the block's busy time outlasts the codes
        {{-1, 1}, {4, 5}, {6, 0}, {1, 0}},          // 6 clears the block's busy too
        {{-2, 0}, {-1, 1}, {-1, 1}, {-2, 0}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        CActivityState state;
        for (const auto& step : cases[n]) {
            if (step.code < 0)
                state.SetShared(step.code == -1);
            else
                state.OnActivity(static_cast<WPARAM>(step.code));
            EXPECT_EQ(state.State(), step.state) << "case " << n << ", step " << step.code;
        }
    }
    CActivityState state;
    EXPECT_TRUE(state.SetShared(true));
    EXPECT_FALSE(state.SetShared(true)) << "no change, nothing to show";
    EXPECT_TRUE(state.SetShared(false));
}

} // namespace
