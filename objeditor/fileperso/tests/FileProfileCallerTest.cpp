// The file-card profile dialogs as the profile pane's Advanced opens them, on
// a connected simulated card: the 2048-bit answer picks the dialog, OK reads
// the boxes back, Cancel and a card removal put the live values back; and
// both dialogs as a person sees them.
#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmCPFAdvancedFile.h"
#include "vrlZeph/modMain.h"

#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cardsim/EditorCards.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using vrlZeph::CPFAdvancedFileForm;
using vrlZeph::Zeph;
using iop::testing::kReader;

// The bool parameter stands for the card's 2048-bit answer, so a test body runs once for each
// dialog. Unlike a test that builds the form by hand, this one goes through Zeph's own click
// handler and judges the result by Zeph's live values.
class FileProfileCaller : public testing::TestWithParam<bool> {
protected:
    // The hook, the factories and the simulated card have to be in place before Zeph is built and
    // connected. The profile values are written after the connection, so the tests start from
    // these numbers whatever connecting leaves behind.
    void SetUp() override
    {
        qttesting::Application();
        m_previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory({});
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), false));
        vrlZeph::ZeroRecordValues();
        vrlZeph::RecordValue(vrlZeph::MsgKind::StandardError) = 1; // the editor's own messages only logged
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        ASSERT_TRUE(zeph->ConnectToReader(kReader));
        // Replaces what the simulated card answered, because this flag decides which dialog the
        // click opens.
        zeph->m_bSupports2048 = GetParam();
        // "0" is chosen on purpose: the 1024-bit dialog raises it to "1" on opening, so a Cancel
        // that restored nothing would show up.
        zeph->m_NumIDs = "0";
        zeph->m_NumIDs_2048 = "2";
        zeph->m_PriSpace = "300";
        zeph->m_PubSpace = "200";
        zeph->m_KeyGen = 0;
        zeph->m_FavorSpeed = vrlZeph::Signing_Speed;
        zeph->m_CAPI = 1;
        zeph->m_PINAttempts = "8";
        zeph->m_UnblockAttempts = "8";
        // Cleared last, so a true value after the dialog can only come from what the test did.
        zeph->m_bProfileChanged = false;
    }
    // The trapped errors are checked before Zeph is destroyed, so errors raised by its destruction
    // are not counted. The hook captures this fixture and must be put back before the fixture goes
    // away.
    void TearDown() override
    {
        vrlZeph::SetMsgBoxFactory({});
        EXPECT_TRUE(trapped.empty());
        zeph.reset();
        vrlZeph::ZeroRecordValues();
        IOPLib::SetSystemFactory({});
        errortrap::SetDialogHook(m_previousHook);
    }

    // Runs Advanced; while the dialog is up, act gets it.
    void Advanced(const std::function<void(CPFAdvancedFileForm&)>& act)
    {
        bool reached = false;
        // Queued before the click because the click does not return while the dialog is up; the
        // timer fires inside that wait. Capturing locals by reference works since they outlive the
        // click.
        QTimer::singleShot(0, [&] {
            auto* form = zeph->m_forms.empty() ? nullptr : qobject_cast<CPFAdvancedFileForm*>(zeph->m_forms.back());
            // A failed assertion leaves just this lambda; reached then stays false and the check
            // after the click fails as well.
            ASSERT_NE(form, nullptr);
            reached = true;
            EXPECT_TRUE(form->isVisible());
            act(*form);
            // Lets the click return when act has left the dialog open.
            if (form && form->isVisible())
                form->hide();
        });
        zeph->cmdProfileFile_Click(3);
        EXPECT_TRUE(reached);
        EXPECT_TRUE(zeph->m_forms.empty()) << "the dialog is unloaded";
    }
    QString SpaceCaption() const { return zeph->lblLabels.at(27)->Caption(); }
    // Computed from the live values at the moment of the call, so a match with the caption proves
    // that the caption was refreshed after the last change.
    QString Required() const
    {
        return "Space Required: " + QString::number(zeph->GetPersonalizeSpaceRequired()) + " bytes";
    }

    std::unique_ptr<Zeph> zeph;
    std::vector<long> trapped;

private:
    errortrap::DialogHook m_previousHook;
};

TEST_P(FileProfileCaller, CancelPutsTheLiveValuesBack)
{
    Advanced([&](CPFAdvancedFileForm& form) {
        EXPECT_EQ(form.objectName(), GetParam() ? "frmCPFAdvancedFile2048" : "frmCPFAdvancedFile");
        EXPECT_EQ(form.Is2048(), GetParam());
        // The 1024-bit dialog opens a saved "0" as "1".
        EXPECT_EQ(zeph->m_NumIDs, GetParam() ? "0" : "1");
        // Typing reaches the live value while the dialog is still open, which is why Cancel has
        // something to undo.
        form.txtPerso[1]->SetText("1000");
        EXPECT_EQ(zeph->m_PriSpace, "1000");
        EXPECT_EQ(SpaceCaption(), Required());
        if (GetParam()) {
            form.optOptimizations[1]->click();
            EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Card_Space);
        }
        form.cmdCancel->click();
    });
    // In the 1024-bit run this value went from "0" to "1" on opening and must be "0" again.
    EXPECT_EQ(zeph->m_NumIDs, "0");
    EXPECT_EQ(zeph->m_PriSpace, "300");
    EXPECT_EQ(zeph->m_NumIDs_2048, "2");
    EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Signing_Speed);
    EXPECT_FALSE(zeph->m_bProfileChanged);
    EXPECT_EQ(SpaceCaption(), Required());
}

TEST_P(FileProfileCaller, OkReadsTheBoxesBack)
{
    Advanced([&](CPFAdvancedFileForm& form) {
        form.txtPerso[0]->SetText("4");
        if (GetParam()) {
            form.txtPerso[6]->SetText("3");
            form.optOptimizations[1]->click();
        }
        form.txtPerso[4]->SetText("5");
        form.txtPerso[5]->SetText("6");
        form.chkPerso[1]->SetValue(1);
        form.chkPerso[4]->SetValue(1);
        // ASCII is picked before the text is set, since switching the mode converts what the box
        // already holds.
        form.optAsciiHex[0]->click();
        form.txtPerso[7]->SetText("abcdefgh");
        form.cmdOK->click();
        EXPECT_TRUE(form.bOK);
        EXPECT_FALSE(form.isVisible());
    });
    EXPECT_TRUE(zeph->m_bProfileChanged);
    EXPECT_EQ(zeph->m_NumIDs, "4");
    // The 1024-bit dialog has no box for this count, so the starting "2" must survive OK.
    EXPECT_EQ(zeph->m_NumIDs_2048, GetParam() ? "3" : "2");
    EXPECT_EQ(zeph->m_FavorSpeed, GetParam() ? vrlZeph::Card_Space : vrlZeph::Signing_Speed);
    EXPECT_EQ(zeph->m_PINAttempts, "5");
    EXPECT_EQ(zeph->m_UnblockAttempts, "6");
    EXPECT_EQ(zeph->m_PKCS11, 1);
    EXPECT_EQ(zeph->m_SetTransPort, 1);
    // The eight letters arrive as hex codes, two digits for one letter: "a" is 61 and "h" is 68.
    EXPECT_EQ(zeph->m_TransPort, "6162636465666768");
    EXPECT_EQ(SpaceCaption(), Required());
}

TEST_P(FileProfileCaller, CardRemovalWhileOpenCountsAsCancel)
{
    Advanced([&](CPFAdvancedFileForm& form) {
        form.txtPerso[2]->SetText("999");
        // Set to true beforehand, so the false below proves that the removal itself cleared it.
        form.bOK = true;
        zeph->m_sys_CardRemoved(kReader);
        EXPECT_FALSE(form.bOK);
        EXPECT_FALSE(form.isVisible());
    });
    EXPECT_EQ(zeph->m_PubSpace, "200");
    EXPECT_EQ(zeph->m_NumIDs, "0");
    EXPECT_FALSE(zeph->m_bProfileChanged);
    EXPECT_FALSE(zeph->m_bConnected);
}

// What a person sees of the dialog as the pane opens it: every text whole, no
// control cut off or covered (the picture is kept for a look).
TEST_P(FileProfileCaller, ShowsEveryTextWhole)
{
    Advanced([&](CPFAdvancedFileForm& form) {
        form.txtPerso[3]->SetText("office.cpf");
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(qttesting::LayoutFaults(form), std::vector<std::string>());
        const QString dir = QDir(QString(VRL_GRAB_DIR)).absolutePath();
        // Saving a picture does not create missing folders.
        QDir().mkpath(dir);
        // The object name differs between the variants, so the second run does not overwrite the
        // first picture.
        form.grab().save(dir + "/" + form.objectName() + ".png");
        form.cmdCancel->click();
    });
}

INSTANTIATE_TEST_SUITE_P(Both, FileProfileCaller, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "For2048" : "For1024"; });

} // namespace
