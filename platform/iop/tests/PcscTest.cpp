// The layer through a real pcscd: the simulated card enters vsmartcard-vpcd's
// virtual reader through the bridge program. Needs pcscd run as root (the
// test fixture "pcscd" starts it); skips otherwise.
#include "BridgedCard.h"

#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"

#include <csignal>
#include <future>

namespace iop {
namespace {

using testing::kVirtualReader;

class PcscTest : public testing::CBridgedCardTest {
protected:
    PcscTest() : CBridgedCardTest(" (it needs root; the test fixture pcscd starts it)") {}

    void InsertCard() override
    {
        ASSERT_NO_FATAL_FAILURE(Insert(testing::StandardFileSystemCard()));
        card = CIOP::Connect(kVirtualReader);
    }

    void TearDown() override
    {
        card.reset();
        CBridgedCardTest::TearDown();
    }

    std::unique_ptr<CSmartCard> card;
};

TEST_F(PcscTest, StatusRulesThroughPcscd)
{
    EXPECT_EQ(card->getCardName(), "Videvov File System Card");
    DWORD state = 0, protocol = 0;
    card->GetState(state, protocol);
    EXPECT_EQ(state, 6u);

    const BYTE wrong[8] = {};
    BYTE reply[256];
    DWORD length = sizeof reply;
    WORD status = 0;
    try {
        card->SendCardAPDUEx(0x00, 0x20, 0x00, 0x01, 8, wrong, length, reply, 0x00, status);
        FAIL();
    } catch (const CSmartCard::Exception& error) {
        EXPECT_EQ(error.Status(), 0x63C2);
        EXPECT_EQ(status, 0x63C2);
    }

    card->VerifyCHV(1, testing::kChv1.data());
    card->SelectFile("/3F00/3F11/0030");
    std::vector<BYTE> data(600, 0x5A), back(600);
    card->WriteBinary(0, 600, data.data());
    card->ReadBinary(0, 600, back.data());
    EXPECT_EQ(back, data);
    CRsaPublicKeyBlob key;
    const BYTE e[] = {1, 0, 1};
    card->SelectFile("/3F00/3F11/3F04");
    card->GenerateKeyPair(0, 256, e, 3, key);  // 260 bytes of public key: 61 04 and GET RESPONSE
    EXPECT_EQ(key.ModulusLength(), 256u);
}

TEST_F(PcscTest, TransactionOfOneProcessBlocksTheOther)
{
    std::optional<CLockWrap> hold(std::in_place, card->Lock());
    testing::CChild child([](const auto& send) {
        send("trying");
        auto mine = CIOP::Connect(kVirtualReader);
        CLockWrap lock(mine->Lock());
        send("locked");
        return 0;
    });
    EXPECT_EQ(child.ReadLine(), "trying");
    for (int i = 0; i < 10; ++i)
        card->SelectFile(i % 2 ? "/3F00/0000" : "/3F00/3F11");
    EXPECT_FALSE(child.HasLine());
    hold.reset();
    EXPECT_EQ(child.ReadLine(), "locked");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(PcscTest, MarkersAndSelectionAcrossProcesses)
{
    const BYTE aid[] = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53};
    EXPECT_TRUE(card->VisaOP().SelectAIDEx(aid, sizeof aid));
    EXPECT_FALSE(card->VisaOP().SelectAIDEx(aid, sizeof aid));
    CMarker pin = card->Marker(mtPin);
    CMarker selection = card->Marker(mtSelection);

    testing::CChild child([](const auto&) {
        auto mine = CIOP::Connect(kVirtualReader);
        mine->UpdateMarker(mtPin);
        mine->SelectFile("/3F00");
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(card->Marker(mtPin), pin);
    EXPECT_NE(card->Marker(mtSelection), selection);
    EXPECT_TRUE(card->VisaOP().SelectAIDEx(aid, sizeof aid));  // the other process left the application
    const BYTE unknown[] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10};
    EXPECT_THROW(card->VisaOP().SelectAID(unknown, sizeof unknown), CSmartCard::Exception);
}

TEST_F(PcscTest, RemovalMovesTheCardMarker)
{
    CSharedMarker shared(kVirtualReader);
    CMarker before = shared.Marker(mtCard);
    EXPECT_EQ(card->Marker(mtCard), before);
    Bridge().Signal(SIGUSR1);
    EXPECT_EQ(Bridge().ReadLine(), "removed");
    ASSERT_TRUE(Wait("absent"));
    EXPECT_THROW(card->SelectFile("/3F00/0000"), scu::OsException);
    Bridge().Signal(SIGUSR2);
    EXPECT_EQ(Bridge().ReadLine(), "inserted");
    ASSERT_TRUE(Wait("present"));
    EXPECT_NE(shared.Marker(mtCard), before);
    card = CIOP::Connect(kVirtualReader);
    card->SelectFile("/3F00/0000");
}

TEST_F(PcscTest, OutsideClientsSeeTheCard)
{
    std::string output;
    ASSERT_EQ(testing::Run({"pcsc_scan", "-c", "-n"}, &output), 0) << output;
    EXPECT_NE(output.find(kVirtualReader), std::string::npos) << output;
    EXPECT_NE(output.find("3B 8A 80 01 56 44 56 2D 46 53 20 31 2E 30 78"), std::string::npos) << output;

    card.reset();
    ASSERT_EQ(testing::Run({"scriptor", "-r", kVirtualReader}, &output,
                           "00 A4 08 0C 04 3F 11 00 20\n00 B0 00 00 04\n00 A4 04 00 05 A0 00 00 09 99\n"),
              0)
        << output;
    EXPECT_NE(output.find("< 90 00"), std::string::npos) << output;
    EXPECT_NE(output.find("< 00 00 00 00 90 00"), std::string::npos) << output;
    EXPECT_NE(output.find("< 6A 82"), std::string::npos) << output;
}

TEST_F(PcscTest, ReaderVanishingMidCommandGivesAnError)
{
    cardsim::InjectFault(Image(), {-1, cardsim::Fault::fkSilence, 0});
    auto pending = std::async(std::launch::async, [&] {
        try {
            card->SelectFile("/3F00/0000");
        } catch (const scu::Exception& error) {
            return static_cast<int>(error.Facility());
        }
        return -1;
    });
    EXPECT_EQ(Bridge().ReadLine(), "silent");
    Bridge().Signal(SIGKILL);
    Bridge().Wait();
    int facility = pending.get();
    EXPECT_TRUE(facility == scu::Exception::fcOS || facility == scu::Exception::fcIOP) << facility;
    Remove();
    EXPECT_NO_THROW(cardsim::CSimulatedCard{Image()});  // the image is whole
}

} // namespace
} // namespace iop
