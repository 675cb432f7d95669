/*
 * Checks that command and response APDUs convert to bytes and back, and that command data which
 * the one-byte length cannot describe, or which disagrees with it, is refused.
 */
#include "iso/Apdu.h"

#include "Cause.h"
#include "Hex.h"

#include <gtest/gtest.h>

namespace {

using iso::CCommandAPDU;
using iso::CResponseAPDU;
using iso::test::Bytes;
using iso::test::Hex;

TEST(CommandApduTest, EncodesAndDecodesShortForms)
{
    EXPECT_EQ(CCommandAPDU(0x00, 0xA4, 0x00, 0x0C).Encode(), Hex("00 A4 00 0C"));
    CCommandAPDU select(0x00, 0xA4, 0x09, 0x0C, Hex("50 31"));
    EXPECT_EQ(select.Encode(), Hex("00 A4 09 0C 02 50 31"));

    CCommandAPDU decoded = CCommandAPDU::Decode(Hex("0C 20 00 81 03 01 02 03"));
    EXPECT_EQ(decoded.CLA(), 0x0C);
    EXPECT_EQ(decoded.INS(), 0x20);
    EXPECT_EQ(decoded.P1(), 0x00);
    EXPECT_EQ(decoded.P2(), 0x81);
    EXPECT_EQ(decoded.Data(), Hex("01 02 03"));
    EXPECT_TRUE(CCommandAPDU::Decode(Hex("00 84 00 00")).Data().empty());
    // A fifth byte of 00 with nothing after it is accepted and yields no data.
    EXPECT_TRUE(CCommandAPDU::Decode(Hex("00 84 00 00 00")).Data().empty());

    // 255 is the largest data size that one length byte can state; with 256 the object can be
    // built, but Encode throws.
    CCommandAPDU full(0x00, 0xD6, 0x00, 0x00, Bytes(255, 0x11));
    EXPECT_EQ(CCommandAPDU::Decode(full.Encode()).Data(), full.Data());
    EXPECT_ISO_CAUSE(CCommandAPDU(0x00, 0xD6, 0x00, 0x00, Bytes(256)).Encode(),
                     iso::ccInvalidParameter);

    // In order: no bytes, a header one byte short, data shorter than its length byte says, and
    // data one byte longer.
    for (const char* bad : {"", "00 A4 00", "00 A4 00 0C 02 50", "00 A4 00 0C 01 50 31"}) {
        SCOPED_TRACE(bad);
        EXPECT_ISO_CAUSE(CCommandAPDU::Decode(Hex(bad)), iso::ccBadData);
    }
}

TEST(ResponseApduTest, EncodesAndDecodesTheStatusWord)
{
    CResponseAPDU response(0x6110, Hex("01 02"));
    // The status word splits into high and low byte, and Encode puts it after the data.
    EXPECT_EQ(response.SW1(), 0x61);
    EXPECT_EQ(response.SW2(), 0x10);
    EXPECT_EQ(response.Encode(), Hex("01 02 61 10"));

    CResponseAPDU decoded = CResponseAPDU::Decode(Hex("AA 90 00"));
    EXPECT_EQ(decoded.Status(), 0x9000);
    EXPECT_EQ(decoded.Data(), Hex("AA"));
    EXPECT_TRUE(CResponseAPDU::Decode(Hex("6A 82")).Data().empty());
    EXPECT_ISO_CAUSE(CResponseAPDU::Decode(Hex("90")), iso::ccBadData);
    EXPECT_EQ(CResponseAPDU().Encode(), Hex("00 00"));
}

} // namespace
