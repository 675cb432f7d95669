/*
 * Checks how CEdgeCardHeader reads and updates a header file held by an in-memory edge. HeaderFile
 * builds the bytes, the fixture stores them and calls Read, and the tests then compare the
 * header's answers with the bytes of the same file. Slot and label changes have to reach that file
 * at once, since the tests look at it directly. A header object whose read failed has to stay
 * without values.
 */
#include "cci/EdgeCardHeader.h"

#include "Causes.h"
#include "FakeEdge.h"

#include <gtest/gtest.h>

using cci::CEdgeCardHeader;
using scu::Blob;

namespace {

// 2026-12-15, format 2, revision 1, flags 0x83, label area 8; size 3 has
// 9 private key slots (a two-byte bitmap), size 4 has 2 and one public.
Blob HeaderFile() {
    // The fixed part is 42 bytes long, so the size 3 bitmap lies at 42 and 43, the size 4 bitmap
    // at 44 and the label area at 45 to 52.
    Blob fixed(CEdgeCardHeader::kFixedSize, 0);
    cci::PackDate({2026, 12, 15}, fixed.data());
    fixed[3] = 2;
    fixed[4] = 1;
    fixed[5] = 0x83;
    fixed[8] = 8;
    fixed[24] = 0; // size 3: no public slots
    fixed[25] = 9;
    fixed[26] = 1;
    fixed[27] = 2;
    return fixed + Blob{0x01, 0x00} + Blob{0x00} + scu::AsBlob("card") + Blob(4, 0);
}

struct Header : ::testing::Test {
    fake::MemoryEdge edge;
    CEdgeCardHeader header{edge};

    void SetUp() override {
        edge.Files[CEdgeCardHeader::kFileId] = HeaderFile();
        header.Read();
    }
    const Blob& File() { return edge.Files[CEdgeCardHeader::kFileId]; }
};

// A card whose header file ends inside the bitmaps: the slot counts must not be
// kept without their bitmaps, or allocating a slot writes where no bitmap is.
TEST(HeaderOnACard, AHeaderCutShortInItsBitmapsIsNotKept) {
    fake::MemoryEdge edge;
    // 43 bytes keep the fixed part and one of the two bytes of the size 3 bitmap.
    edge.Files[CEdgeCardHeader::kFileId] = HeaderFile().substr(0, 43);
    CEdgeCardHeader header(edge);
    EXPECT_THROW(header.Read(), iop::CSmartCard::Exception);
    EXPECT_EQ(cci::ccValueNotCached, CauseOf([&] { header.AllocateKeySlot(3); }));
}

TEST_F(Header, ReadsTheFixedPartBitmapsAndLabel) {
    EXPECT_EQ(2, header.FormatVersion());
    EXPECT_EQ(1, header.Revision());
    EXPECT_EQ(0x83, header.Flags());
    EXPECT_EQ((cci::Date{2026, 12, 15}), header.Created());
    EXPECT_EQ(9u, header.KeySlots(3));
    EXPECT_EQ(0u, header.KeySlots(1));
    EXPECT_EQ(1u, header.PublicKeySlots(4));
    EXPECT_EQ(2u, header.Bitmap(3).size());
    EXPECT_EQ(44, header.BitmapOffset(4));
    EXPECT_EQ("card", header.ReadLabel());
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { header.KeySlots(5); }));
}

TEST_F(Header, KeySlotsComeFromTheBitmap) {
    EXPECT_EQ(cci::ccNoKeySlot, CauseOf([&] { header.AllocateKeySlot(1); }));
    EXPECT_EQ(1, header.AllocateKeySlot(3)); // slot 0 is taken
    for (int slot = 2; slot < 9; ++slot)
        EXPECT_EQ(slot, header.AllocateKeySlot(3));
    // Slot n is bit n % 8 of byte n / 8: slots 0 to 7 fill the first byte and slot 8 is bit 0 of
    // the second.
    EXPECT_EQ((Blob{0xFF, 0x01}), File().substr(42, 2));
    EXPECT_EQ(cci::ccNoKeySlot, CauseOf([&] { header.AllocateKeySlot(3); }));
    header.FreeKeySlot(3, 8);
    EXPECT_EQ((Blob{0xFF, 0x00}), File().substr(42, 2));
    // A slot that is already free and a slot past the last one, 9 where 0 to 8 exist, raise the
    // same cause.
    EXPECT_EQ(cci::ccKeyNotFound, CauseOf([&] { header.FreeKeySlot(3, 8); }));
    EXPECT_EQ(cci::ccKeyNotFound, CauseOf([&] { header.FreeKeySlot(3, 9); }));
    EXPECT_EQ(0, header.AllocateKeySlot(4));
    EXPECT_EQ(0x01, File()[44]);
}

TEST_F(Header, LabelsShorterThanTheAreaAreStoredWithTheirNul) {
    EXPECT_EQ(cci::ccLabelTooLong, CauseOf([&] { header.WriteLabel("12345678"); }));
    header.WriteLabel("1234567");
    EXPECT_EQ(scu::AsBlob("1234567") + Blob(1, 0), File().substr(45, 8));
    // Offset 52 is 45 + 7, the last byte of the area, which a label may not use, so the read stops
    // after 7 characters.
    edge.Files[CEdgeCardHeader::kFileId][52] = 'x'; // an unterminated area
    EXPECT_EQ("1234567", header.ReadLabel());
}

TEST_F(Header, OtherFormatsAreNotRecognised) {
    edge.Files[CEdgeCardHeader::kFileId][3] = 3;
    CEdgeCardHeader other(edge);
    EXPECT_EQ(cci::ccUnrecognizedCard, CauseOf([&] { other.Read(); }));
    EXPECT_EQ(cci::ccValueNotCached, CauseOf([&] { other.Flags(); }));
}

TEST_F(Header, UnblockPinStateIsByteSix) {
    header.SetUnblockPinState(5);
    EXPECT_EQ(5, File()[6]);
    EXPECT_EQ(5, header.UnblockPinState());
}

TEST(PackedDates, RoundTripAndBitOrder) {
    unsigned char bytes[3];
    // The year takes 14 bits, the month 4 and the day 6, high bits first, so 0xAB joins the last
    // six bits of the year to the first two of the month.
    cci::PackDate({2026, 12, 15}, bytes);
    // 2026 = 0b00011111101010, 12 = 0b1100, 15 = 0b001111
    EXPECT_EQ((Blob{0x1F, 0xAB, 0x0F}), Blob(bytes, 3));
    EXPECT_EQ((cci::Date{2026, 12, 15}), cci::UnpackDate(bytes));
}

} // namespace
