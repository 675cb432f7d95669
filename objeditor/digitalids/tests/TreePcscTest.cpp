// The digital-ID tree of a personalised applet card behind the virtual reader
// through a real pcscd. Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "DigitalIdCard.h"
#include "TreeTable.h"

#include "cardobjects/Fake.h"
#include "cardsim/AppletCards.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

namespace {

using namespace tree_testing;
using iop::testing::kVirtualReader;

class TreePcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(cardsim::PersonalisedAppletCard(0x0107));
        cci::CCardHandle card(kVirtualReader);
        card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
        digitalid_testing::WriteObjects(card);
    }
};

TEST_F(TreePcscTest, TheSameTreeAppearsInBothStyles)
{
    IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
    for (std::int32_t style : {vrlZeph::AdminStyle, vrlZeph::UserStyle}) {
        SCOPED_TRACE(style);
        QStringList statuses; // outlives the control, whose teardown disconnects and reports too
        Zeph zeph;
        zeph.SetInterfaceStyle(style);
        ASSERT_TRUE(zeph.m_cciCard->Connect(kVirtualReader));
        zeph.m_bConnected = true;
        IOPLib::CardPtr iop = zeph.m_cciCard->GetIOPCard();
        QObject::connect(&zeph, &Zeph::StatusMsg, [&](QString& text) { statuses << text; });
        zeph.RefreshDigIDPane();
        EXPECT_EQ(Branch(zeph, "Card"), WithCardName(style == vrlZeph::AdminStyle ? kAdminCard : kUserCard,
                                                     iop->CardName()));
        EXPECT_EQ(statuses.last(), "");
        EXPECT_FALSE(iop->EndTransaction()); // the refresh closed its transaction
    }
    IOPLib::SetSystemFactory({});
}

} // namespace
