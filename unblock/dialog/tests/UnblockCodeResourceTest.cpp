// The alphabet and look-alikes from the resource texts 10011 and 10013 (the
// fixture files of tests/CMakeLists.txt).
#include "unblock/UnblockCode.h"

#include <gtest/gtest.h>

namespace unblock {
namespace {

TEST(UnblockCodeShortAlphabetTest, ThirtyOneCharactersAreIgnoredTheLookAlikesServe)
{
    const CUnblockCode code;
    EXPECT_EQ(code.Alphabet(), "0123456789ACDEFGHJKLMNPQRTUVWXYZ");
    EXPECT_EQ(code.LookAlikes(), "ILOQ");
    EXPECT_EQ(code.Replacements(), "1100");
    CUnblockCode read;
    ASSERT_TRUE(read.FromAlphanumericText("HQLQQQQQQQQQQQ33")); // H010000000000033
    BYTE bytes[8];
    read.GetBytes(bytes);
    // H is at index 16 of the alphabet, 10000 in five bits, so it sets the top bit of the first
    // byte.
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[7], 0x01);
}

TEST(UnblockCodeOwnAlphabetTest, ThirtyTwoCharactersServe)
{
    const CUnblockCode code;
    EXPECT_EQ(code.Alphabet(), "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    EXPECT_EQ(code.LookAlikes(), "BIOS"); // no text 10013
    const BYTE zero[8] = {};
    // A has index 0 in this alphabet, and the check bits of a zero value are zero too, so every
    // symbol is A.
    EXPECT_EQ(CUnblockCode(zero).ToAlphanumericText(), "AAAAAAAAAAAAAAAA");
    CUnblockCode read;
    EXPECT_TRUE(read.FromAlphanumericText("AAAAAAAAAAAAAAAA"));
}

} // namespace
} // namespace unblock
