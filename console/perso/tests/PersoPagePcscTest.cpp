// A personalisation of the blank GSC-IS card in the virtual reader of a real pcscd.
#include "BridgedCard.h"

#include "GscisCards.h"
#include "Helpers.h"
#include "KeySets.h"
#include "MyApp.h"
#include "PersoForm.h"
#include "Registry.h"

#include "cardsim/GscisEdgeCard.h"
#include "cci/Card.h"
#include "cci/GscisProxy.h"
#include "cci/Handles.h"
#include "gscinit/CardProfile.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "testing/root.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

namespace {

// Takes a blank simulated card through the whole personalisation page and then reads the result
// back from the card. The fixture inserts the card; the test writes placeholder load files and a
// profile, has the page open that profile through its file dialog, fills in keys, label and PIN,
// and starts the run. The files and the load path setting must be in place before the page is
// used.
class PersoPagePcsc : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        Insert(cardsim::CGscisEdgeCard::Blank(cardsim::CGscisEdgeCard::FactoryKeys(), false, false));
    }
};

TEST_F(PersoPagePcsc, TheBlankCardIsPersonalisedFromAProfileFile)
{
    qttesting::Application();
    SetCommandLineText("");
    std::vector<std::pair<QString, int>> boxes;
    SetMessageBoxHook([&](const QString& text, int kind, QWidget*) { boxes.push_back({text, kind}); });
    gscistest::InstallGscProxy();
    const auto root = videvov::testing::CurrentRoot();
    const auto applets = root / "applets";
    std::filesystem::create_directories(applets);
    // Each file holds only a line such as "load file of GSCAuth". The stream is a temporary, so
    // the file is closed before the next one is written.
    for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
        std::ofstream(applets / (std::string(package) + ".cap")) << "load file of " << package;
    ksvtest::PutText(ksvtest::kUserKey, "LoadFilePath", applets.string());
    gscinit::CGSCCardProfile profile;
    profile.getDefaultACA()->addPin(new gscinit::CGSCPinPolicy);
    profile.apiSettingsPresent = true;
    profile.publicSpace = 600;
    const auto file = root / "pcsc-profile.xml";
    ASSERT_TRUE(profile.RenderToDom(file.string()));
    {
        // The inner scope ends the page and then the app before the card is opened again below.
        CMyApp app;
        app.SetReader(iop::testing::kVirtualReader);
        app.SetCardPresent(true);
        ImplPersoForm page;
        // Registered before the click, because the click does not return until the file dialog is
        // closed.
        qttesting::WhenModal([&file](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            qttesting::SelectFile(dialog, QString::fromStdString(file.string()));
            // done is protected in QFileDialog but public in QDialog, hence the cast; the call is
            // virtual and still reaches the file dialog's own version.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        page.Perso_NewPushButton->click();
        ASSERT_NE(page.Profile(), nullptr);
        for (QLineEdit* key : {page.Perso_AuthKeyLineEdit, page.Perso_MacKeyLineEdit, page.Perso_KekKeyLineEdit})
            key->setText("404142434445464748494A4B4C4D4E4F");
        page.PersoForm_LabelLineEdit->setText("Through pcscd");
        page.Perso_UserPinLineEdit->setText("24681357");
        int personalized = 0;
        QObject::connect(&page, &ImplPersoForm::CardPersonalized, [&personalized] { ++personalized; });
        page.PersoPersonalizePB->click();
        ASSERT_EQ(boxes.size(), 1u) << boxes[0].first.toStdString();
        // One box in all, and it is the success text, so no error or question came up on the way.
        EXPECT_EQ(boxes[0], std::make_pair(QString("Your card was successfully personalized."), int(mkNone)));
        EXPECT_EQ(personalized, 1);
        app.ReleaseSmartCard();
    }
    {
        // A new handle reads the label from the card itself, not from anything the page still
        // holds.
        cci::CCardHandle card(iop::testing::kVirtualReader);
        EXPECT_EQ(card->Label(), "Through pcscd");
    }
    cci::UnloadGscProxy();
    ImplSelectKeys::ReleaseInstance();
    // The hook refers to the local list of boxes, so it is removed before that list goes away.
    SetMessageBoxHook({});
}

} // namespace
