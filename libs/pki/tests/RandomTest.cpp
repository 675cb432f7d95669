/*
 * Tests the random byte generators and the conversions between byte strings, 32-bit numbers and
 * OpenSSL BIGNUMs. Byte strings are big-endian except where a reversed one is asked for, and
 * failures are expected as ccOperationFailed.
 */
#include "pki/Bignum.h"
#include "pki/Random.h"

#include "Support.h"

#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using scu::SecureBytes;

TEST(RandomTest, FillsBuffersOfTheAskedLength)
{
    EXPECT_EQ(pki::GenerateRandomBytes(0).size(), 0u);
    SecureBytes a = pki::GenerateRandomBytes(32);
    SecureBytes b = pki::GenerateRandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal draws of 32 random bytes are practically impossible.
    EXPECT_NE(a, b);
    unsigned char buffer[4] = {};
    pki::GenerateRandom(sizeof buffer, buffer);
    (void)pki::GenerateRandomByte();
}

TEST(RandomTest, NonZeroBytesHaveNoZero)
{
    EXPECT_TRUE(pki::GenerateNonZeroRandomBytes(0).empty());
    // Unfiltered, 2000 random bytes would hold about 8 zeros, so a missing filter would almost
    // surely show.
    SecureBytes bytes = pki::GenerateNonZeroRandomBytes(2000);
    ASSERT_EQ(bytes.size(), 2000u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 0);
}

void ExpectCause0(const std::function<void()>& operation)
{
    pki::testing::ExpectCause(pki::ccOperationFailed, operation);
}

TEST(ConversionTest, UInt32)
{
    EXPECT_EQ(pki::BytesToUInt32(SecureBytes{0x00, 0x01, 0x00, 0x01}), 65537u);
    EXPECT_EQ(pki::BytesToUInt32(SecureBytes{0x01, 0x00}), 256u);
    EXPECT_EQ(pki::BytesToUInt32(SecureBytes()), 0u);
    EXPECT_EQ(pki::UInt32ToBytes(65537), (SecureBytes{0x00, 0x01, 0x00, 0x01}));
    // Fewer than four bytes are accepted, even none, but five do not fit.
    ExpectCause0([] { pki::BytesToUInt32(SecureBytes(5, 1)); });
}

TEST(ConversionTest, Bignums)
{
    SecureBytes bytes{0x00, 0x12, 0x34};
    BIGNUM* number = pki::BytesToBignum(bytes);
    EXPECT_EQ(BN_get_word(number), 0x1234u);
    // The leading zero byte is not kept.
    EXPECT_EQ(pki::BignumToBytes(number), (SecureBytes{0x12, 0x34}));

    SecureBytes reversed{0x34, 0x12, 0x00};
    // Fills the BIGNUM passed in and returns it, so one BN_free is enough; the argument itself is
    // left reversed.
    EXPECT_EQ(pki::ReversedBytesToBignum(reversed, number), number);
    EXPECT_EQ(BN_get_word(number), 0x1234u);
    EXPECT_EQ(reversed, (SecureBytes{0x00, 0x12, 0x34}));

    SecureBytes out{0xFF};
    pki::CopyBignumToBytes(number, out);
    EXPECT_EQ(out, (SecureBytes{0x12, 0x34}));
    BN_free(number);

    ExpectCause0([] { pki::BignumToBytes(nullptr); });
    ExpectCause0([] {
        BIGNUM* zero = BN_new();
        try {
            pki::BignumToBytes(zero);
        } catch (...) {
            // Frees the number before the exception travels on to ExpectCause0.
            BN_free(zero);
            throw;
        }
    });
}

} // namespace
