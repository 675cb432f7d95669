// The install parameter blocks, the instance sizes, the load-file versions and
// the two settings a Java-card personalisation reads.
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/cRegistry.h"

#include "ax/Error.h"
#include "axtesting/ErrorOf.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vrlZeph::javaperso;
using vrlZeph::ProfileRecord;

// Checks the functions that turn a profile into install parameters and memory sizes, byte for byte
// and number for number, without a card. Profile fields are text, so the cases also fix how text
// is rounded, what no number reads as, and which values raise error 6 because they do not fit. The
// size of the Pin Manager instance is worked out from its finished block, that of the PKI instance
// from the profile itself. The last tests read versions from load-file bytes and write settings
// through cRegistry before reading them back.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// The base for the Pin Manager tests. Its values give the first four block bytes 08 00 05 0A: PIN
// length 8, history 0, 5 PIN attempts and 10 unblock attempts.
ProfileRecord PinProfile()
{
    ProfileRecord p;
    p.m_MaxPIN = "8";
    p.m_MaxPINUnblock = "8";
    p.m_HistoryPIN = "0";
    p.m_HistoryPINUnblock = "0";
    p.m_PINAttempts = "5";
    p.m_UnblockAttempts = "10";
    return p;
}

using axtest::ErrorOf;

// Up to version 101 the block is 12 bytes: four numbers, then the eight characters of the PIN in
// ASCII. Version 102 adds byte 12 for the offline rule, and 103 adds a closing 04.
TEST(PinManagerBlock, LengthFollowsTheVersionAndTheOfflineRules)
{
    struct Case {
        std::int16_t version;
        // Byte 12 combines the two flags: allowed without restriction gives FF, allowed and
        // restricted gives the number of times, and not allowed gives 00 whatever the restriction
        // says.
        std::int16_t allow, restrict;
        const char* times;
        const char* expected;
    } cases[] = {
        {101, 0, 0, "3", "08 00 05 0A 3930383137323633"},
        {102, 0, 0, "3", "08 00 05 0A 3930383137323633 00"},
        {103, 0, 1, "3", "08 00 05 0A 3930383137323633 00 04"},
        {103, 1, 0, "3", "08 00 05 0A 3930383137323633 FF 04"},
        {103, 1, 1, "3", "08 00 05 0A 3930383137323633 03 04"},
        {110, 1, 1, "0", "08 00 05 0A 3930383137323633 00 04"},
        // Only exactly 1 counts as set.
        {103, 2, 1, "3", "08 00 05 0A 3930383137323633 00 04"},
    };
    for (const Case& c : cases) {
        ProfileRecord p = PinProfile();
        p.m_AllowOffline = c.allow;
        p.m_RestrictOffline = c.restrict;
        p.m_RestrictOfflineTimes = c.times;
        // Both sides are compared as spaced hex text, so a failure shows the differing byte
        // readably.
        EXPECT_EQ(PinManagerBlock(p, "90817263", c.version).toHex(' '),
                  QByteArray::fromHex(QByteArray(c.expected).replace(' ', "")).toHex(' '))
            << c.version << " " << c.allow << c.restrict;
    }
}

// One block serves both PINs, so it must hold the larger need: lengths 8 and 12 give byte 0 = 12,
// and histories 0 and 3 give byte 1 = 3, whichever PIN they belong to.
TEST(PinManagerBlock, TakesTheLargerOfEachPair)
{
    struct Case {
        const char *maxPin, *maxUnblock, *history, *historyUnblock;
        int byte0, byte1;
    } cases[] = {
        {"8", "12", "0", "3", 12, 3},
        {"12", "8", "5", "2", 12, 5},
        {"8", "8", "4", "4", 8, 4},
        {"7.5", "", "", "x", 8, 0}, // rounded; no number reads 0
    };
    for (const Case& c : cases) {
        ProfileRecord p = PinProfile();
        p.m_MaxPIN = c.maxPin;
        p.m_MaxPINUnblock = c.maxUnblock;
        p.m_HistoryPIN = c.history;
        p.m_HistoryPINUnblock = c.historyUnblock;
        const QByteArray block = PinManagerBlock(p, "90817263", 103);
        // QByteArray holds plain char, which may be signed; the cast keeps the comparison right
        // for bytes above 127.
        EXPECT_EQ(static_cast<std::uint8_t>(block[0]), c.byte0) << c.maxPin << "/" << c.maxUnblock;
        EXPECT_EQ(static_cast<std::uint8_t>(block[1]), c.byte1) << c.history << "/" << c.historyUnblock;
    }
}

TEST(PinManagerSize, AddsTheVersionsParts)
{
    // Bytes 0 and 1 = 8 and 0: 328 + 284, then the version's parts.
    EXPECT_EQ(PinManagerSize(Hex("0800050A393038313732363300"), 102, false), 612 + 20);
    // A byte 12 of 00 adds 20 and version 103 adds 900: 612 + 20 + 900 = 1532. The FF in the next
    // case adds 80 in place of the 20.
    EXPECT_EQ(PinManagerSize(Hex("0800050A39303831373236330004"), 103, false), 1532);
    EXPECT_EQ(PinManagerSize(Hex("0800050A3930383137323633FF04"), 103, false), 612 + 80 + 900);
    EXPECT_EQ(PinManagerSize(Hex("0800050A3930383137323633"), 101, false), 612);
    // 2 x 161 = 322, and with 328 that is 650. For length 8 and history 0 the bracket is 134 + 8 =
    // 142, which gives the 284 used above.
    EXPECT_EQ(PinManagerSize(Hex("0C03050A3930383137323633"), 101, false), 328 + 2 * (134 + 12 + 15));
    // The same block gives 1532 with the last argument false; with true the answer is -1, whatever
    // the block holds.
    EXPECT_EQ(PinManagerSize(Hex("0800050A39303831373236330004"), 103, true), -1);
}

// The spaces take two bytes each, high byte first: 3 becomes 0003 and 1000 becomes 03e8. The
// 1024-bit count is byte 15 and the 2048-bit count byte 16.
TEST(PkiBlock, FlagsSpacesAndKeyCounts)
{
    ProfileRecord p;
    p.m_CAPI = p.m_PKCS11 = p.m_ProtectedMode = p.m_KeyGen = 1;
    p.m_PubSpace = "3";
    p.m_PriSpace = "1000";
    p.m_NumIDs = "2";
    p.m_NumIDs_2048 = "1";
    EXPECT_EQ(PkiBlock(p, true).toHex(), "000000008b000303e8000000000000020100");
    // Without 2048-bit support byte 16 is 0, whatever the profile holds.
    EXPECT_EQ(PkiBlock(p, false).toHex(), "000000008b000303e8000000000000020000");
    p.m_CAPI = 0;
    p.m_KeyGen = 2;
    // With m_CAPI off and m_KeyGen at 2 instead of 1, the flag byte falls from 8B to 0A.
    EXPECT_EQ(static_cast<std::uint8_t>(PkiBlock(p, true)[4]), 0x0A);
}

// The sizes add up from parts. One 1024-bit key at version 106 takes 343 + 298 + 413 = 1054;
// version 107 adds 125 + 576 for the key + 800, which makes 2555. A space of 4 or more adds itself
// and 21, so 4 adds 25.
TEST(PkiSize, FollowsTheKeyCountsSpacesAndVersion)
{
    struct Case {
        const char *ids, *ids2048, *pub, *pri;
        std::int16_t version;
        std::int32_t size;
    } cases[] = {
        {"1", "0", "1", "1", 107, 2555},
        {"2", "1", "1000", "2000", 106, 5796},
        {"1", "0", "3", "3", 106, 1054},          // spaces below 4 add nothing
        {"0", "2", "1", "1", 107, 343 + 554 + 1466 + 125 + 1152 + 800},
        {"0", "0", "4", "1", 106, 343 + 25},
        {"1", "0", "4.5", "1", 106, 1054 + 26},   // 1079.5 goes to the even 1080
        {"1", "0", "5.5", "1", 106, 1054 + 26},   // 1080.5 goes to the even 1080 too
    };
    for (const Case& c : cases) {
        ProfileRecord p;
        p.m_NumIDs = c.ids;
        p.m_NumIDs_2048 = c.ids2048;
        p.m_PubSpace = c.pub;
        p.m_PriSpace = c.pri;
        EXPECT_EQ(PkiSize(p, c.version, false), c.size) << c.ids << "/" << c.ids2048 << " " << c.pub;
        EXPECT_EQ(PkiSize(p, c.version, true), -1);
    }
}

// The block starts with two 16-bit numbers, high byte first: 64 per user plus 2, and 16 per user.
// Two users give 130 (0082) and 32 (0020); 32 users give 2050 (0802) and 512 (0200).
TEST(GinaBlock, TwoUsersAndTheSize)
{
    EXPECT_EQ(GinaBlock(2).toHex(' '), "00 82 00 20 01");
    EXPECT_EQ(GinaSize(2, false), 244);
    EXPECT_EQ(GinaSize(2, true), -1);
    EXPECT_EQ(GinaBlock(32).toHex(' '), "08 02 02 00 01");
    // The leading digits count and the rest of the text is dropped.
    EXPECT_EQ(GinaUsers("12abc"), 12);
}

TEST(InstallParameters, ValuesThatDoNotFitRaiseOverflow)
{
    // Applies one change to the valid base and returns the error number, 0 when nothing was
    // raised.
    const auto pin = [](auto change) {
        ProfileRecord p = PinProfile();
        change(p);
        return ErrorOf([&] { PinManagerBlock(p, "90817263", 103); });
    };
    EXPECT_EQ(pin([](ProfileRecord& p) { p.m_MaxPIN = "256"; }), 6);
    EXPECT_EQ(pin([](ProfileRecord& p) { p.m_PINAttempts = "-1"; }), 6);
    // Rounding comes before the range check: 255.4 becomes 255 and still fits a byte.
    EXPECT_EQ(pin([](ProfileRecord& p) { p.m_UnblockAttempts = "255.4"; }), 0);
    EXPECT_EQ(pin([](ProfileRecord& p) {
                  p.m_AllowOffline = p.m_RestrictOffline = 1;
                  p.m_RestrictOfflineTimes = "300";
              }),
              6);
    // Byte 12 is not taken below version 102.
    {
        ProfileRecord p = PinProfile();
        p.m_AllowOffline = p.m_RestrictOffline = 1;
        p.m_RestrictOfflineTimes = "300";
        EXPECT_EQ(ErrorOf([&] { PinManagerBlock(p, "90817263", 101); }), 0);
    }
    const auto pki = [](const char* ids, const char* ids2048, const char* pub, bool supports2048) {
        ProfileRecord p;
        p.m_NumIDs = ids;
        p.m_NumIDs_2048 = ids2048;
        p.m_PubSpace = pub;
        p.m_PriSpace = "1";
        // Block and size run under one trap, so the error may come from either: a space of 65536
        // does not fit its two bytes, while 80 keys fit their byte but break the size.
        return ErrorOf([&] {
            PkiBlock(p, supports2048);
            PkiSize(p, 107, false);
        });
    };
    // The space fills its two bytes, and the size goes past 16 bits without an error, so the sum
    // is wider than the products for the keys.
    EXPECT_EQ(pki("1", "0", "65535", true), 0);
    EXPECT_EQ(pki("1", "0", "65536", true), 6);
    EXPECT_EQ(pki("1", "0", "-1", true), 6);
    EXPECT_EQ(pki("256", "0", "1", true), 6);
    EXPECT_EQ(pki("79", "0", "1", false), 0);  // 413 x 79 = 32627
    EXPECT_EQ(pki("80", "0", "1", false), 6);  // 413 x 80 leaves 16 bits
    EXPECT_EQ(pki("1", "45", "1", false), 6);  // 733 x 45: counted without 2048-bit support too
    EXPECT_EQ(ErrorOf([] { GinaBlock(-3); }), 6);
    // 64 x 512 = 32768, one more than a signed 16-bit number holds.
    EXPECT_EQ(ErrorOf([] { GinaBlock(512); }), 6);
    // The limit of 32 users is not kept here; the size is worked out for 99 as well.
    EXPECT_EQ(ErrorOf([] { GinaSize(99, false); }), 0);
}

// The number is byte 11 times 100 plus byte 10, so 01 and 07 give 107. The text shows the same
// bytes in hex, so a byte 10 of hex 10 counts as 16 in 216 but reads "02.10".
TEST(LoadFileVersion, BytesTenAndElevenAndShortFiles)
{
    QByteArray file(20, '\0');
    file[10] = 0x07;
    file[11] = 0x01;
    EXPECT_EQ(LoadFileVersion(file), 107);
    EXPECT_EQ(LoadFileVersionText(file), "01.07");
    file[10] = 0x10;
    file[11] = 0x02;
    EXPECT_EQ(LoadFileVersion(file), 216);
    EXPECT_EQ(LoadFileVersionText(file), "02.10");
    // Bytes past the end read 0.
    EXPECT_EQ(LoadFileVersion(file.left(11)), 16);
    EXPECT_EQ(LoadFileVersionText(file.left(11)), "00.10");
    EXPECT_EQ(LoadFileVersion({}), 0);
    EXPECT_EQ(LoadFileVersionText({}), "00.00");
}

class SettingsTest : public ::testing::Test {
protected:
    // Key, name and type are set before the value, so that the value is given once its place and
    // type are known.
    static void Write(const QString& key, const QString& name, const QVariant& value, std::int32_t type)
    {
        vrlZeph::cRegistry r;
        r.SetClassKey(vrlZeph::HKeyLocalMachine);
        r.SetSectionKey(key);
        r.SetValueKey(name);
        r.SetValueType(type);
        r.SetValue(value);
    }
};

// The first check needs a store without the value. After that each case overwrites the one before,
// so the default returned after a valid PIN shows that the earlier one is not remembered.
TEST_F(SettingsTest, PersonalisationPinIsEightAsciiCharactersOrTheDefault)
{
    EXPECT_EQ(PersonalisationPin(), "90817263");
    struct Case {
        QVariant value;
        std::int32_t type;
        const char* expected;
    } cases[] = {
        {QString("12345678"), vrlZeph::RegSz, "12345678"},
        {QString("abcdefgh"), vrlZeph::RegSz, "abcdefgh"},
        {QString("1234567"), vrlZeph::RegSz, "90817263"},
        {QString("123456789"), vrlZeph::RegSz, "90817263"},
        {QString::fromUtf8("1234567\xC3\xA9"), vrlZeph::RegSz, "90817263"},
        {QByteArray("12345678"), vrlZeph::RegBinary, "90817263"},
    };
    for (const Case& c : cases) {
        Write(kSettingsKey, kPersoPinValue, c.value, c.type);
        EXPECT_EQ(PersonalisationPin(), c.expected) << c.value.toString().toStdString();
    }
}

// The test is on hex 10 in the third byte, and the value must be binary and long enough: 0010 has
// no byte 2 and counts as not set, as does a missing entry.
TEST_F(SettingsTest, CardCapabilityNeedsBitTenOfByteTwo)
{
    const QString key = QString(kCardCapabilityKey) + "Tandrel Videvov 32K";
    EXPECT_FALSE(CardTakesNoSizes("Tandrel Videvov 32K"));
    struct Case {
        QVariant value;
        std::int32_t type;
        bool expected;
    } cases[] = {
        {Hex("000010"), vrlZeph::RegBinary, true},
        {Hex("0000FF00"), vrlZeph::RegBinary, true},
        {Hex("000008"), vrlZeph::RegBinary, false},
        {Hex("0010"), vrlZeph::RegBinary, false},
        {QString("abc"), vrlZeph::RegSz, false},
    };
    for (const Case& c : cases) {
        Write(key, "Properties", c.value, c.type);
        EXPECT_EQ(CardTakesNoSizes("Tandrel Videvov 32K"), c.expected) << c.value.toByteArray().toHex().toStdString();
    }
    // The loop ends on a text value, so a matching one is written again; the two refusals below
    // then come from the card name alone.
    Write(key, "Properties", Hex("000010"), vrlZeph::RegBinary);
    EXPECT_FALSE(CardTakesNoSizes("Tandrel Videvov Developer 32K"));
    EXPECT_FALSE(CardTakesNoSizes(""));
}

} // namespace
