// The layer against the simulated file-system card of the card I/O layer.
#include "iso/Card.h"
#include "iso/FileControlInfo.h"
#include "iso/TransparentFile.h"

#include "Cause.h"
#include "Hex.h"
#include "SimulatedCardBackends.h"

#include "cardsim/FileSystemCard.h"

#include "iop/SmartCard.h"

#include <gtest/gtest.h>

namespace {

using iso::CCard;
using iso::CCommandAPDU;
using iso::CFileControlInfo;
using iso::CPath;
using iso::CTransparentFile;
using iso::test::Bytes;
using iso::test::Hex;
using iso::test::Plain;

const Bytes kAid = Hex("A0 00 00 00 63 50 4B 43 53 2D 31 35");
const Bytes kChv1 = {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::size_t kBigFileSize = 0x8000;  // the largest EF of the simulated card

// The i >> 8 term keeps 256-byte blocks from repeating: with seed 1, byte 0 is 1 and byte 256 is
// 2. A read from the wrong block therefore shows up.
Bytes Pattern(std::size_t size, unsigned char seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 8));
    return bytes;
}

// An application DF with a few transparent files, a deeper DF, a large file
// with a short identifier, a key file, and CHV 1 guarding the updates.
cardsim::CFileSystemCard ApplicationCard()
{
    using cardsim::acAlways;
    using cardsim::acChv1;
    cardsim::CFileSystemCard card;
    card.AddDf("3F00/5015", Plain(kAid));
    // The 5 is the short identifier used by the reads by SFI below; reading is free, and updating
    // needs CHV 1.
    card.AddEf("3F00/5015/5031", 600, {5, acAlways, acChv1});
    card.SetContent("3F00/5015/5031", Plain(Pattern(600, 1)));
    // No content is set, and the tests rely on the file reading as 512 zero bytes.
    card.AddEf("3F00/5015/5032", 512, {0, acAlways, acChv1});
    card.AddEf("3F00/5015/5100", kBigFileSize, {6, acAlways, acAlways});
    card.AddDf("3F00/5015/4400");
    card.AddEf("3F00/5015/4400/4401", 64, {0, acAlways, acChv1});
    card.SetContent("3F00/5015/4400/4401", Plain(Pattern(64, 9)));
    card.AddEf("3F00/5015/3F01", 0, {0, cardsim::acNever, acChv1, acChv1, true});
    card.SetChv(1, Plain(kChv1), 3);
    return card;
}

// Runs each test on both backends with a newly built card, so writes and PIN verification do not
// carry over. The CCard works on the card owned by the connection, which must stay alive as long
// as it is used.
class SimulatedCardTest : public ::testing::TestWithParam<iso::test::Backend> {
protected:
    void SetUp() override
    {
        connection = iso::test::Connect(GetParam(), ApplicationCard());
        // The skip returns from SetUp, and the test body is then not run.
        if (!connection)
            GTEST_SKIP() << iso::test::SkipReason(GetParam());
        iso = CCard(connection->Card());
    }

    std::unique_ptr<iso::test::Connection> connection;
    CCard iso;
};

TEST_P(SimulatedCardTest, SelectsAndReadsFilesOfTheApplication)
{
    CFileControlInfo fci;
    iso.SelectFile(kAid, Hex("50 31"), &fci);
    EXPECT_EQ(fci.FileKind(), iso::fkTransparentFile);
    EXPECT_EQ(fci.FileSize(), 600);
    EXPECT_EQ(iso.ReadBinary(0, 600), Pattern(600, 1));
    // Offset 300 does not fit the single offset byte that the plain form with a short identifier
    // has, while offset 10 below does; both must give the same bytes as the pattern.
    EXPECT_EQ(iso.ReadBinaryBySfi(5, 300, 100), Pattern(600, 1).substr(300, 100));
    EXPECT_EQ(iso.ReadBinaryBySfi(5, 10, 4), Pattern(600, 1).substr(10, 4));
    // 590 + 10 reaches exactly the end of the 600-byte file.
    EXPECT_EQ(iso.ReadBinaryByFileId(0x5031, 590, 10), Pattern(600, 1).substr(590));

    iso.SelectDirectory(kAid, Bytes(), &fci);
    EXPECT_EQ(fci.FileKind(), iso::fkDedicatedFile);
    iso.SelectDirectory(kAid, Hex("44 00"), &fci);
    EXPECT_EQ(fci.FileKind(), iso::fkDedicatedFile);
    iso.SelectFile(kAid, Hex("44 00 44 01"));
    EXPECT_EQ(iso.ReadBinary(0, 64), Pattern(64, 9));
    // From the deeper DF, a file of the application DF is reached again.
    iso.SelectFile(kAid, Hex("50 31"));
    EXPECT_EQ(iso.ReadBinary(0, 8), Pattern(8, 1));

    EXPECT_EQ(iso::test::CardStatusOf([&] { iso.SelectFile(kAid, Hex("50 99")); }), 0x6A82);
    EXPECT_EQ(iso::test::CardStatusOf([&] { iso.SelectDirectory(Hex("A0 00 00 00 99"), Bytes()); }),
              0x6A82);
}

TEST_P(SimulatedCardTest, TransparentFilesReadAndWriteTheirRange)
{
    // The path carries index 16 and length 32, so Read returns bytes 16 to 47 of the file rather
    // than all 600.
    CTransparentFile ranged(&iso, kAid, CPath(Hex("30 0A 04 02 50 31 02 01 10 80 01 20")));
    EXPECT_EQ(ranged.Read(), Pattern(600, 1).substr(16, 32));

    CPath path;
    path.SetEfidOrPath(Hex("50 32"));
    CTransparentFile file(&iso, kAid, path);
    EXPECT_EQ(file.Read(), Bytes(512, 0));
    // CHV 1 is not verified yet, but the error is about size: 513 bytes are measured against the
    // 512-byte file before the card can refuse the update.
    EXPECT_ISO_CAUSE(file.Write(Bytes(513, 1)), iso::ccFileTooSmall);

    // Updates need CHV 1; the card's refusal reaches the caller as it is.
    EXPECT_EQ(iso::test::CardStatusOf([&] { file.Write(Pattern(300, 3)); }), 0x6982);
    iso.Verify(0x01, kChv1);
    file.Write(Pattern(300, 3));
    // A write sets the range of later reads, so 300 bytes come back and not 512. After ResetRange,
    // the two-byte write gives a range of two.
    EXPECT_EQ(file.Read(), Pattern(300, 3));
    file.ResetRange();
    file.Write(Hex("01 02"));
    EXPECT_EQ(file.Read(), Hex("01 02"));
}

// Works on the last 0x200 bytes of the 0x8000-byte file, where offsets are too large for one byte.
// Offset 0x7E00 corresponds to data[0], so 0x7E80 is data[0x80] and 0x7FF0 is data[0x1F0]. Updates
// to this file need no CHV.
TEST_P(SimulatedCardTest, OddFormsByFileIdAndShortIdentifier)
{
    Bytes data = Pattern(0x200, 5);
    iso.SelectFile(kAid, Hex("51 00"));
    iso.UpdateBinary(0x7E00, data.substr(0, 0x100));
    iso.UpdateBinaryByFileId(0x5100, 0x7F00, data.substr(0x100));
    EXPECT_EQ(iso.ReadBinary(0x7E00, 0x200), data);
    EXPECT_EQ(iso.ReadBinaryBySfi(6, 0x7E80, 0x180), data.substr(0x80));
    EXPECT_EQ(iso.ReadBinaryByFileId(0x5100, 0x7FF0, 0x10), data.substr(0x1F0));

    // The end offset is exclusive: 0x7E10 to 0x7F10 clears 0x100 bytes, data[0x10] to data[0x10F].
    // An end of -1 erases up to the end of the file, here the last 0x10 bytes. The checks also
    // cover the untouched bytes on either side.
    iso.EraseBinaryByFileId(0x5100, 0x7E10, 0x7F10);
    iso.EraseBinaryBySfi(6, 0x7FF0, -1);
    Bytes erased = iso.ReadBinary(0x7E00, 0x200);
    EXPECT_EQ(erased.substr(0, 0x10), data.substr(0, 0x10));
    EXPECT_EQ(erased.substr(0x10, 0x100), Bytes(0x100, 0));
    EXPECT_EQ(erased.substr(0x110, 0xE0), data.substr(0x110, 0xE0));
    EXPECT_EQ(erased.substr(0x1F0), Bytes(0x10, 0));
}

TEST_P(SimulatedCardTest, ChainedCommandAndAnswerFetchedWithGetResponse)
{
    // The key file needs CHV 1, so verification comes before the commands that use it.
    iso.Verify(0x01, kChv1);
    iso.SelectFile(kAid, Hex("3F 01"));
    Bytes key = Pattern(256, 0x80);
    key[0] = 0xC3;
    Bytes exponent = Hex("00 01 00 01");
    Bytes written = key;
    written.append(exponent);
    // 260 bytes of data go out as a chain; 260 bytes of answer come back in two parts.
    iso.ExecuteNoResponse(CCommandAPDU(0x80, 0xDA, 0x00, 0x00, written));
    // A short response holds at most 256 bytes, so the last 4 of the 260 have to be fetched
    // separately and joined on before the comparison.
    auto response = iso.ExecuteMaxResponse(CCommandAPDU(0x80, 0x48, 0x00, 0x00));
    EXPECT_EQ(response.Status(), 0x9000);
    EXPECT_EQ(response.Data(), written);
}

TEST_P(SimulatedCardTest, MissingApplicationIsSelectedOnceMoreAfterAReset)
{
    // Verifying first is what makes the reset visible. The failed selection resets the card, so
    // the update below is refused with 6982 although CHV 1 had been presented; without a reset it
    // would succeed.
    iso.Verify(0x01, kChv1);
    EXPECT_EQ(iso::test::CardStatusOf([&] { iso.SelectFile(Hex("A0 00 00 00 99"), Hex("50 31")); }),
              0x6A82);
    // The reset in between dropped the verification.
    CPath path;
    path.SetEfidOrPath(Hex("50 32"));
    CTransparentFile file(&iso, kAid, path);
    EXPECT_EQ(iso::test::CardStatusOf([&] { file.Write(Hex("01")); }), 0x6982);
}

// The backend name becomes the test's suffix. Where the virtual reader is not available, the Pcsc
// runs are reported as skipped.
INSTANTIATE_TEST_SUITE_P(Readers, SimulatedCardTest,
                         ::testing::Values(iso::test::Backend::Embedded, iso::test::Backend::Pcsc),
                         [](const auto& info) { return iso::test::BackendName(info.param); });

} // namespace
