/*
 * Tests that a handle stands for one card object: registering it again gives the same number,
 * another connection to the same reader gets its own, and a released number finds nothing.
 */
#include "iop/CardHandles.h"

#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

namespace {

TEST(CardHandles, OneHandlePerCardUntilReleased) {
    auto card = iop::testing::ConnectFileSystemCard();
    auto other = iop::CIOP::Connect(iop::testing::kReader);
    const iop::CardHandle handle = iop::RegisterCardHandle(card.get());
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(iop::RegisterCardHandle(card.get()), handle);
    const iop::CardHandle second = iop::RegisterCardHandle(other.get());
    EXPECT_NE(second, handle);
    EXPECT_EQ(iop::CardFromHandle(handle), card.get());
    EXPECT_EQ(iop::CardFromHandle(second), other.get());

    iop::ReleaseCardHandle(handle);
    EXPECT_EQ(iop::CardFromHandle(handle), nullptr);
    EXPECT_NE(iop::RegisterCardHandle(card.get()), handle);  // numbers are not reused
    // Releasing zero or an unknown number must do no harm.
    iop::ReleaseCardHandle(0);
    iop::ReleaseCardHandle(0x7FFFFFFF);
    EXPECT_EQ(iop::CardFromHandle(0), nullptr);
    EXPECT_EQ(iop::RegisterCardHandle(nullptr), 0u);
}

} // namespace
