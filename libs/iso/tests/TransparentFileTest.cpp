/*
 * Checks CTransparentFile against a scripted card: answers are queued with Then, the file is
 * opened, read or written, and Sent is compared with the exact commands expected. The constructor
 * selects the application and then the file, whose FCP supplies the type and size. After that a
 * range, taken from the path or set by the last write, decides what Read fetches. Answers are used
 * in order, so each must be queued before the call that needs it.
 */
#include "iso/Card.h"
#include "iso/TransparentFile.h"

#include "Cause.h"
#include "Hex.h"
#include "ScriptedCard.h"

#include <gtest/gtest.h>

namespace {

using iso::CCard;
using iso::CPath;
using iso::CTransparentFile;
using iso::test::Bytes;
using iso::test::Hex;
using iso::test::ScriptedCard;
using Lines = std::vector<std::string>;

// FCP of a transparent EF of the given size.
std::string Fcp(int size)
{
    // The size field is the two bytes after 80 02, at indexes 7 and 8, high byte first: 300
    // becomes 01 2C. Sizes above 65535 do not fit.
    Bytes bytes = Hex("62 0F 82 01 01 80 02 00 00 8A 01 05 8C 03 03 00 00");
    bytes[7] = static_cast<unsigned char>(size >> 8);
    bytes[8] = static_cast<unsigned char>(size);
    return iso::test::ToHex(bytes);
}

CPath PathOf(const char* efid)
{
    CPath path;
    path.SetEfidOrPath(Hex(efid));
    return path;
}

class TransparentFileTest : public ::testing::Test {
protected:
    // Opens the file from a fresh selection, answering its FCP.
    CTransparentFile Open(const std::string& fcp, const CPath& path = PathOf("50 31"))
    {
        // Tests may open more than once on the same CCard; forgetting the selection makes each
        // opening send both selects and use up both queued answers.
        iso.ForgetSelection();
        card.Then(0x9000);
        card.Then(0x9000, fcp);
        CTransparentFile file(&iso, aid, path);
        // Clearing drops the select commands, so Sent shows only what the test does next.
        card.Clear();
        return file;
    }

    const Bytes aid = Hex("A0 00 00 00 63");
    ScriptedCard card;
    // Declared after card, whose address it holds, so it is built later and destroyed first.
    CCard iso{&card};
};

TEST_F(TransparentFileTest, OpensAndReadsTheWholeFile)
{
    card.Then(0x9000);
    card.Then(0x9000, Fcp(300));
    CTransparentFile file(&iso, aid, PathOf("50 31"));
    EXPECT_EQ(card.Sent(), (Lines{"00 A4 04 0C [A0 00 00 00 63] Le 00", "00 A4 09 00 [50 31] Le 00"}));
    EXPECT_EQ(file.FileControlInfo().FileSize(), 300);

    card.Clear();
    // The strings are hex digits, two per byte: 512 give 256 bytes and 88 give 44. Le 00 asks for
    // 256, and the rest comes from offset 01 00 with Le 2C.
    card.Then(0x9000, std::string(512, 'B'));
    card.Then(0x9000, std::string(88, 'B'));
    EXPECT_EQ(file.Read(), Bytes(300, 0xBB));
    EXPECT_EQ(card.Sent(), (Lines{"00 B0 00 00 Le 00", "00 B0 01 00 Le 2C"}));
}

TEST_F(TransparentFileTest, PathIndexAndLengthAddressARange)
{
    // The path encodes the EF 50 31, the index 10 and, under tag 80, the length 20, hence a read
    // of 32 bytes at offset 16.
    CTransparentFile file = Open(Fcp(128), CPath(Hex("30 0A 04 02 50 31 02 01 10 80 01 20")));
    card.Then(0x9000, std::string(64, 'D'));
    EXPECT_EQ(file.Read(), Bytes(32, 0xDD));
    EXPECT_EQ(card.Sent(), Lines{"00 B0 00 10 Le 20"});

    // An index without a length addresses the whole file.
    CTransparentFile whole = Open(Fcp(128), CPath(Hex("30 07 04 02 50 31 02 01 10")));
    card.Then(0x9000, std::string(256, 'D'));
    EXPECT_EQ(whole.Read().size(), 128u);
    EXPECT_EQ(card.Sent(), Lines{"00 B0 00 00 Le 80"});

    // Writing from the range's start; what does not fit before the file's end is refused.
    card.Clear();
    // From index 16 a file of 128 bytes has room for 112, so 113 is one too many and is refused
    // before any command goes out.
    EXPECT_ISO_CAUSE(file.Write(Bytes(113, 0x01)), iso::ccFileTooSmall);
    EXPECT_TRUE(card.Sent().empty());
    file.Write(Bytes(8, 0x01));
    // Queued after the write, which would otherwise take this answer. The write has cut the range
    // from 32 bytes to 8, still at offset 16.
    card.Then(0x9000, std::string(16, 'E'));
    EXPECT_EQ(file.Read(), Bytes(8, 0xEE));
    EXPECT_EQ(card.Sent(), (Lines{"00 D6 00 10 [01 01 01 01 01 01 01 01] Le 00", "00 B0 00 10 Le 08"}));
}

TEST_F(TransparentFileTest, OnlyATransparentWorkingEfOpens)
{
    // These differ from the FCP that opens below only in the byte under tag 82, 38 or 02 instead
    // of 01, so that byte alone causes the refusal.
    for (const char* fcp : {"62 09 82 01 38 8A 01 05 8C 01 00", "62 09 82 01 02 8A 01 05 8C 01 00"}) {
        SCOPED_TRACE(fcp);
        iso.ForgetSelection();
        card.Then(0x9000);
        card.Then(0x9000, fcp);
        EXPECT_ISO_CAUSE(CTransparentFile(&iso, aid, PathOf("50 31")), iso::ccNotTransparentFile);
    }
    EXPECT_ISO_CAUSE(CTransparentFile(nullptr, aid, PathOf("50 31")), iso::ccInvalidParameter);

    // A file whose FCP gives no size has nothing to read.
    CTransparentFile sizeless = Open("62 09 82 01 01 8A 01 05 8C 01 00");
    EXPECT_ISO_CAUSE(sizeless.Read(), iso::ccInvalidParameter);
}

TEST_F(TransparentFileTest, WritesWhatFitsInPiecesOf255)
{
    CTransparentFile small = Open(Fcp(199));
    EXPECT_ISO_CAUSE(small.Write(Bytes(200, 0x01)), iso::ccFileTooSmall);
    EXPECT_TRUE(card.Sent().empty());

    CTransparentFile file = Open(Fcp(512));
    // 300 bytes go out as 255 and 45, the second piece at offset 00 FF.
    file.Write(Bytes(300, 0x02));
    EXPECT_EQ(card.Sent(), (Lines{"00 D6 00 00 [" + iso::test::ToHex(Bytes(255, 0x02)) + "] Le 00",
                                  "00 D6 00 FF [" + iso::test::ToHex(Bytes(45, 0x02)) + "] Le 00"}));

    // The range now covers what was written.
    card.Clear();
    card.Then(0x9000, std::string(512, 'C'));
    card.Then(0x9000, std::string(88, 'C'));
    EXPECT_EQ(file.Read().size(), 300u);
    EXPECT_EQ(card.Sent(), (Lines{"00 B0 00 00 Le 00", "00 B0 01 00 Le 2C"}));

    // Without a range Read has no length to ask for, but Write still works, here from offset 0.
    file.ResetRange();
    EXPECT_ISO_CAUSE(file.Read(), iso::ccInvalidParameter);
    card.Clear();
    file.Write(Hex("01 02"));
    EXPECT_EQ(card.Sent(), Lines{"00 D6 00 00 [01 02] Le 00"});
}

} // namespace
