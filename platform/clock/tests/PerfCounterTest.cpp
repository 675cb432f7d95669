/*
 * Checks the counter's rate and direction on the real clock, then its frozen, advanced and
 * released states, which are process-wide and so must be released before the test ends.
 */
#include "win/perfcounter.h"

#include <gtest/gtest.h>

namespace {

LONGLONG Now()
{
    LARGE_INTEGER counter{};
    EXPECT_TRUE(QueryPerformanceCounter(&counter));
    return counter.QuadPart;
}

TEST(PerfCounterTest, CounterRunsForwardAtItsFrequency)
{
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    LONGLONG first = Now();
    EXPECT_GT(first, 0);
    // Equality is allowed because two reads may fall on the same tick.
    EXPECT_GE(Now(), first);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(PerfCounterTest, FrozenCounterMovesOnlyByHand)
{
    win::FreezePerformanceCounter(1000);
    EXPECT_EQ(Now(), 1000);
    EXPECT_EQ(Now(), 1000);
    win::AdvancePerformanceCounter(500);
    EXPECT_EQ(Now(), 1500);
    win::ReleasePerformanceCounter();
    EXPECT_GT(Now(), 1500);
}

} // namespace
