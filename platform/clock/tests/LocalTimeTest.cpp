/*
 * Checks that the local time follows the clock, holds still at a frozen moment and follows the
 * clock again after release.
 */
#include "win/localtime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(LocalTimeTest, FollowsTheClockUnlessFrozen)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    EXPECT_EQ(now.wYear, local.tm_year + 1900);
    EXPECT_LT(now.wMilliseconds, 1000);
    EXPECT_LE(now.wMonth, 12);

    // The day of the week comes before the day: 6 is Saturday, 5 the date.
    const SYSTEMTIME frozen{2006, 8, 6, 5, 10, 4, 5, 7};
    win::FreezeLocalTime(frozen);
    SYSTEMTIME read{};
    GetLocalTime(&read);
    EXPECT_EQ(read.wYear, 2006);
    EXPECT_EQ(read.wDay, 5);
    EXPECT_EQ(read.wMilliseconds, 7);
    win::ReleaseLocalTime();
    GetLocalTime(&read);
    EXPECT_NE(read.wYear, 2006);
}

} // namespace
