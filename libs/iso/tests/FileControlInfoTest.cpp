/*
 * Checks file control templates in both directions: parsed from bytes into kind, size, life-cycle
 * state and security attributes, and encoded from values set one by one. The parsing tests tie
 * each sort of malformed input to its cause, and cut a valid template at every length to show that
 * no partial one is accepted. The last test takes the compact security attributes alone, where one
 * access-mode byte tells how many condition bytes follow and for which bits.
 */
#include "iso/FileControlInfo.h"

#include "Cause.h"
#include "Hex.h"

#include <gtest/gtest.h>

namespace {

using iso::CFileControlInfo;
using iso::CSecurityAttributes;
using iso::test::Bytes;
using iso::test::Hex;

TEST(FileControlInfoTest, ParsesATransparentFileTemplate)
{
    CFileControlInfo fcp(Hex("62 13 82 01 01 83 02 50 31 80 02 00 80 8A 01 05 8C 03 03 00 00"));
    EXPECT_EQ(fcp.FileKind(), iso::fkTransparentFile);
    EXPECT_EQ(fcp.FileSize(), 128);
    EXPECT_EQ(fcp.LifeCycleState(), 3);
    CSecurityAttributes security = fcp.SecurityAttributes();
    EXPECT_FALSE(security.Flag());
    // In 8C 03 03 00 00 the access-mode byte 03 sets bits 02 and 01, and the two bytes after it
    // are their conditions. Bit 04 isn't set, so its lookup gives false in the first place.
    EXPECT_EQ(security.Condition(0x02), std::make_pair(true, static_cast<unsigned char>(0)));
    EXPECT_EQ(security.Condition(0x01), std::make_pair(true, static_cast<unsigned char>(0)));
    EXPECT_EQ(security.Condition(0x04), std::make_pair(false, static_cast<unsigned char>(0)));

    // File size absent, DF descriptor, other children ignored; FCI 6F works alike.
    CFileControlInfo df(Hex("6F 12 82 01 38 84 05 A0 00 00 00 63 8A 01 05 8C 01 80 99 00"));
    EXPECT_EQ(df.FileKind(), iso::fkDedicatedFile);
    EXPECT_EQ(df.FileSize(), 0);
    // 8C 01 80 sets only the top bit, which is the flag and takes no condition byte.
    EXPECT_TRUE(df.SecurityAttributes().Flag());

    CFileControlInfo record(Hex("62 0D 82 01 02 80 02 00 10 8A 01 05 8C 01 00"));
    EXPECT_EQ(record.FileKind(), iso::fkOther);
}

TEST(FileControlInfoTest, MalformedTemplatesRaiseTheirCause)
{
    // A missing mandatory child (82, 8A or 8C) is an invalid state, a child or length of the wrong
    // form is bad data, and an empty buffer or inconsistent compact attributes are an invalid
    // parameter.
    const std::pair<const char*, iso::CauseCode> cases[] = {
        // no 8C
        {"62 0E 82 01 01 83 02 50 31 80 02 00 80 8A 01 05", iso::ccInvalidState},
        // no 82, no 8A
        {"62 08 8A 01 05 8C 03 03 00 00", iso::ccInvalidState},
        {"62 08 82 01 01 8C 03 03 00 00", iso::ccInvalidState},
        // 82 only inside a nested FCP
        {"6F 0F 62 0D 82 01 01 80 02 00 10 8A 01 05 8C 01 00", iso::ccInvalidState},
        // descriptor with a data coding byte
        {"62 0C 82 02 01 21 8A 01 05 8C 03 03 00 00", iso::ccBadData},
        // file size of one byte
        {"62 0E 82 01 01 80 01 10 8A 01 05 8C 03 03 00 00", iso::ccBadData},
        // life-cycle of two bytes
        {"62 0C 82 01 01 8A 02 05 00 8C 03 03 00 00", iso::ccBadData},
        // repeated child
        {"62 0E 82 01 01 82 01 01 8A 01 05 8C 03 03 00 00", iso::ccBadData},
        // not a template
        {"64 0B 82 01 01 8A 01 05 8C 03 03 00 00", iso::ccBadData},
        // truncated, length beyond the buffer, indefinite
        {"62 13 82 01 01 83 02 50", iso::ccBadData},
        {"62 0B 82 01 01 8A 09 05 8C 03 03 00 00", iso::ccBadData},
        {"62 80 82 01 01 8A 01 05 8C 01 00 00 00", iso::ccBadData},
        {"", iso::ccInvalidParameter},
        // compact attributes: one condition for two bits, a byte left over, empty
        {"62 0A 82 01 01 8A 01 05 8C 02 06 00", iso::ccInvalidParameter},
        {"62 0A 82 01 01 8A 01 05 8C 02 00 00", iso::ccInvalidParameter},
        {"62 08 82 01 01 8A 01 05 8C 00", iso::ccInvalidParameter},
    };
    for (const auto& [hex, cause] : cases) {
        SCOPED_TRACE(hex);
        EXPECT_ISO_CAUSE(CFileControlInfo{Hex(hex)}, cause);
    }
}

TEST(FileControlInfoTest, EveryTruncationOfATemplateFailsCleanly)
{
    Bytes fcp = Hex("62 1A 82 01 01 83 02 50 31 80 02 00 80 A5 05 81 03 01 02 03 8A 01 05 8C 03 03 00 00");
    EXPECT_EQ(CFileControlInfo(fcp).FileSize(), 128);
    for (std::size_t n = 0; n < fcp.size(); ++n) {
        Bytes prefix = fcp.substr(0, n);
        EXPECT_THROW(CFileControlInfo{prefix}, iso::Exception) << n;
        // A shorter outer length over the full buffer cuts the template short too.
        Bytes shortened = fcp;
        shortened[1] = static_cast<unsigned char>(n);
        // The true length is 0x1A, so only smaller values shorten the template. Length 21 ends
        // exactly after 8A 01 05 and must fail as well, since the mandatory 8C then lies outside.
        if (n < fcp[1]) {
            EXPECT_THROW(CFileControlInfo{shortened}, iso::Exception) << n;
        }
    }
}

TEST(FileControlInfoTest, EncodesAnFcpForFileCreation)
{
    CFileControlInfo info(iso::fkTransparentFile);
    info.SetFileSize(0x0100);
    info.SetFileId(Hex("50 31"));
    // The encoder writes in its own order, not in that of the setters, and adds 8C 01 00 though no
    // condition was set. The length is 4 + 3 + 4 + 3 = 14, or 0E.
    EXPECT_EQ(info.Encode(), Hex("62 0E 80 02 01 00 82 01 01 83 02 50 31 8C 01 00"));

    CFileControlInfo df(iso::fkDedicatedFile);
    df.SetSfi(Hex("08"));
    df.SetDfName(Hex("A0 00 00 00 63"));
    // No size was set, so there is no 80 object; the name comes last although 8C usually closes
    // the template.
    EXPECT_EQ(df.Encode(), Hex("62 10 82 01 38 88 01 08 8C 01 00 84 05 A0 00 00 00 63"));

    // A parsed template keeps the values it re-encodes; the life-cycle byte is dropped.
    Bytes parsed = Hex("62 17 82 01 01 80 02 00 80 A5 03 81 01 07 85 01 AA 8A 01 05 8C 03 03 11 22");
    // Size moves ahead of the descriptor, while A5 and 85 are carried over with their contents.
    // Dropping the three bytes of 8A 01 05 takes the length from 17 to 14, both hexadecimal.
    EXPECT_EQ(CFileControlInfo(parsed).Encode(),
              Hex("62 14 80 02 00 80 82 01 01 A5 03 81 01 07 85 01 AA 8C 03 03 11 22"));

    EXPECT_EQ(CFileControlInfo().Encode(), Hex("62 03 8C 01 00"));
    EXPECT_ISO_CAUSE(CFileControlInfo(static_cast<iso::FileKindCode>(1)), iso::ccInvalidState);
    EXPECT_EQ(iso::DescriptorForKind(iso::fkDedicatedFile), 0x38);
}

TEST(FileControlInfoTest, SettersRejectValuesOutOfRange)
{
    CFileControlInfo info(iso::fkTransparentFile);
    EXPECT_ISO_CAUSE(info.SetFileSize(-1), iso::ccInvalidParameter);
    // The size is encoded in two bytes, so 0xFFFF is the largest that fits.
    EXPECT_ISO_CAUSE(info.SetFileSize(0x10000), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(info.SetFileId(Hex("50")), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(info.SetSfi(Hex("01 02")), iso::ccInvalidParameter);
    // Names of 4 and 17 bytes are refused, while 16 bytes are accepted below and 5 in the test
    // above.
    EXPECT_ISO_CAUSE(info.SetDfName(Hex("A0 00 00 00")), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(info.SetDfName(Bytes(17, 0xA0)), iso::ccInvalidParameter);
    info.SetFileSize(0xFFFF);
    info.SetDfName(Bytes(16, 0xA0));
    // An empty name is no error but clears the one set before, so the encoding below has no 84
    // object.
    info.SetDfName(Bytes());
    EXPECT_EQ(info.FileSize(), 0xFFFF);
    EXPECT_EQ(info.Encode(), Hex("62 0A 80 02 FF FF 82 01 01 8C 01 00"));
}

TEST(FileControlInfoTest, LifeCycleByteMapsToAState)
{
    // Pairs of the life-cycle byte and the expected state. 05 and 07 share a state, as do 04 and
    // 06, and the bytes tried from 0C to 0F; 02 and the values from 10 up fall into the last
    // state.
    const std::pair<const char*, int> cases[] = {
        {"00", 0}, {"01", 1}, {"03", 2}, {"05", 3}, {"07", 3}, {"04", 4}, {"06", 4},
        {"0C", 5}, {"0D", 5}, {"0F", 5}, {"02", 6}, {"10", 6}, {"15", 6}, {"FF", 6},
    };
    for (const auto& [status, state] : cases) {
        Bytes fcp = Hex("62 09 82 01 01 8A 01 00 8C 01 00");
        // Index 7 is the value byte of 8A 01 00, so each round changes only the life-cycle byte.
        fcp[7] = Hex(status)[0];
        EXPECT_EQ(CFileControlInfo(fcp).LifeCycleState(), state) << status;
    }
}

TEST(SecurityAttributesTest, CompactFormRoundTrips)
{
    CSecurityAttributes flagOnly(Hex("80"));
    EXPECT_TRUE(flagOnly.Flag());
    EXPECT_EQ(flagOnly.Encode(), Hex("80"));

    // FF is the flag and all seven access-mode bits. The conditions follow from the highest bit
    // down, so 07 belongs to bit 40 and 01 to bit 01.
    CSecurityAttributes all(Hex("FF 07 06 05 04 03 02 01"));
    EXPECT_EQ(all.Condition(0x40).second, 0x07);
    EXPECT_EQ(all.Condition(0x01).second, 0x01);
    EXPECT_EQ(all.Encode(), Hex("FF 07 06 05 04 03 02 01"));

    CSecurityAttributes built;
    EXPECT_EQ(built.Encode(), Hex("00"));
    // One call sets the condition for every bit of the mask, here 02 and 01.
    built.Set(0x83, 0x12);   // bit 8 is not an access-mode bit
    built.Set(0x40, 0x90);
    EXPECT_EQ(built.Encode(), Hex("43 90 12 12"));
    // A second Set replaces the condition 12 of bit 02. Removing 41 then drops bits 40 and 01
    // together, which leaves 02 34.
    built.Set(0x02, 0x34);
    built.Remove(0x41);
    EXPECT_EQ(built.Encode(), Hex("02 34"));
    EXPECT_FALSE(built.Condition(0x40).first);
}

} // namespace
