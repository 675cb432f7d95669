/*
 * Checks the sizes the editor works out for the files it creates on a card, from the profile's
 * text fields, its options and what the card asks for. The size tests set fields on the fixture's
 * zeph and card, call the free size functions and compare the results with worked values. The
 * errors recorded in trapped tell a plain 0 from a 0 that came with an error. The last two tests
 * take the number reader and the rounding alone, without the fixture.
 */
#include "FilePersoFixture.h"

namespace fileperso {
namespace {

using vrlZeph::Card_Space;
using vrlZeph::Signing_Speed;

struct SizeCase {
    const char* numIds;
    const char* numIds2048;
    // rsaNeed alone is enough for a public key file; keyGenNeed counts only together with a keyGen
    // other than 0.
    bool supports2048, rsaNeed, keyGenNeed;
    std::int16_t keyGen;
    // Card_Space leaves room for a single public key: three 1024-bit keys then take 332 bytes
    // instead of 992. Private key sizes do not depend on it.
    std::int32_t favor;
    // The 2048 sizes stay 0 when the card has no 2048 support, even with five such keys in the
    // profile.
    std::int32_t master, private1024, public1024, private2048, public2048;
};

// A 2048-bit key takes the room of two 1024-bit ones, so the counts "2" and "1" both give 688
// private and 664 public bytes.
const SizeCase kSizeCases[] = {
    {"1", "0", false, true, false, 0, Signing_Speed, 80, 348, 332, 0, 0},
    {"1", "0", false, true, false, 0, Card_Space, 80, 348, 332, 0, 0},
    {"0", "0", false, true, true, 1, Signing_Speed, 76, 0, 0, 0, 0},
    {"0", "0", true, true, true, 1, Signing_Speed, 152, 0, 0, 0, 0},
    {"2", "1", true, true, false, 0, Signing_Speed, 156, 688, 664, 688, 664},
    {"3", "0", false, true, false, 0, Signing_Speed, 80, 1032, 992, 0, 0},
    {"3", "0", false, true, false, 0, Card_Space, 80, 1032, 332, 0, 0},
    {"3", "2", true, true, false, 0, Card_Space, 156, 1032, 332, 1372, 664},
    {"1", "0", false, false, true, 0, Signing_Speed, 80, 348, 0, 0, 0},
    {"1", "0", false, false, true, 1, Signing_Speed, 80, 348, 332, 0, 0},
    {"1", "1", true, false, true, 1, Signing_Speed, 156, 348, 332, 688, 664},
    {"1", "0", false, false, false, 1, Signing_Speed, 80, 348, 0, 0, 0},
    {"1", "5", false, true, true, 1, Signing_Speed, 80, 348, 332, 0, 0},
    {"2 keys", "", false, true, false, 0, Signing_Speed, 80, 688, 664, 0, 0},
    {"", "", true, true, false, 0, Signing_Speed, 152, 0, 0, 0, 0},
    {"  +4", "x1", true, true, false, 0, Signing_Speed, 152, 1372, 1324, 0, 0},
    {"15", "15", true, true, false, 0, Signing_Speed, 156, 5136, 4952, 10264, 9904},
};

TEST_F(FilePersoFixture, FileSizesFromTheProfileAndTheCard)
{
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.numIds << "\" \"" << c.numIds2048 << "\" 2048 " << c.supports2048
                                        << " rsa " << c.rsaNeed << " gen " << c.keyGenNeed << " keygen " << c.keyGen
                                        << " favor " << c.favor);
        zeph->m_NumIDs = c.numIds;
        zeph->m_NumIDs_2048 = c.numIds2048;
        zeph->m_bSupports2048 = c.supports2048;
        card->iop->rsaCryptoPublKeyNeeded = c.rsaNeed;
        card->iop->rsaKeyGenPublKeyNeeded = c.keyGenNeed;
        zeph->m_KeyGen = c.keyGen;
        zeph->m_FavorSpeed = c.favor;
        EXPECT_EQ(vrlZeph::GetMasterFileSize(*zeph), c.master);
        EXPECT_EQ(vrlZeph::GetPrivateKeyFileSize(*zeph, 0), c.private1024);
        EXPECT_EQ(vrlZeph::GetPublicKeyFileSize(*zeph, 0), c.public1024);
        EXPECT_EQ(vrlZeph::GetPrivateKeyFileSize(*zeph, 1), c.private2048);
        // An index other than 0 selects the 2048-bit file, so 7 must answer as 1 does.
        EXPECT_EQ(vrlZeph::GetPublicKeyFileSize(*zeph, 7), c.public2048);
    }
    // Odd counts such as "2 keys", "x1" or an empty text are read without raising an error.
    EXPECT_TRUE(trapped.empty());
}

TEST_F(FilePersoFixture, NoKeysAskNothingOfTheCard)
{
    zeph->m_NumIDs = "0";
    zeph->m_bSupports2048 = false;
    // With a count of 0 the answer must come before the card object is used, since there is none
    // now.
    zeph->m_cciCard.reset();
    EXPECT_EQ(vrlZeph::GetPublicKeyFileSize(*zeph, 0), 0);
    EXPECT_EQ(vrlZeph::GetPublicKeyFileSize(*zeph, 1), 0);
    EXPECT_TRUE(trapped.empty());
    // Without a card nothing needs a public key file.
    zeph->m_NumIDs = "1";
    EXPECT_EQ(vrlZeph::GetPublicKeyFileSize(*zeph, 0), 0);
    EXPECT_TRUE(trapped.empty());
}

TEST_F(FilePersoFixture, SymbolTableSizesReadTheWholeSpaceText)
{
    // Unlike the key counts, the space text must be a number as a whole: "1x" raises error 13
    // (type mismatch) and gives 0. A trap of 0 means no error.
    struct {
        const char* space;
        std::int32_t size;
        long trap;
    } const cases[] = {{"1", 80, 0},    {"3", 84, 0},    {"0", 80, 0},   {" 300 ", 380, 0},
                       {"2.5", 84, 0},  {"abc", 0, 13},  {"1x", 0, 13},  {"", 0, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        trapped.clear();
        zeph->m_PriSpace = c.space;
        // The public table keeps a valid text, so a bad private text must leave its 180 unchanged
        // and add no second error.
        zeph->m_PubSpace = "100";
        EXPECT_EQ(vrlZeph::GetStringTableSize(*zeph, 0), c.size);
        EXPECT_EQ(vrlZeph::GetStringTableSize(*zeph, 1), 180);
        EXPECT_EQ(trapped, c.trap ? std::vector<long>{c.trap} : std::vector<long>{});
    }
}

TEST_F(FilePersoFixture, UserStyleSizesAreZero)
{
    // The settings below would give sizes above 0 in the other tests, so the zeros come from the
    // style alone.
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    zeph->m_NumIDs = zeph->m_NumIDs_2048 = "3";
    zeph->m_PriSpace = zeph->m_PubSpace = "100";
    zeph->m_bSupports2048 = true;
    card->iop->rsaCryptoPublKeyNeeded = true;
    for (std::int32_t index : {0, 1}) {
        EXPECT_EQ(vrlZeph::GetPrivateKeyFileSize(*zeph, index), 0);
        EXPECT_EQ(vrlZeph::GetPublicKeyFileSize(*zeph, index), 0);
        EXPECT_EQ(vrlZeph::GetStringTableSize(*zeph, index), 0);
    }
    EXPECT_EQ(vrlZeph::GetMasterFileSize(*zeph), 0);
}

TEST(NumberReaders, CountsTakeTheLeadingDecimalNumber)
{
    struct {
        const char* text;
        std::int32_t count;
    } const cases[] = {{"2", 2},  {"2 abc", 2}, {"", 0},    {"abc", 0}, {"-3", -3},
                       {" 7", 7}, {"+5", 5},    {"&H10", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(vrlZeph::CountOf(c.text), c.count) << c.text;
    }
}

TEST(NumberReaders, RoundUpToTheNextMultipleOfFour)
{
    // A multiple of four other than 0 still moves up, 76 to 80, while 0 stays 0.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0}, {1, 4}, {75, 76}, {76, 80}, {78, 80}, {687, 688}};
    for (auto [value, rounded] : cases) {
        EXPECT_EQ(vrlZeph::RoundUp4(value), rounded) << value;
    }
}

} // namespace
} // namespace fileperso
