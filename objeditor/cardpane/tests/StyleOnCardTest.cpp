// The interface style written while a simulated card is connected, and the
// stored reader name.
#include "EditorFixture.h"

#include "cardsim/CardModel.h"
#include "cardsim/EditorCards.h"
#include "iop/testing/SimulatedCard.h"

namespace {

using vrlZeph::Zeph;

// Checks the editor's connection state around a simulated card. Connect registers the card, makes
// the editor and connects it with a scripted PIN, so each test starts from a live connection and
// then reads signals, flags or the reader name. The editor is destroyed before a second one is
// made within a test.
class StyleOnCardTest : public EditorTest {
protected:
    void Connect()
    {
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true));
        RUDEdi::SetCardFactory({});
        dialogs.actions.push_back(DialogScript::EnterPin("1234"));
        MakeEditor();
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        ASSERT_TRUE(zeph->m_bConnected);
    }
};

TEST_F(StyleOnCardTest, AStyleWriteDisconnectsFirstAlsoWhenUnchanged)
{
    for (std::int32_t style : {vrlZeph::AdminStyle, vrlZeph::UserStyle}) {
        SCOPED_TRACE(style);
        Connect(); // the editor was made in AdminStyle: the first write keeps the value
        // Both signals append to one list, so comparing it proves the order as well as that a
        // write of the same value still reports a change.
        QStringList order;
        QObject::connect(zeph.get(), &Zeph::Disconnected, [&] { order << "Disconnected"; });
        QObject::connect(zeph.get(), &ax::Control::propertyChanged, [&](const QString& key) { order << key; });
        zeph->SetInterfaceStyle(style);
        EXPECT_EQ(order, (QStringList{"Disconnected", "InterfaceStyle"}));
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_EQ(zeph->m_CardState, 0);
        // Destroyed while order still exists, because the connected lambdas hold references to it.
        zeph.reset();
    }
}

TEST_F(StyleOnCardTest, TheReaderNameIsKeptAfterADisconnect)
{
    MakeEditor();
    EXPECT_EQ(zeph->GetReader(), "");
    EXPECT_EQ(zeph->property("GetReader").toString(), "");
    zeph->ConnectedProc(nullptr, "Reader A");
    EXPECT_EQ(zeph->GetReader(), "Reader A");
    zeph.reset();

    Connect();
    EXPECT_EQ(zeph->GetReader(), iop::testing::kReader);
    EXPECT_TRUE(zeph->DisconnectFromReader());
    EXPECT_EQ(zeph->GetReader(), iop::testing::kReader);
    // An empty name must not replace the stored one.
    zeph->ConnectToReader("");
    EXPECT_EQ(zeph->GetReader(), iop::testing::kReader);
}

} // namespace
