// The editor on simulated cards in the virtual reader of a real pcscd (the
// card bridge plugs the image in): connection, recognition, the PIN check,
// the card pane and the label, and the bridge's removal and insertion as card
// events. Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "EditorOverPcsc.h"
#include "EditorFixture.h"

#include "vrlZeph/CardPane.h"
#include "vrlZeph/modMain.h"

#include "cardsim/EditorCards.h"
#include "win/module.h"

#include <QDeadlineTimer>

#include <csignal>
#include <filesystem>

namespace {

using iop::testing::kVirtualReader;
using vrlZeph::AdminStyle;
using vrlZeph::Zeph;

struct BridgedCase {
    const char* model;
    std::int32_t cardType;
};

void PrintTo(const BridgedCase& c, std::ostream* os)
{
    *os << c.model;
}

class ZephPcscTest : public iop::testing::CBridgedCardTest, public ::testing::WithParamInterface<BridgedCase> {
protected:
    // Insert comes last, so that the message box double and the dialog script already stand when
    // the card appears. PrepareEditorOverPcsc hands back the former message box factory for
    // TearDown.
    void InsertCard() override
    {
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        dialogs.Start();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam().model), true));
    }
    void TearDown() override
    {
        // The editor goes first, while the reader and the message box double it may still use are
        // there; the base class ends last.
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        MsgBoxDouble::Reset();
        CBridgedCardTest::TearDown();
    }

    void MakeEditor()
    {
        zeph = std::make_unique<Zeph>();
        zeph->InitProperties();
        zeph->SetInterfaceStyle(AdminStyle);
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [this](QString& t) { events << "StatusMsg " + t; });
        QObject::connect(zeph.get(), &Zeph::Connected,
                         [this](QObject*& card) { events << QString("Connected ") + (card ? "card" : "none"); });
        QObject::connect(zeph.get(), &Zeph::Disconnected, [this] { events << "Disconnected"; });
    }

    // Processes events until the condition holds (at most 10 s).
    static bool WaitUntil(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(10000);
        // Each pass handles events for about 50 ms. The condition is asked once more after the
        // loop, so that a change in the last pass still counts; it must therefore bear being
        // called repeatedly.
        while (!deadline.hasExpired() && !condition())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return condition();
    }

    std::unique_ptr<Zeph> zeph;
    QStringList events;
    DialogScript dialogs;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
};

TEST_P(ZephPcscTest, ConnectsFillsTheCardPaneAndKeepsANewLabel)
{
    const BridgedCase& c = GetParam();
    MakeEditor();
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    ASSERT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(events.value(0), "Connected card");
    EXPECT_EQ(zeph->m_CardState, 2);
    EXPECT_EQ(zeph->iopCardEvents->CardType(), c.cardType);
    EXPECT_EQ(zeph->vsTabMain->tabText(Zeph::TabPersonalize), "Repersonalize");
    EXPECT_TRUE(zeph->m_bCardSpaceRead);
    EXPECT_TRUE(zeph->lblSpace[0]->Caption().endsWith(" bytes used"));
    EXPECT_GT(ax::Val(zeph->shpSpace[3]->Tag()), 0);
    // Directory sizes are counted in steps of 4 bytes, so the file-space figure of a file-system
    // card must divide by 4.
    if (c.cardType == 1) {
        EXPECT_EQ(zeph->shpSpace[5]->Tag().toInt() % 4, 0);
        EXPECT_TRUE(zeph->m_cardPaneCalls.contains("DrawPie picFileSpace shpSpace(4) shpSpace(5) 1 True"));
    }
    // One pie for private and one for public space; filling the pane twice while connecting would
    // give four.
    EXPECT_EQ(zeph->m_cardPaneCalls.filter("picTabs(1)").size(), 2);

    // The PIN verified on connect is kept: the label asks for none.
    zeph->txtCardLabel->setText("Through pcscd");
    zeph->comCardLabelApply_Click();
    EXPECT_EQ(zeph->m_iTransCount, 0);
    ASSERT_TRUE(zeph->DisconnectFromReader());
    // Disconnecting empties the box, so the text found after the next connection must have come
    // from the card.
    EXPECT_EQ(zeph->txtCardLabel->text(), "");

    // A fresh connection (the card may still hold the verified PIN and not ask).
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    EXPECT_EQ(zeph->txtCardLabel->text(), "Through pcscd");
    EXPECT_TRUE(zeph->DisconnectFromReader());
}

TEST_P(ZephPcscTest, TheBridgesInsertionPromptsAndItsRemovalDisconnects)
{
    MakeEditor();
    zeph->SetAutoConnect(true);
    // SIGUSR1 makes the bridge take the card out and SIGUSR2 put it back. The editor has not
    // connected yet, so this removal merely prepares the insertion.
    Bridge().Signal(SIGUSR1);
    ASSERT_TRUE(Wait("absent"));

    // Both answers are queued before the signal, because the questions come up inside WaitUntil
    // while it processes events.
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(ax::vbYes));
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    Bridge().Signal(SIGUSR2);
    // Waiting for the transaction count as well keeps the checks below from starting while the
    // connection still holds a transaction.
    ASSERT_TRUE(WaitUntil([&] { return zeph->m_bConnected && zeph->m_iTransCount == 0; }));
    ASSERT_FALSE(MsgBoxDouble::allShown.empty());
    EXPECT_EQ(MsgBoxDouble::allShown[0].text, QString("You just inserted a card into the ") + kVirtualReader +
                                              " reader.  Do you want to connect to it?");
    EXPECT_EQ(MsgBoxDouble::allShown[0].title, "AutoConnect");
    EXPECT_EQ(zeph->m_CardState, 2);

    // Nothing here calls DisconnectFromReader, so the card event alone has to end the connection.
    Bridge().Signal(SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return !zeph->m_bConnected; }));
    EXPECT_EQ(zeph->m_CardState, 0);
    EXPECT_TRUE(events.contains("Disconnected"));
}

// The number is the type the editor must recognise, not a setting; 1 also turns on the file-space
// checks of the first test.
INSTANTIATE_TEST_SUITE_P(Cards, ZephPcscTest,
                         ::testing::Values(BridgedCase{"fs-morvalis", 1}, BridgedCase{"java-32k", 4}));

} // namespace
