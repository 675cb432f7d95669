// The logon identities page through pcscd: the logon card's image behind the
// card bridge (another process) in vsmartcard-vpcd's virtual reader.
#include "BridgedCard.h"
#include "StoreCards.h"

#include "GinaForm.h"
#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PinPrompt.h"
#include "Registry.h"

#include "cardsim/EditorCards.h"
#include "cardsim/LogonStore.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "win/root.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <fstream>

namespace {

using namespace storetest;
using namespace ksvtest;

// Drives the logon identities page from login to stored record on a card reached through pcscd,
// once for each of two card models. A store of three identities is built as bytes and written into
// a simulated card, which is then inserted. A window logs in, its page adds a fourth identity
// through the dialog, and the window disconnects. A separate store connection then reads the new
// record back, so the card has the last word and not the page.
class GinaPagePcsc : public iop::testing::CBridgedCardTest {};

TEST_F(GinaPagePcsc, APersonAddsAnIdentityAfterLogin)
{
    // The editor's models, as vrlMakeCard logon makes them (the 0103 store of
    // the other Java card runs in process).
    const struct {
        const char* model;
        std::uint8_t format;
        // Read only where the card casts to CCryptoAppletCard; the file system branch below takes
        // the two files without a version.
        std::uint16_t storeVersion;
    } cases[] = {{"fs-16k", 1, 0}, {"java-dev-32k", 2, 0x0101}};
    qttesting::Application();
    SetCommandLineText("");
    PutDword(kUserKey, "InterfaceStyle", 1);
    std::vector<QString> infos;
    // No message box is expected in either pass, so one that shows fails the test with its text.
    SetMessageBoxHook([](const QString& text, int, QWidget*) { ADD_FAILURE() << text.toStdString(); });
    ImplGina_Form::SetInfoBoxHook([&](const QString&, const QString& text) { infos.push_back(text); });
    std::filesystem::create_directories(videvov::RootDir() / "lib");
    // create_symlink throws if the link exists, so this setup runs once, before the loop.
    std::filesystem::create_symlink(VRL_HGINA, videvov::RootDir() / "lib" / "libvrlHGina.so");
    std::filesystem::create_directories(videvov::RootDir() / "lsa");
    std::ofstream(videvov::RootDir() / "lsa" / "domains.conf") << "role = member\nprimary-domain = CORP\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " format " + std::to_string(c.format));
        Remove();
        const gina::StoreFiles files = gina::BuildStoreFiles(c.format, ThreeIdentities(), Filler);
        std::unique_ptr<cardsim::CCardModel> card = cardsim::MakeEditorCard(*cardsim::FindEditorModel(c.model), true);
        if (auto* applet = dynamic_cast<cardsim::CCryptoAppletCard*>(card.get()))
            applet->AddLogonStore(c.storeVersion, files.userList, files.passwords);
        else
            cardsim::AddLogonStoreFiles(dynamic_cast<cardsim::CFileSystemCard&>(*card), files.userList, files.passwords);
        Insert(*card);
        const QString pin = "1234";
        infos.clear();
        {
            // The window lives in its own block: it is disconnected and destroyed before the check
            // below opens its own connection.
            CMyApp app;
            app.CreateMainWindow();
            ImplGscisZephMainWin& window = *app.MainWindow();
            window.setRdrs();
            ASSERT_EQ(window.CurrentReader(), iop::testing::kVirtualReader);
            int prompts = 0;
            // Queued before the click, because the prompt runs a nested event loop and the click
            // returns only after it closes.
            AnswerPinPrompt(window, pin, &prompts);
            window.MainWin_CnxnPushBtn->click();
            ASSERT_TRUE(window.IsLoggedIn());
            ASSERT_NE(window.GinaForm(), nullptr);
            ImplGina_Form& form = *window.GinaForm();
            EXPECT_EQ(form.listBoxUserIdentities->count(), 3);
            qttesting::WhenModal([&](QWidget*) {
                ImplAddGinaUserForm* dialog = form.Dialog();
                QTest::keyClicks(dialog->lineEditUserName, "dave");
                QTest::keyClicks(dialog->lineEditPassword, "d-pass");
                QTest::keyClicks(dialog->lineEditConfirmPassword, "d-pass");
                AnswerPinPrompt(window, pin, &prompts);
                QTest::mouseClick(dialog->pushButtonOK, Qt::LeftButton);
            });
            QTest::mouseClick(form.pushButtonAddUser, Qt::LeftButton);
            // One prompt for the login and one for the add: the page does not reuse the PIN given
            // at login.
            EXPECT_EQ(prompts, 2);
            EXPECT_EQ(infos, std::vector<QString>{"User Added"});
            ASSERT_EQ(form.listBoxUserIdentities->count(), 4);
            // The dialog's domain was left alone, so its first entry is expected; the new identity
            // goes to the end, index 3 after 0 to 2.
            EXPECT_EQ(form.listBoxUserIdentities->item(3)->text(), form.Dialog()->comboBoxDomain->itemText(0) + "\\dave");
            window.MainWin_CnxnPushBtn->click(); // disconnect
        }
        gina::CStoreConnection check(iop::testing::kVirtualReader);
        ASSERT_NE(check.store, nullptr);
        EXPECT_EQ(check.GetUserCount(), 4);
        check.VerifyUserPin(Pin(pin.toStdString()));
        std::string user, domain;
        gina::Password password;
        check.ReadUser(user, domain, password, 3);
        EXPECT_EQ(user, "dave");
        // The conversion stops at the first zero byte, so a short password must be followed by
        // one.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "d-pass");
    }
    // The hook holds a reference to the local infos and must not outlive it.
    ImplGina_Form::SetInfoBoxHook({});
    SetMessageBoxHook({});
    CleanupImageCollection();
}

} // namespace
