/*
 * Checks the conversions between bytes and text, bytes and hex digits, and bits and bytes, mostly
 * at their edges: zero bytes, empty input, odd digit counts and wrapping.
 */
#include "scu/Strings.h"

#include <gtest/gtest.h>

namespace {

scu::Blob Bytes(std::initializer_list<unsigned char> b) { return scu::Blob(b); }

TEST(StringsTest, TextAndBytesKeepZeroBytes)
{
    const scu::Blob aob = Bytes({0x41, 0x00, 0x42});
    EXPECT_EQ(scu::AsString(aob).size(), 3u);
    EXPECT_EQ(scu::AsBlob(scu::AsString(aob)), aob);
    // Stringize ends at the first zero byte, where AsString keeps all three.
    EXPECT_EQ(scu::Stringize(aob), "A");
    EXPECT_EQ(scu::Stringize(scu::Blob()), "");
    EXPECT_EQ(scu::Stringize(Bytes({0x41, 0x42})), "AB");
}

TEST(StringsTest, HexText)
{
    EXPECT_EQ(scu::AsHexString(Bytes({0x0A, 0xFF})), "0AFF");
    EXPECT_EQ(scu::AsHexString(scu::Blob()), "");
    // An odd count is filled with a zero in front: "ABC" reads as 0ABC.
    EXPECT_EQ(scu::BlobFromHexString("ABC"), Bytes({0x0A, 0xBC}));
    EXPECT_EQ(scu::BlobFromHexString("0a1B"), Bytes({0x0A, 0x1B}));
    EXPECT_EQ(scu::BlobFromHexString("F"), Bytes({0x0F}));
    EXPECT_TRUE(scu::BlobFromHexString("").empty());
}

TEST(StringsTest, BitLengths)
{
    EXPECT_EQ(scu::LengthFromBits(0), 0u);
    EXPECT_EQ(scu::LengthFromBits(1), 1u);
    EXPECT_EQ(scu::LengthFromBits(8), 1u);
    EXPECT_EQ(scu::LengthFromBits(9), 2u);
    EXPECT_EQ(scu::LengthInBits(3), 24u);
    // 0x20000000 * 8 is 2^32, which wraps to 0 in 32 bits.
    EXPECT_EQ(scu::LengthInBits(0x20000000u), 0u);
}

} // namespace
