/*
 * Compares the access-condition text built for directories and card files with fixed strings. A
 * table drives both builders: the numbers of a row go in, and the text is checked on card kind 2
 * and then on two other kinds. Further tests remove the card, disconnect it or change the
 * interface style, and expect the short form or nothing. The card kind is read from the fixture's
 * card, so a test sets it before the call that depends on it.
 */
#include "FilePersoFixture.h"

namespace fileperso {
namespace {

using vrlZeph::AdminStyle;
using vrlZeph::UserStyle;

// A file row uses only a to d, and its e stays 0. In the directory rows both texts hold the same
// bytes, but the fourth byte of kind2 stands fifth in other.
struct AclCase {
    bool directory;
    std::int32_t a, b, c, d, e;
    const char* kind2;
    const char* other;
};

// Directory arguments: list, delete, change ACL, create, manage; file: read, write, rehabilitate, invalidate.
const AclCase kAclCases[] = {
    {true, 1, 2, 0, 2, 0, "01 00 00 22 00 00 00 00", "01 00 00 00 22 00 00 00"},
    {true, 7, 7, 7, 7, 7, "67 67 00 67 00 00 00 00", "67 67 00 00 67 00 00 00"},
    {true, 0, 0, 0, 0, 0, "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00"},
    {true, 6, 0, 4, 0, 2, "00 05 00 41 00 00 00 00", "00 05 00 00 41 00 00 00"},
    {false, 1, 4, 4, 4, 0, "01 1A 00 00 00 00 00 00", "00 01 F1 11 00 00 00"},
    {false, 4, 4, 4, 4, 0, "00 1B 00 00 00 00 00 00", "00 11 F1 11 00 00 00"},
    {false, 0, 4, 4, 4, 0, "00 1A 00 00 00 00 00 00", "00 F1 F1 11 00 00 00"},
    {false, 0, 2, 0, 0, 0, "00 00 00 02 00 00 00 00", "00 F4 F1 FF 01 00 00"},
    {false, 1, 4, 6, 6, 0, "01 1A 00 18 00 00 00 00", "00 01 F1 88 00 00 11"},
    {false, 1, 1, 6, 6, 0, "03 18 00 18 00 00 00 00", "00 00 F1 88 00 00 11"},
    // whoAnyone wins over the other flags; both keys give condition 8.
    {false, 3, 7, 2, 4, 0, "03 0A 00 13 00 00 00 00", "00 00 F1 41 00 00 10"},
};

QString Build(vrlZeph::Zeph& zeph, const AclCase& c)
{
    return c.directory ? vrlZeph::MakeDFACL(zeph, c.a, c.b, c.c, c.d, c.e)
                       : vrlZeph::MakeEFACL(zeph, c.a, c.b, c.c, c.d);
}

TEST_F(FilePersoFixture, AccessConditionsFollowTheCardKindOfEveryCall)
{
    // The kind changes on one editor object between calls, so a kind remembered from an earlier
    // call would fail here.
    for (const AclCase& c : kAclCases) {
        SCOPED_TRACE(testing::Message() << (c.directory ? "DF " : "EF ") << c.a << c.b << c.c << c.d << c.e);
        Kind(2);
        EXPECT_EQ(Spaced(Build(*zeph, c)), c.kind2);
        Kind(1);
        EXPECT_EQ(Spaced(Build(*zeph, c)), c.other);
        Kind(3); // any kind but 2 takes the short form
        EXPECT_EQ(Spaced(Build(*zeph, c)), c.other);
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(FilePersoFixture, AccessConditionsWithoutACardTakeTheShortForm)
{
    zeph->m_cciCard.reset();
    EXPECT_EQ(vrlZeph::MakeEFACL(*zeph, 1, 4, 4, 4), "0001F111000000");
    EXPECT_EQ(vrlZeph::MakeDFACL(*zeph, 1, 2, 0, 2, 0), "0100000022000000");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(FilePersoFixture, AnUnconnectedCardCountsAsNoCard)
{
    // Kind 2 is set first so that a kind still read from the disconnected card would show as the
    // long form, 011A000000000000.
    Kind(2);
    card->Disconnect();
    EXPECT_EQ(vrlZeph::MakeEFACL(*zeph, 1, 4, 4, 4), "0001F111000000");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(FilePersoFixture, UserStyleBuildsNothing)
{
    zeph->SetInterfaceStyle(UserStyle);
    card->calls.clear();
    EXPECT_EQ(vrlZeph::MakeDFACL(*zeph, 7, 7, 7, 7, 7), "");
    EXPECT_EQ(vrlZeph::MakeEFACL(*zeph, 1, 4, 4, 4), "");
    std::uint8_t b = 0x22;
    // With bit 0 set, 0x22 would become 0x23, so an unchanged byte proves that the style stopped
    // the call.
    vrlZeph::SetBit(*zeph, b, 0);
    EXPECT_EQ(b, 0x22);
    EXPECT_TRUE(card->calls.isEmpty()) << card->calls.join(",").toStdString();
}

TEST_F(FilePersoFixture, SetBitOrsOneBit)
{
    struct {
        std::uint8_t b, bit, result;
    } const cases[] = {{0x22, 5, 0x22}, {0x22, 0, 0x23}, {0x00, 7, 0x80}, {0xFF, 3, 0xFF}};
    for (const auto& c : cases) {
        std::uint8_t b = c.b;
        vrlZeph::SetBit(*zeph, b, c.bit);
        EXPECT_EQ(b, c.result) << int(c.b) << " bit " << int(c.bit);
    }
}

TEST(AccessConditionText, ValuesWithoutTheLowBitsAddNoDigits)
{
    // A 0 still writes its digits, such as F, but 8 has none of the three low bits and writes
    // nothing, which leaves 12 digits instead of 14. In 9 only the low bit counts, so it equals 1.
    EXPECT_EQ(vrlZeph::BuildEFACL(false, 8, 0, 0, 0), "00FF1FF00000");
    EXPECT_EQ(vrlZeph::BuildEFACL(false, 9, 0, 0, 0), vrlZeph::BuildEFACL(false, 1, 0, 0, 0));
}

} // namespace
} // namespace fileperso
