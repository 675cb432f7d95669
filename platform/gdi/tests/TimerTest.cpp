/*
 * Runs SetTimer and KillTimer on a ManualClock that the fixture installs before a test and
 * replaces with the previous clock afterwards, so time passes when a test calls Advance. Record
 * collects the timer identifiers in g_ticks in firing order, and the tests compare that list or
 * ask the clock what is still running.
 */
#include "gdi/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace gdi;

std::vector<UINT_PTR> g_ticks;
void Record(HWND, UINT message, UINT_PTR id, DWORD)
{
    EXPECT_EQ(message, WM_TIMER);
    g_ticks.push_back(id);
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ticks.clear();
        previous = SetTimerClock(&clock);
    }
    void TearDown() override { SetTimerClock(previous); }
    ManualClock clock;
    TimerClock* previous = nullptr;
};

TEST_F(Timers, TicksFollowTheClockUntilKilled)
{
    UINT_PTR a = SetTimer(0, 0, 50, Record);
    UINT_PTR b = SetTimer(0, 0, 20, Record);
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);
    clock.Advance(60);
    // Within 60 ms b is due at 20, 40 and 60 and a at 50, hence b, b, a, b.
    EXPECT_EQ(g_ticks, (std::vector<UINT_PTR>{b, b, a, b}));
    EXPECT_TRUE(KillTimer(0, b));
    EXPECT_FALSE(KillTimer(0, b));
    g_ticks.clear();
    clock.Advance(50);
    EXPECT_EQ(g_ticks, (std::vector<UINT_PTR>{a}));
    KillTimer(0, a);
}

TEST_F(Timers, RearmingKeepsTheIdentifier)
{
    UINT_PTR id = SetTimer(0, 0, 50, Record);
    EXPECT_EQ(SetTimer(0, id, 100, Record), id);
    EXPECT_EQ(clock.Running(), 1u);
    EXPECT_EQ(clock.Interval(id), 100u);
    EXPECT_EQ(SetTimer(0, 0, 0, Record) , id + 1) << "a new identifier";
    EXPECT_EQ(clock.Interval(id + 1), 10u) << "periods below 10 ms are raised to 10";
    KillTimer(0, id);
    KillTimer(0, id + 1);
}

TEST_F(Timers, ARefusedTimerGivesZero)
{
    clock.RefuseNext();
    EXPECT_EQ(SetTimer(0, 0, 50, Record), 0u);
    EXPECT_EQ(clock.Running(), 0u);
}

} // namespace
