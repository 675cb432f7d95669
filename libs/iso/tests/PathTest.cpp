/*
 * Decodes DER Path values given as hex and encodes them again, checking the path bytes, the -1
 * that stands for an absent index or length, and the refusal of malformed input.
 */
#include "iso/Path.h"

#include "Hex.h"

#include "pki/Errors.h"

#include <gtest/gtest.h>

namespace {

using iso::CPath;
using iso::test::Hex;

TEST(PathTest, DecodesIndexAndLengthTogether)
{
    CPath plain(Hex("30 04 04 02 44 00"));
    EXPECT_EQ(plain.EfidOrPath(), Hex("44 00"));
    EXPECT_EQ(plain.Index(), -1);
    EXPECT_EQ(plain.Length(), -1);
    EXPECT_FALSE(plain.IsEmpty());
    EXPECT_EQ(plain.Encode(), Hex("30 04 04 02 44 00"));

    // The ten bytes (0A) are the path 04 02 44 00, the index 02 01 10 (16) and the length 80 01 20
    // (32) under its own context tag.
    CPath ranged(Hex("30 0A 04 02 44 00 02 01 10 80 01 20"));
    EXPECT_EQ(ranged.Index(), 16);
    EXPECT_EQ(ranged.Length(), 32);
    EXPECT_EQ(ranged.Encode(), Hex("30 0A 04 02 44 00 02 01 10 80 01 20"));

    // An index without a length is kept, but a Path is written with both or neither.
    CPath indexOnly(Hex("30 07 04 02 44 00 02 01 10"));
    EXPECT_EQ(indexOnly.Index(), 16);
    EXPECT_EQ(indexOnly.Length(), -1);
    EXPECT_EQ(indexOnly.Encode(), Hex("30 04 04 02 44 00"));

    CPath longPath(Hex("30 08 04 06 3F 00 50 15 44 00"));
    EXPECT_EQ(longPath.EfidOrPath(), Hex("3F 00 50 15 44 00"));
}

TEST(PathTest, BuildsAndRefusesMalformedPaths)
{
    CPath path;
    EXPECT_TRUE(path.IsEmpty());
    path.SetEfidOrPath(Hex("50 31"));
    EXPECT_EQ(path.Encode(), Hex("30 04 04 02 50 31"));

    CPath copy = path;
    copy.SetEfidOrPath(Hex("50 32"));
    EXPECT_EQ(path.EfidOrPath(), Hex("50 31"));

    // In turn: no path element, no outer SEQUENCE, six bytes announced where three follow, and
    // empty input.
    for (const char* bad : {"30 03 02 01 10", "04 02 44 00", "30 06 04 02 44", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CPath{Hex(bad)}, pki::Exception);
    }
}

} // namespace
