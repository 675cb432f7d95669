/*
 * Checks a timer object that ticks through a replaceable clock, here one the tests advance by
 * hand. Enabling arms the clock and enters the object in a registry under its timer identifier;
 * disabling or releasing the object undoes both. ArmCount and Running on the clock and Count on
 * the registry show whether the two stay in step. The clock must be set before a timer is enabled,
 * which SetUp does.
 */
#include "vrlCB/Timer.h"

#include "gdi/window.h"

#include <gtest/gtest.h>

namespace {

using vrlCB::objTimer;
namespace modTimer = vrlCB::modTimer;

class Timer : public ::testing::Test {
protected:
    void SetUp() override { previous = gdi::SetTimerClock(&clock); }
    void TearDown() override { gdi::SetTimerClock(previous); }
    gdi::ManualClock clock;
    gdi::TimerClock* previous = nullptr;
};

TEST_F(Timer, EnablingStartsOneTimerAndRegistersIt)
{
    auto timer = objTimer::Create();
    int ticks = 0;
    QObject::connect(timer.get(), &objTimer::Timer, [&] { ++ticks; });
    EXPECT_EQ(timer->Interval(), 1);
    timer->SetInterval(50);
    EXPECT_EQ(clock.ArmCount(), 0) << "a stopped timer only stores the interval";
    timer->SetEnabled(true);
    timer->SetEnabled(true);
    EXPECT_EQ(clock.ArmCount(), 1);
    EXPECT_EQ(clock.Running(), 1u);
    EXPECT_EQ(modTimer::Registry().Count(), 1);
    // The registry holds the object's address as an integer, found by the timer identifier.
    EXPECT_EQ(modTimer::Registry().ItemByKey(timer->TimerId()), reinterpret_cast<std::intptr_t>(timer.get()));
    // 120 ms at an interval of 50 give ticks at 50 and 100.
    clock.Advance(120);
    EXPECT_EQ(ticks, 2);

    std::int32_t id = timer->TimerId();
    timer->SetInterval(50);
    EXPECT_EQ(clock.ArmCount(), 1) << "the same interval does not re-arm";
    // A new interval on a running timer arms it again under the same identifier, so the registry
    // entry stays valid.
    timer->SetInterval(200);
    EXPECT_EQ(clock.ArmCount(), 2);
    EXPECT_EQ(timer->TimerId(), id);
    EXPECT_EQ(clock.Interval(id), 200u);

    timer->SetEnabled(false);
    timer->SetEnabled(false);
    EXPECT_EQ(clock.Running(), 0u);
    EXPECT_EQ(modTimer::Registry().Count(), 0);
    EXPECT_EQ(timer->TimerId(), id) << "the identifier is kept";
}

// When the clock refuses, Enabled stays false and nothing is registered, so the next attempt
// begins afresh.
TEST_F(Timer, ARefusedTimerStaysStopped)
{
    auto timer = objTimer::Create();
    clock.RefuseNext();
    timer->SetEnabled(true);
    EXPECT_FALSE(timer->Enabled());
    EXPECT_EQ(modTimer::Registry().Count(), 0);
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Enabled()) << "a later try starts it";
}

TEST_F(Timer, ReleasingItselfInsideTimerDoesNoHarm)
{
    auto timer = objTimer::Create();
    int ticks = 0;
    // The handler captures the pointer by reference and drops the last reference during the tick,
    // so the timer must not rely on its own members after the signal unless something else keeps
    // it alive.
    QObject::connect(timer.get(), &objTimer::Timer, [&] {
        ++ticks;
        timer.reset(); // the last reference
    });
    timer->SetInterval(50);
    timer->SetEnabled(true);
    // Time for ten ticks, of which only the first may arrive.
    clock.Advance(500);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(clock.Running(), 0u);
    EXPECT_EQ(modTimer::Registry().Count(), 0);
}

// No SetEnabled(false) here: leaving the inner scope has to stop the clock and remove the registry
// entry, or a later tick would find a dangling address.
TEST_F(Timer, ReleasingARunningTimerStopsIt)
{
    {
        auto timer = objTimer::Create();
        timer->SetEnabled(true);
        EXPECT_EQ(clock.Running(), 1u);
    }
    EXPECT_EQ(clock.Running(), 0u);
    EXPECT_EQ(modTimer::Registry().Count(), 0);
}

} // namespace
