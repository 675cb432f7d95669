// Connect through a real pcscd: the simulated file-system card enters
// vsmartcard-vpcd's virtual reader through the card bridge. Needs the pcscd
// test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "MockCard.h"
#include "TwoCards.h"
#include "cci/EdgeCard.h"

#include "iop/testing/SimulatedCard.h"

#include <csignal>

namespace {

using iop::testing::kVirtualReader;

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

class PcscConnectTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(iop::testing::StandardFileSystemCard()); }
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

TEST_F(PcscConnectTest, TwoCardsOfOneReaderOnOneThread)
{
    const cci::CCardFormatFactory table[] = {AnyCard::Make, nullptr};
    cci::testing::UseTwoCardsOfOneReader([&] { return cci::CCardHandle(cci::Connect(kVirtualReader, table)); },
                                         [this] { Bridge().Signal(SIGTERM); });
}

TEST_F(PcscConnectTest, TheNativeProbeFindsTheFileSystemEdge)
{
    std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(kVirtualReader, false);
    EXPECT_EQ(cci::CEdgeCard::Probe(*smartCard), cci::etFileSystem);
}

} // namespace
