// The layer through a real pcscd: the simulated card enters vsmartcard-vpcd's
// virtual reader through the bridge program. Needs pcscd run as root (the
// test fixture "pcscd" starts it); skips otherwise.
#include "BridgedCard.h"
#include "ReaderContract.h"

#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"

#include <csignal>
#include <future>

namespace iop {
namespace {

using testing::kVirtualReader;

// Serves the tests below and, as a type parameter, the ReaderContract suite instantiated at the
// end.
class PcscTest : public testing::CBridgedCardTest {
protected:
    PcscTest() : CBridgedCardTest(" (it needs root; the test fixture pcscd starts it)") {}

    void InsertCard() override
    {
        // A fatal failure inside Insert only leaves Insert; the macro makes this method return
        // too, so that it doesn't connect to an empty reader.
        ASSERT_NO_FATAL_FAILURE(Insert(testing::StandardFileSystemCard()));
        card = CIOP::Connect(kVirtualReader);
    }

    void TearDown() override
    {
        // The connection ends before the base class unplugs the card. After a skipped SetUp the
        // pointer is null and this does nothing.
        card.reset();
        CBridgedCardTest::TearDown();
    }

    std::string ReaderName() const { return kVirtualReader; }
    void PullCard()
    {
        // The bridge's line confirms that it acted; the wait after it confirms that pcscd has
        // noticed.
        Bridge().Signal(SIGUSR1);
        ASSERT_EQ(Bridge().ReadLine(), "removed");
        ASSERT_TRUE(Wait("absent"));
    }
    void PushCard()
    {
        Bridge().Signal(SIGUSR2);
        ASSERT_EQ(Bridge().ReadLine(), "inserted");
        ASSERT_TRUE(Wait("present"));
    }

    std::unique_ptr<CSmartCard> card;
};


TEST_F(PcscTest, OutsideClientsSeeTheCard)
{
    std::string output;
    ASSERT_EQ(testing::Run({"pcsc_scan", "-c", "-n"}, &output), 0) << output;
    EXPECT_NE(output.find(kVirtualReader), std::string::npos) << output;
    EXPECT_NE(output.find("3B 8A 80 01 56 44 56 2D 46 53 20 31 2E 30 78"), std::string::npos) << output;

    // Drops this program's connection so that scriptor has the card to itself.
    card.reset();
    // Selects 3F11/0020 by path, reads four bytes of it, which are still zero, and selects an AID
    // that the card doesn't have, hence the 6A 82.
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
    // The command blocks on the silent card, so it runs in a second thread while this one kills
    // the bridge.
    auto pending = std::async(std::launch::async, [&] {
        try {
            card->SelectFile("/3F00/0000");
        } catch (const scu::Exception& error) {
            return static_cast<int>(error.Facility());
        }
        return -1;
    });
    // Waiting for this line makes sure that the command is under way before the kill.
    EXPECT_EQ(Bridge().ReadLine(), "silent");
    Bridge().Signal(SIGKILL);
    Bridge().Wait();
    // A value of -1 means that the command returned without an error, which fails the check.
    int facility = pending.get();
    EXPECT_TRUE(facility == scu::Exception::fcOS || facility == scu::Exception::fcIOP) << facility;
    Remove();
    EXPECT_NO_THROW(cardsim::CSimulatedCard{Image()});  // the image is whole
}

} // namespace

namespace testing {
// googletest wants the instantiation in the namespace of the suite, so it stands outside iop's
// unnamed one.
INSTANTIATE_TYPED_TEST_SUITE_P(Pcscd, ReaderContract, ::testing::Types<PcscTest>);
} // namespace testing
} // namespace iop
