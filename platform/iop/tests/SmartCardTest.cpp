/*
 * Tests the card layer against a simulated file system card: raw APDUs, file selection, PIN
 * verification and binary reads and writes. Failed exchanges surface as exceptions carrying the
 * card's status word, which StatusOf turns into a value to compare. The card remembers its
 * selected file and the verified PIN between calls, so the order of steps within a test matters.
 * The session id test at the end needs no card.
 */
#include "iop/Errors.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include "cardsim/SimulatedCard.h"
#include "scu/OsException.h"
#include "scu/SessionId.h"

#include "Outcome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace iop {
namespace {

using testing::OsCodeOf;
using testing::StatusOf;

using testing::ConnectFileSystemCard;

class SmartCardTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each one starts on its own connection.
    std::unique_ptr<CSmartCard> card = ConnectFileSystemCard();
};

TEST_F(SmartCardTest, ConnectsTheSimulatedCard)
{
    EXPECT_EQ(card->getCardName(), "Videvov File System Card");
    EXPECT_EQ(card->Properties().MaxPinLength(), 8);
    DWORD state = 0, protocol = 0;
    card->GetState(state, protocol);
    EXPECT_EQ(state, 6u);
    EXPECT_EQ(scu::AsHexString(card->Atr()), "3B8A80015644562D465320312E3078");
    auto readers = CIOP::ListReaders();
    ASSERT_FALSE(readers.empty());
    EXPECT_EQ(readers[0], testing::kReader);
}

TEST_F(SmartCardTest, SendCardApduStatusRules)
{
    const BYTE mf[] = {0x3F, 0x00};
    BYTE reply[256];
    DWORD length = sizeof reply;
    WORD status = 0;
    card->SendCardAPDUEx(0x00, 0xA4, 0x00, 0x00, 2, mf, length, reply, 0x00, status);
    EXPECT_EQ(status, 0x9000);
    EXPECT_EQ(reply[0], 0x62);

    // A failing exchange fills reply, length and status before it raises.
    const BYTE wrong[] = {0, 0, 0, 0, 0, 0, 0, 0};
    // length goes in as the buffer's capacity and comes back as the number of bytes received, so
    // it is set again before each exchange.
    length = sizeof reply;
    status = 0;
    try {
        card->SendCardAPDUEx(0x00, 0x20, 0x00, 0x01, 8, wrong, length, reply, 0x00, status);
        // FAIL() leaves the test, so an exchange that raises nothing cannot pass unnoticed.
        FAIL();
    } catch (const CSmartCard::Exception& error) {
        EXPECT_EQ(error.Status(), 0x63C2);
        EXPECT_EQ(error.Cause(), scChvFailed);
        EXPECT_EQ(error.Facility(), scu::Exception::fcSmartCard);
        EXPECT_EQ(status, 0x63C2);
        EXPECT_EQ(length, 0u);
    }

    // 61 xx returns normally; the layer's SendCardAPDU completes the answer.
    card->SelectFile("/3F00/3F11/0030");
    length = 16;
    card->SendCardAPDUEx(0x00, 0xB0, 0x00, 0x00, 0, nullptr, length, reply, 0x10, status);
    EXPECT_EQ(status, 0x9000);
    EXPECT_EQ(length, 16u);

    CSmartCard::Exception made(0x6A80);
    EXPECT_EQ(made.Cause(), scInvalidData);
    EXPECT_EQ(made.Cause(), 23u);
    EXPECT_NE(made.DescriptionA(), nullptr);
}

// A card that answers every GET RESPONSE with 61 01 and no data would keep both
// of the layer's GET RESPONSE loops going for ever.
TEST_F(SmartCardTest, GetResponseEndsAfter256Rounds)
{
    const std::filesystem::path image = *CSimulatedReaders::ImageOf(testing::kReader);
    auto endlessAnswer = [&](int ins) {
        // The instruction itself answers 61 01 first; the loop then adds 257 more such answers for
        // GET RESPONSE (rounds 0 to 256), one more than the 256 rounds allowed.
        cardsim::InjectFault(image, {ins, cardsim::Fault::fkStatus, 0x6101});
        for (int round = 0; round <= 256; ++round)
            cardsim::InjectFault(image, {0xC0, cardsim::Fault::fkStatus, 0x6101});
    };
    auto causeOf = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const iop::Exception& error) {
            return error.Cause();
        }
        // Reached only when nothing was raised; the value differs from ccBadResponse, so a call
        // that succeeds fails the comparison.
        return ccInvalidParameter;
    };
    BYTE reply[16];
    endlessAnswer(0xCA);
    EXPECT_EQ(causeOf([&] { card->SendCardAPDU(0x00, 0xCA, 0x00, 0x66, 0, nullptr, sizeof reply, reply); }),
              ccBadResponse);
    endlessAnswer(0xA4);
    const BYTE aid[] = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53};
    EXPECT_EQ(causeOf([&] { card->VisaOP().SelectAID(aid, sizeof aid); }), ccBadResponse);
}

TEST_F(SmartCardTest, FileOperationsByRole)
{
    CFileInfo info;
    card->SelectFile("/3F00/3F11/0020", &info);
    EXPECT_EQ(info.fileSize, 256);
    EXPECT_EQ(info.fileId, 0x20);
    EXPECT_FALSE(info.IsDirectory());
    // Lower-case digits and a trailing slash are accepted too.
    card->SelectFile("/3f00/3f11/", &info);
    EXPECT_TRUE(info.IsDirectory());
    EXPECT_EQ(StatusOf([&] { card->SelectFile("/3F00/3F11/0099"); }), 0x6A82);
    EXPECT_THROW(card->SelectFile("/3F00/3F1"), Exception);

    card->SelectFile("/3F00/3F11/0030");
    // 600 bytes are more than one short APDU carries. As 7 is odd, any 256 successive bytes all
    // differ, so a chunk put in the wrong place shows unless it is off by a multiple of 256.
    std::vector<BYTE> data(600);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 7);
    // Writing needs CHV 1: the same call gives 6982 here and succeeds after VerifyCHV.
    EXPECT_EQ(StatusOf([&] { card->WriteBinary(0, 600, data.data()); }), 0x6982);
    card->VerifyCHV(1, testing::kChv1.data());
    CMarker before = card->Marker(mtContent);
    card->WriteBinary(0, 600, data.data());
    EXPECT_NE(card->Marker(mtContent), before);
    std::vector<BYTE> back(600);
    card->ReadBinary(0, 600, back.data());
    EXPECT_EQ(back, data);
    // The range 2040 to 2055 runs past the end of the file, and the layer raises the card's 6282
    // warning rather than return a short read.
    EXPECT_EQ(StatusOf([&] { card->ReadBinary(2040, 16, back.data()); }), 0x6282);
}

TEST(SessionIdTest, TenCharacterNumber)
{
    std::string id = scu::GetSessionIdString();
    ASSERT_EQ(id.size(), 10u);
    // std::stoi throws when the text does not start with a number or the value exceeds int, so
    // this also requires an id no greater than 2147483647.
    EXPECT_EQ(std::stoi(id), std::atoi(id.c_str()));
}

} // namespace
} // namespace iop
