// Connect through a real pcscd: the simulated file-system card enters
// vsmartcard-vpcd's virtual reader through the card bridge. Needs the pcscd
// test fixture (pcscd runs as root); skips otherwise.
#include "MockCard.h"
#include "cci/EdgeCard.h"
#include "Processes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/testing/SimulatedCard.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using iop::testing::kVirtualReader;

bool Wait(const char* state)
{
    return iop::testing::Run({VRL_PCSC_WAIT, kVirtualReader, state, "10"}) == 0;
}

// The format of every card; notes whether Initialize ran inside the reader's
// PC/SC transaction.
class AnyCard : public mock::Card {
public:
    AnyCard(const std::string& reader, std::unique_ptr<iop::CSmartCard> smartCard)
        : Card(reader, std::move(smartCard))
    {
    }

    static cci::CCard* Make(const std::string& reader, std::unique_ptr<iop::CSmartCard>& smartCard)
    {
        return new AnyCard(reader, std::move(smartCard));
    }

    void Initialize() override
    {
        initializedInTransaction = SmartCard()->Lock().Depth() > 0 && LockCount() == 1;
        serialAtInitialize = SerialNumber();
    }

    bool initializedInTransaction = false;
    scu::Blob serialAtInitialize;
};

class PcscConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_claim = std::make_unique<iop::testing::CVirtualReaderLock>();
        auto readers = iop::CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end())
            GTEST_SKIP() << "pcscd with the virtual reader \"" << kVirtualReader << "\" is not running";
        ASSERT_TRUE(Wait("absent")) << "another card program holds the virtual reader";
        std::filesystem::path image = videvov::RootDir() / "pcsc.card";
        cardsim::CSimulatedCard::Create(image, iop::testing::StandardFileSystemCard());
        m_bridge = std::make_unique<iop::testing::CProcess>(
            std::vector<std::string>{VRL_CARD_BRIDGE, "--image", image});
        ASSERT_EQ(m_bridge->ReadLine(), "inserted");
        ASSERT_TRUE(Wait("present"));
    }

    void TearDown() override
    {
        if (m_bridge) {
            m_bridge.reset();
            Wait("absent");
        }
        m_claim.reset();
    }

    std::unique_ptr<iop::testing::CVirtualReaderLock> m_claim;
    std::unique_ptr<iop::testing::CProcess> m_bridge;
};

TEST_F(PcscConnectTest, WinningFormatIsInitialisedInsideATransaction)
{
    const cci::CCardFormatFactory table[] = {AnyCard::Make, nullptr};
    cci::CCardHandle card(cci::Connect(kVirtualReader, table));
    auto& any = static_cast<AnyCard&>(*card);
    EXPECT_TRUE(any.initializedInTransaction);
    EXPECT_EQ(any.serialAtInitialize,
              scu::Blob(iop::testing::kSerialNumber.begin(), iop::testing::kSerialNumber.end()));
    EXPECT_EQ(any.SmartCard()->Lock().Depth(), 0u);
    EXPECT_TRUE(card->IsReady());
}

TEST_F(PcscConnectTest, TheNativeProbeFindsTheFileSystemEdge)
{
    std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(kVirtualReader, false);
    EXPECT_EQ(cci::CEdgeCard::Probe(*smartCard), cci::etFileSystem);
}

} // namespace
