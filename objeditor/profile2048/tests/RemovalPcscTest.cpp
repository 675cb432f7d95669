// Either Java-card profile dialog open on a simulated card in the virtual
// reader of a real pcscd: taking the card out ends the dialog as Cancel.
// Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "EditorFixture.h"
#include "EditorOverPcsc.h"

#include "vrlZeph/CPFAdvancedForm.h"

#include "cardsim/EditorCards.h"

#include <csignal>

namespace {

using iop::testing::kVirtualReader;

class RemovalPcscTest : public iop::testing::CBridgedCardTest, public ::testing::WithParamInterface<bool> {
protected:
    void InsertCard() override
    {
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        dialogs.Start();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true));
    }
    void TearDown() override
    {
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        MsgBoxDouble::Reset();
        CBridgedCardTest::TearDown();
    }

    std::unique_ptr<vrlZeph::Zeph> zeph;
    DialogScript dialogs;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
};

TEST_P(RemovalPcscTest, TakingTheCardOutEndsTheDialogAndKeepsTheProfile)
{
    const bool wide = GetParam();
    zeph = std::make_unique<vrlZeph::Zeph>();
    zeph->InitProperties();
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    ASSERT_TRUE(zeph->m_bConnected);

    zeph->m_bSupports2048 = wide;
    zeph->m_NumIDs = "2";
    zeph->m_NumIDs_2048 = "3";
    zeph->m_PriSpace = "4000";
    zeph->m_MaxPIN = zeph->m_MaxPINUnblock = "14";
    zeph->m_bProfileChanged = false;
    QString shown;
    bool okBefore = false;
    dialogs.actions.push_back([&](QWidget* w) {
        auto* form = qobject_cast<vrlZeph::CPFAdvancedForm*>(w);
        ASSERT_NE(form, nullptr) << w->objectName().toStdString();
        shown = form->objectName();
        form->txtPerso[1]->SetText("5000");
        form->bOK = okBefore = true; // the removal clears it
        Bridge().Signal(SIGUSR1);    // the card goes; the dialog stays open until the event comes
    });
    zeph->cmdProfile_Click(3);

    EXPECT_EQ(shown, wide ? "frmCPFAdvanced2048" : "frmCPFAdvanced");
    EXPECT_TRUE(okBefore);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_FALSE(zeph->m_bProfileChanged);
    EXPECT_EQ(zeph->m_PriSpace, "4000");
    EXPECT_EQ(zeph->m_NumIDs_2048, "3");
    EXPECT_TRUE(zeph->m_forms.empty());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, RemovalPcscTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "frmCPFAdvanced2048" : "frmCPFAdvanced");
                         });

} // namespace
