// The native format over the file-system edge, on the simulated card of the
// native file-system layout.
#include "Causes.h"
#include "FileSystemCards.h"

#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeHelpers.h"
#include "cci/FileEdge.h"

#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>


namespace {

using fscards::Secure;
using fscards::StatusOf;

// Puts a card of the native layout into the reader for each test. Traced and HeaderPinState look
// at the card's trace and image, so they show what was sent and stored whatever the library
// reports.
class FileEdgeTest : public ::testing::Test {
protected:
    void SetUp() override { m_image = iop::testing::AddSimulatedCard(fscards::NativeCard()); }

    cci::CCardHandle Connect() { return cci::CCardHandle(iop::testing::kReader); }
    // Throws std::bad_cast if the card was recognised as another format, such as the fixed one.
    static cci::CEdgeCard& Edge(const cci::CCardHandle& card) { return dynamic_cast<cci::CEdgeCard&>(*card); }
    bool Traced(const std::string& apdu) { return fscards::Traced(m_image, apdu); }
    // Byte 6 of the header file holds the state of the user PIN.
    std::uint8_t HeaderPinState() { return fscards::LoadCard(m_image).Content("3F00/3F11/0020")[6]; }

    std::filesystem::path m_image;
};

TEST_F(FileEdgeTest, TheNativeLayoutIsAFileSystemEdgeCardAndNotAFixedOne)
{
    cci::CCardHandle card = Connect();
    cci::CEdgeCard& edgeCard = Edge(card);
    EXPECT_EQ(cci::etFileSystem, edgeCard.Type());
    EXPECT_NE(nullptr, dynamic_cast<cci::CFileEdge*>(&edgeCard.Edge()));
    EXPECT_EQ(2u, card->FormatVersion());
    EXPECT_EQ(cardsim::kNativeKeySlots, card->KeySlotCount(3));
    EXPECT_TRUE(card->ContainerList().empty());

    // The trace starts after connecting, so the count below covers just the two selections.
    cardsim::StartTrace(m_image);
    {
        cci::CCardLock lock(card);
        edgeCard.Edge().SelectFile(0x30);
        // The same file by its full path in capitals. The selection is remembered and compared
        // without regard to case, so no second command goes out.
        edgeCard.SmartCard()->SelectFile("/3F00/3F11/0030");
    }
    // SELECT by path from the master file (08) without response data (0C). The path has 4 bytes,
    // 3F11 and 0030; the leading 3F00 is left out.
    EXPECT_TRUE(Traced("00A4080C043F110030"));
    EXPECT_EQ(1u, cardsim::ReadTrace(m_image).size()) << "\"/3f00/3f11/0030\" and \"/3F00/3F11/0030\" are one path";
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { cci::CFileEdge::KeyFilePath(100); }));
    // The argument is the modulus length in bytes: 256 bytes are 2048 bits. A length without a key
    // file, such as 100, is ccBadValue.
    EXPECT_EQ("/3f00/3f11/3f04", cci::CFileEdge::KeyFilePath(256));
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { card->Pin(1); }));
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { card->Pin(3); }));
}

TEST_F(FileEdgeTest, AMissingFileResetsTheSelectionAndFails)
{
    cci::CCardHandle card = Connect();
    // Held to the end, so nobody else's selection comes between the failure and the retry.
    cci::CCardLock lock(card);
    EXPECT_EQ(0x6A82, StatusOf([&] { Edge(card).Edge().SelectFile(0x0040); }));
    // After a failed selection the remembered path no longer counts, and the next SelectFile has
    // to send its command.
    cardsim::StartTrace(m_image);
    Edge(card).Edge().SelectFile(0x0030);
    EXPECT_TRUE(Traced("00A4080C043F110030")) << "selected again after the failure";
}

// Keys go into the key file of their modulus length and sign there; they
// stay on the card across a reconnect.
TEST_F(FileEdgeTest, KeysOf1024And2048BitsSignInTheirKeyFiles)
{
    struct Case {
        unsigned bits;
        int sizeIndex;
        const char* keyFileSelect;
    } cases[] = {{1024, 3, fscards::kSelect1024BitKeyFile}, {2048, 4, fscards::kSelect2048BitKeyFile}};
    std::vector<fscards::TestKey> keys;
    {
        cci::CCardHandle card = Connect();
        card->Pin(0)->Verify(Secure("1234"));
        cci::CCardLock lock(card);
        cci::CCardEdge& edge = Edge(card).Edge();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bits);
            keys.push_back(fscards::MakeTestKey(c.bits, "key" + std::to_string(c.bits)));
            std::uint8_t slot = edge.AllocateKeySlot(c.sizeIndex, 2, 1, false, true, true);
            // Slots are counted separately for each key size, so both keys get slot 0.
            EXPECT_EQ(0, slot);
            // Restarted for each key; otherwise the selection made for an earlier key could
            // satisfy the check.
            cardsim::StartTrace(m_image);
            edge.WritePrivateKey(keys.back().Private, slot);
            edge.WritePublicKey(keys.back().Public, slot);
            EXPECT_TRUE(Traced(c.keyFileSelect));
            EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { edge.AllocateKeySlot(c.sizeIndex, 1, 1, false, true, true); }));
        }
    }
    // The first connection is closed, so the PIN has to be verified again before signing.
    cci::CCardHandle card = Connect();
    card->Pin(0)->Verify(Secure("1234"));
    cci::CCardLock lock(card);
    cci::CCardEdge& edge = Edge(card).Edge();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].bits);
        scu::Blob info = fscards::DigestInfo("signed on the edge");
        cardsim::StartTrace(m_image);
        scu::Blob signature = edge.Sign(cases[i].sizeIndex, 0, scu::Reversed(info));
        EXPECT_TRUE(Traced(cases[i].keyFileSelect));
        // Signing moves into the key file, and the selection of 3F11 afterwards brings the card
        // back to where the other files are found.
        EXPECT_TRUE(Traced("00A4080C023F11")) << "the dedicated file is selected again";
        EXPECT_TRUE(fscards::OpensslVerifies(keys[i], info, scu::Reversed(signature)));
        scu::Blob again = edge.SignEx(cases[i].sizeIndex, 0, scu::Reversed(info), keys[i].Public);
        // PKCS #1 v1.5 signatures are deterministic, so both ways of signing must give identical
        // bytes.
        EXPECT_EQ(signature, again);
    }
}

TEST_F(FileEdgeTest, GeneratedKeysComeBackFromTheCard)
{
    cci::CCardHandle card = Connect();
    card->Pin(0)->Verify(Secure("1234"));
    cci::CCardLock lock(card);
    cci::CCardEdge& edge = Edge(card).Edge();
    // Either value of the last argument must yield a 1024-bit key, 128 bytes of modulus, whose
    // exponent comes back filled up to four bytes.
    for (bool flag : {false, true}) {
        cci::CRsaPublicKeyValue key = edge.GenerateKeyPair({0x01, 0x00, 0x01}, flag ? 1 : 0, 3, flag);
        EXPECT_EQ(128u, key.Modulus.size());
        EXPECT_EQ((scu::Blob{1, 0, 1, 0}), key.PublicExponent);
    }
}

// Header byte and Status run in opposite directions: 2 in the header reads as status 0, 1 as 1,
// and 0 as 2. The steps build on each other, each needing the PIN left by the one before.
TEST_F(FileEdgeTest, UserPinStateLivesInTheHeader)
{
    cci::CCardHandle card = Connect();
    cci::CPinHandle pin = card->Pin(0);
    EXPECT_EQ(0x63C2, StatusOf([&] { pin->Verify(Secure("9999")); }));
    EXPECT_EQ(2, fscards::LoadCard(m_image).TriesLeft(1));
    pin->Verify(Secure("1234"));
    EXPECT_EQ(2, pin->Status());

    // Setting state 0 discards the given PIN and puts a random one on the card, so 1234 fails
    // right after.
    pin->Set(Secure(""), 0);
    EXPECT_EQ(2, HeaderPinState());
    EXPECT_EQ(0, pin->Status());
    EXPECT_EQ(0x63C2, StatusOf([&] { pin->Verify(Secure("1234")); })) << "the PIN is random now";

    // Nobody knows the random user PIN, so the unblocking PIN is verified before a new one is set.
    card->Pin(2)->Verify(Secure("87654321"));
    pin->Set(Secure("4321"), 1);
    EXPECT_EQ(1, HeaderPinState());
    EXPECT_EQ(1, pin->Status());
    // When the holder changes a PIN that was set with state 1, the header returns to 0 and the
    // status to 2.
    pin->Change(Secure("4321"), Secure("5678"));
    EXPECT_EQ(0, HeaderPinState());
    EXPECT_EQ(2, pin->Status());
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { pin->Set(Secure("1"), 3); }));

    pin->Unblock(Secure("87654321"), Secure("1111"));
    pin->Verify(Secure("1111"));
    cci::CPinHandle unblockPin = card->Pin(2);
    unblockPin->Change(Secure("87654321"), Secure("abcdefgh"));
    EXPECT_EQ(2, unblockPin->Status());
    EXPECT_EQ(cci::ccPinOperationUnavailable, CauseOf([&] { unblockPin->Unblock(Secure("1"), Secure("2")); }));
    // Only the changed unblocking PIN works from here on.
    pin->Unblock(Secure("abcdefgh"), Secure("2222"));
    pin->Verify(Secure("2222"));
}

TEST_F(FileEdgeTest, NativeObjectsKeepTheirKeysInTheKeyFiles)
{
    fscards::RunNativeRoad(iop::testing::kReader, m_image);
}

TEST_F(FileEdgeTest, UserPinVerifiesChangesAndUnblocksWithItsRetryCounters)
{
    // The same sequence runs against the fixed format, so both must treat the counters alike.
    fscards::RunPinRoad(iop::testing::kReader, m_image);
}

} // namespace
