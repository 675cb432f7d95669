// The Card tab on the personalised GSC-IS card in the virtual reader of a
// real pcscd.
#include "BridgedCard.h"
#include "PersonalisedCard.h"

#include "CardSpaceDisplay.h"
#include "GscisCards.h"
#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PwdDlg.h"
#include "Registry.h"

#include "gscp/GscCard.h"
#include "iop/SimulatedReaders.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "win/module.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace {

using namespace ksvtest;

class CardTabPcsc : public iop::testing::CBridgedCardTest {};

// Runs the whole way from a personalised card image through connecting and the PIN to the page's
// slices, and then disconnects.
TEST_F(CardTabPcsc, PersonalisedGscisCardShowsItsSpace)
{
    qttesting::Application();
    SetCommandLineText("");
    std::vector<QString> boxes;
    SetMessageBoxHook([&](const QString& text, int, QWidget*) { boxes.push_back(text); });
    QStringList modals;
    CardSpaceDisplay::SetModalHook([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        // A message box is recorded by its text, other dialogs by their title.
        modals << (box ? box->text() : dialog.windowTitle());
    });
    gscistest::InstallGscProxy();
    std::filesystem::create_directories(win::LibraryDir());
    // The link gives the real library the file name under which it is looked up; its directory has
    // to exist first.
    std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
    // The settings are stored before the application object is made, so they are in place when it
    // starts.
    PutDword(kUserKey, "InterfaceStyle", 1);
    PutText(kUserKey, "DataModel", CARDSPACE_DATAMODEL);

    // Personalised in a simulated reader, then plugged into pcscd's.
    gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
    gscinit::CGSCCardProfile profile;
    const std::filesystem::path image = cardtabtest::PersonalisedGscisCard(models, profile);
    // Personalising needed the simulated reader; with its configuration gone, the reader expected
    // below is the one in pcscd.
    std::filesystem::remove(iop::CSimulatedReaders::ConfigFile());
    const std::filesystem::path bridged = image.parent_path() / "bridged.card";
    std::filesystem::copy_file(image, bridged);
    // An ASSERT failing inside a called function only leaves that function; this wrapper ends the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(InsertImage(bridged));
    {
        // The inner block destroys the window and the application before the hooks are cleared and
        // the images released.
        CMyApp app;
        app.CreateMainWindow();
        ImplGscisZephMainWin& window = *app.MainWindow();
        window.setRdrs();
        ASSERT_EQ(window.CurrentReader(), iop::testing::kVirtualReader);
        QTimer feeder;
        // The click on the connect button below does not return while the PIN dialog is open, so
        // the PIN is entered from a timer that fires in the dialog's own event loop. Ticks before
        // the dialog is the active modal one do nothing.
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            ImplGscisZephPwdDlg* dialog = window.PinDialog();
            if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog)
                return;
            dialog->PwdDlg_LineEdit->setText(QString::fromStdString(cardtabtest::kPin));
            dialog->PwdDlg_buttonOk->click();
        });
        feeder.start(10);
        window.MainWin_CnxnPushBtn->click();
        // On failure the first message box collected above is printed.
        ASSERT_TRUE(window.IsLoggedIn()) << (boxes.empty() ? "" : boxes.front().toStdString());
        ASSERT_NE(window.GscCard(), nullptr);

        CardSpaceDisplay& page = *window.CardPage();
        EXPECT_EQ(page.DataModelBox->text(), "Card Tab Test Model");
        ASSERT_EQ(page.cardTabWidget->count(), 2);
        EXPECT_EQ(page.cardTabWidget->tabText(0), "Graphs");
        EXPECT_EQ(page.cardTabWidget->tabText(1), "GSC Data");
        // The expected figures are summed from the profile the card was personalised with: both
        // buffers of each object, with PKI objects under certificates and the others under the
        // data model.
        std::uint32_t dataModel = 0;
        std::uint32_t certificates = 0;
        for (const auto& srv : profile.getDefaultACA()->srvApplets)
            for (const auto& object : srv->objects)
                (object->isPki() ? certificates : dataModel) +=
                    std::uint32_t(object->getTBufferSize()) + object->getVBufferSize();
        EXPECT_EQ(page.Slices().dataModel, dataModel);
        EXPECT_EQ(page.Slices().certificates, certificates);
        // The same sum as the page test expects for one 1024-bit and one 2048-bit key.
        EXPECT_EQ(page.Slices().privateKeys, 417u + 737u);
        ASSERT_NE(page.GscDataChart(), nullptr);
        page.GscDataChart()->clickSlice(1);
        page.GscDataChart()->clickSlice(7);
        EXPECT_EQ(modals, QStringList({"GSC Applet System Details",
                                       "No additional information available about the free space."}));
        // The same button now disconnects, and the page goes back from two tabs to one.
        window.MainWin_CnxnPushBtn->click();
        EXPECT_FALSE(window.IsConnected());
        EXPECT_EQ(page.cardTabWidget->count(), 1);
    }
    CardSpaceDisplay::SetModalHook({});
    SetMessageBoxHook({});
    CleanupImageCollection();
}

} // namespace
