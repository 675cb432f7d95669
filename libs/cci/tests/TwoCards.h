// Two cards of one reader on one thread: the second is connected, compared
// and used while the first is locked, through any reader back-end.
#pragma once

#include "cci/Card.h"
#include "cci/CardLock.h"

#include "iop/testing/DeadlockWatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace cci::testing {

inline void UseTwoCardsOfOneReader(const std::function<CCardHandle()>& connect,
                                   std::function<void()> onDeadlock = {})
{
    iop::testing::CDeadlockWatch watch("two cards of one reader on one thread", std::chrono::seconds(20),
                                       std::move(onDeadlock));
    CCardHandle first = connect();
    CCardHandle second = connect();
    EXPECT_TRUE(*first == *second);
    EXPECT_TRUE(*second == *first);

    CCardLock lock(first);
    CCardHandle third = connect();
    EXPECT_TRUE(*third == *first);
    EXPECT_EQ(third->Challenge(8).size(), 8u);
    EXPECT_TRUE(third->IsReady());
    EXPECT_TRUE(first->IsReady());
}

} // namespace cci::testing
