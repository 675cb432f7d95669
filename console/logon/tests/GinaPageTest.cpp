// The logon identities page on simulated cards in process.
#include "StoreCards.h"

#include "GinaForm.h"
#include "Helpers.h"
#include "Interruptions.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PinPrompt.h"
#include "PwdDlg.h"
#include "Registry.h"

#include "cardsim/SimulatedCard.h"
#include "iop/EventMonitor.h"
#include "iop/SimulatedReaders.h"
#include "qtapp/testing/MemorySearch.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qttesting/Modal.h"
#include "win/root.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace storetest;
using namespace ksvtest;

namespace {

// Exercises the page that lists a card's logon identities, and its add and edit dialog, on
// simulated cards in the test process. The fixture prepares settings, a domain list and the
// application, and records message boxes, info boxes and PIN prompts. Tests put a card in, open
// the page alone or log in through the main window, then click its buttons. Dialogs and prompts
// run nested event loops, so their answers are queued before the click that opens them. Changes
// are checked in the list and, in several tests, by a second connection that reads the card.
const std::string kReader = iop::testing::kReader;

// One message box as the hook received it; kind is compared with values such as mkWarning.
struct Box {
    QString text;
    int kind;
};

// Tests either own a bare page through Open() or use the one the main window makes after a login.
// In the second case page stays null, and helpers that read it directly, such as Items(), cannot
// be used.
class GinaPage : public ::testing::Test {
protected:
    void SetUp() override {
        qttesting::Application();
        ForgetTrustListString();  // each case's own domain list, also in one process
        SetCommandLineText("");
        PutDword(kUserKey, "InterfaceStyle", 1);  // Admin: every control as built
        // The hook replaces the real box, so nothing waits for a click and a test can compare the
        // texts afterwards.
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { boxes.push_back({text, kind}); });
        ImplGina_Form::SetInfoBoxHook([this](const QString& caption, const QString& text) {
            EXPECT_EQ(caption, "KSV");
            infos.push_back(text);
        });
        std::filesystem::create_directories(videvov::RootDir() / "lib");
        std::filesystem::create_symlink(VRL_HGINA, videvov::RootDir() / "lib" / "libvrlHGina.so");
        // With this file the dialog offers three domains in this order: the host's own, CORP and
        // SALES. Several tests rely on the count and on the positions.
        Domains("role = member\nprimary-domain = CORP\ncontroller = DC1\ncontroller-trusts = SALES\n");
        app = std::make_unique<CMyApp>();
        app->CreateMainWindow();
        // Open() gives the page no reader, so the application's current reader is set here.
        app->SetReader(QString::fromStdString(kReader));
    }
    // The page goes before the application it was opened under, and the hooks are cleared last
    // because they capture this fixture.
    void TearDown() override {
        page.reset();
        app.reset();
        ImplGina_Form::SetInfoBoxHook({});
        SetMessageBoxHook({});
    }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk when the caller goes on.
    void Domains(const std::string& conf) {
        std::filesystem::create_directories(videvov::RootDir() / "lsa");
        std::ofstream(videvov::RootDir() / "lsa" / "domains.conf") << conf;
    }
    // The next window is the PIN prompt; the PIN is typed in it (Cancel for an empty one).
    void AnswerPin(const QString& pin) { AnswerPinPrompt(*app->MainWindow(), pin, &prompts); }
    // Stores the PIN under the reader and the number 1, the same pair that CachedPin() and the
    // ClearPin calls use. A test that calls this first expects the page to work without a prompt.
    void CachePin(const std::string& pin) { app->m_pinCacheClient.SetPin(kReader, 1, Pin(pin), true); }
    // Reads the entry that CachePin() writes; the tests take an empty string to mean that no PIN
    // is cached.
    std::string CachedPin() {
        const scu::SecureBytes pin = app->m_pinCacheClient.GetPin(kReader, 1, 0);
        return std::string(pin.begin(), pin.end());
    }

    // The new page is built before the assignment destroys an old one, so tests that open a second
    // page call page.reset() first to keep the two from overlapping.
    ImplGina_Form& Open() {
        page = std::make_unique<ImplGina_Form>();
        return *page;
    }
    // Reads the texts from the list widget, not from the card, so it shows what the page believes
    // is stored. Needs a page from Open().
    QStringList Items() {
        QStringList items;
        for (int i = 0; i < page->listBoxUserIdentities->count(); ++i)
            items << page->listBoxUserIdentities->item(i)->text();
        return items;
    }
    // Runs the dialog with these texts (domain: the entry to choose, empty for
    // the current one); pin: the PIN prompt that follows OK is answered with it.
    void AnswerDialog(const QString& user, const QString& password, const QString& domain = {}, bool ok = true,
                      const QString& pin = {}) {
        // The lambda runs after AnswerDialog has returned, so the texts are captured by copy. A
        // null user leaves the name field as the page filled it, and a null pin means no prompt is
        // expected. An empty but non-null pin would queue a cancelled prompt.
        qttesting::WhenModal([=, this](QWidget*) {
            ImplAddGinaUserForm* dialog = page ? page->Dialog() : app->MainWindow()->GinaForm()->Dialog();
            if (!user.isNull())
                dialog->lineEditUserName->setText(user);
            // Both fields get the same text, since OK is enabled only while they match.
            dialog->lineEditPassword->setText(password);
            dialog->lineEditConfirmPassword->setText(password);
            if (!domain.isEmpty())
                dialog->comboBoxDomain->setCurrentText(domain);
            // Must come before the click on OK: that click does not return until the prompt it may
            // open is closed.
            if (!pin.isNull())
                AnswerPin(pin);
            (ok ? dialog->pushButtonOK : dialog->pushButtonCancel)->click();
        });
    }
    // The list is one string with backslashes between the names, so a list of HOST, CORP and SALES
    // gives HOST. Without a list the result is empty.
    std::string HostDomain() {
        const WCHAR* list = LoadTrustListString(nullptr);
        return list ? QString::fromUtf16(list).split('\\').front().toStdString() : std::string();
    }

    std::unique_ptr<CMyApp> app;
    std::unique_ptr<ImplGina_Form> page;
    std::vector<Box> boxes;
    std::vector<QString> infos;
    // Counts the prompts that were answered, which lets a test tell a cached PIN from a typed one.
    int prompts = 0;
};

// Three kinds of store, each with the PIN cached beforehand or typed, make six cases.
class GinaPageVariants : public GinaPage, public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

INSTANTIATE_TEST_SUITE_P(StoresAndPins, GinaPageVariants,
                         ::testing::Combine(::testing::Values(Kind::Files, Kind::Applet0101, Kind::Applet0103),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Builds the case name from both parameters: Kind::Applet0101 with
                             // false becomes Applet0101Typed.
                             const Kind kind = std::get<0>(info.param);
                             return std::string(kind == Kind::Files        ? "Files"
                                                : kind == Kind::Applet0101 ? "Applet0101"
                                                                           : "Applet0103") +
                                    (std::get<1>(info.param) ? "Cached" : "Typed");
                         });

// Takes one list through each command in turn, so every step starts from the result of the one
// before and the expected lists must be read in order.
TEST_P(GinaPageVariants, ListAddEditRemoveAndMove) {
    AddStoreCard(std::get<0>(GetParam()));
    const bool cached = std::get<1>(GetParam());
    if (cached)
        CachePin("1234");
    ImplGina_Form& form = Open();
    ASSERT_TRUE(form.IsStoreAvailable());
    EXPECT_EQ(Items(), (QStringList{"WORK\\alice", "HOME\\bob", "WORK\\carol"}));

    // A null pin in the cached case queues no prompt answer. In the typed case the PIN is given
    // here only, and the later commands must find it in the cache.
    AnswerDialog("dave", "d-pass", "SALES", true, cached ? QString() : QString("1234"));
    form.pushButtonAddUser->click();
    EXPECT_EQ(Items().back(), "SALES\\dave");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back(), "User Added");
    EXPECT_EQ(CachedPin(), "1234");  // a typed PIN that was verified is cached
    EXPECT_EQ(prompts, cached ? 0 : 1);

    // An edit rewrites the identity in place: bob at row 1 becomes bobby in another domain, and
    // the rows around him stay.
    form.listBoxUserIdentities->setCurrentRow(1);
    AnswerDialog("bobby", "b2", "CORP");
    form.pushButtonEditUser->click();
    EXPECT_EQ(Items()[1], "CORP\\bobby");
    EXPECT_EQ(infos.back(), "User Updated");

    // Moving row 0 down swaps it with row 1, and the selection follows alice to row 1.
    form.listBoxUserIdentities->setCurrentRow(0);
    form.pushButtonMoveDown->click();
    EXPECT_EQ(Items(), (QStringList{"CORP\\bobby", "WORK\\alice", "WORK\\carol", "SALES\\dave"}));
    EXPECT_EQ(form.listBoxUserIdentities->currentRow(), 1);
    // The same the other way: dave goes from row 3 to row 2 and stays selected.
    form.listBoxUserIdentities->setCurrentRow(3);
    form.pushButtonMoveUp->click();
    EXPECT_EQ(Items(), (QStringList{"CORP\\bobby", "WORK\\alice", "SALES\\dave", "WORK\\carol"}));
    EXPECT_EQ(form.listBoxUserIdentities->currentRow(), 2);

    form.listBoxUserIdentities->setCurrentRow(0);
    form.pushButtonRemoveUser->click();
    EXPECT_EQ(Items(), (QStringList{"WORK\\alice", "SALES\\dave", "WORK\\carol"}));
    EXPECT_EQ(infos.back(), "User Removed");
    // boxes.front() is evaluated only when the expectation fails, so it is not called on an empty
    // vector.
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(prompts, cached ? 0 : 1);  // the cached PIN served every later change

    // The moved identities keep their passwords.
    gina::CStoreConnection check(kReader);
    std::string user, domain;
    gina::Password password;
    // The passwords are read only after this connection has verified the PIN itself.
    check.VerifyUserPin(Pin("1234"));
    // After the removal of row 0 the records are alice 0, dave 1, carol 2, matching the list.
    check.ReadUser(user, domain, password, 1);
    EXPECT_EQ(user, "dave");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "d-pass");
    check.ReadUser(user, domain, password, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "a-secret");
}

// With a single identity, row 0 is both the first and the last. No PIN is cached and no answer is
// queued, so both moves must end before they ask for one.
TEST_F(GinaPage, MovesAtTheEndsAndWithOneItemDoNothing) {
    AddStoreCard(Kind::Applet0101, gina::kPlainFormat, {gina::Identity{"solo", "WORK", Pin("x")}});
    ImplGina_Form& form = Open();
    form.listBoxUserIdentities->setCurrentRow(0);
    form.pushButtonMoveUp->click();
    form.pushButtonMoveDown->click();
    EXPECT_EQ(Items(), QStringList{"WORK\\solo"});
    EXPECT_TRUE(infos.empty());
}

// HOME is the domain of a stored identity but not in the configured list. The dialog has to offer
// it anyway, or the edit could not keep the domain.
TEST_F(GinaPage, EditAddsAStoredDomainMissingFromTheTrustList) {
    AddStoreCard(Kind::Applet0101);
    ImplGina_Form& form = Open();
    form.listBoxUserIdentities->setCurrentRow(1);  // HOME\bob
    // Copied out while the dialog is open, and compared after it has closed.
    QStringList entries;
    QString current, user;
    qttesting::WhenModal([&](QWidget*) {
        ImplAddGinaUserForm* dialog = form.Dialog();
        for (int i = 0; i < dialog->comboBoxDomain->count(); ++i)
            entries << dialog->comboBoxDomain->itemText(i);
        current = dialog->comboBoxDomain->currentText();
        user = dialog->lineEditUserName->text();
        // The stored password is not filled in, so an edit needs it typed anew.
        EXPECT_TRUE(dialog->lineEditPassword->text().isEmpty());
        dialog->pushButtonCancel->click();
    });
    form.pushButtonEditUser->click();
    // The three listed domains keep their order and the missing one is appended as the fourth.
    EXPECT_EQ(entries, (QStringList{QString::fromStdString(HostDomain()), "CORP", "SALES", "HOME"}));
    EXPECT_EQ(current, "HOME");
    EXPECT_EQ(user, "bob");
    EXPECT_TRUE(infos.empty());
}

TEST_F(GinaPage, TrustListIsFetchedOnce) {
    AddStoreCard(Kind::Applet0101);
    ImplGina_Form& form = Open();
    // Opening the page does not fill the domains; that happens when the dialog is first used.
    EXPECT_EQ(form.Dialog()->comboBoxDomain->count(), 0);
    AnswerDialog("x", "y", {}, false);
    form.pushButtonAddUser->click();
    EXPECT_EQ(form.Dialog()->comboBoxDomain->count(), 3);
    // If the list were fetched again, entry 1 would now be OTHER instead of CORP.
    Domains("role = controller\nprimary-domain = OTHER\n");
    AnswerDialog("x", "y", {}, false);
    form.pushButtonAddUser->click();
    EXPECT_EQ(form.Dialog()->comboBoxDomain->itemText(1), "CORP");  // still the first list
}

// The limits count UTF-8 bytes, not characters. The test letter takes two bytes, so 17 of them are
// within 32 as characters but exceed it as 34 bytes.
TEST_F(GinaPage, ByteLimitsOfTheDialog) {
    ImplAddGinaUserForm dialog;
    const QString twoByte(QChar(0x00E9));
    dialog.lineEditUserName->setText(twoByte.repeated(11));  // 22 bytes
    EXPECT_TRUE(boxes.empty());
    dialog.lineEditUserName->setText(twoByte.repeated(17));  // 34 bytes
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The user name cannot contain more than 32 bytes, please use a shorter user name.");
    EXPECT_EQ(boxes[0].kind, mkWarning);
    // The refused text is not cut to fit: the field goes back to the last accepted one.
    EXPECT_EQ(dialog.lineEditUserName->text(), twoByte.repeated(11));
    // Exactly 32 bytes are accepted, so the limit is inclusive and the number of boxes stays at
    // one.
    dialog.lineEditUserName->setText(QString(32, 'a'));
    EXPECT_EQ(boxes.size(), 1u);

    // Both fields check for themselves. They start empty, so the refused 18 bytes leave them empty
    // again.
    for (QLineEdit* field : {dialog.lineEditPassword, dialog.lineEditConfirmPassword}) {
        boxes.clear();
        field->setText(twoByte.repeated(9));  // 18 bytes
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The password cannot contain more than 16 bytes, please use a shorter password.");
        EXPECT_TRUE(field->text().isEmpty());
    }
}

// The button is enabled by a non-empty name and two equal passwords. The domain has no part in
// that and is checked only when OK is carried out.
TEST_F(GinaPage, OkRules) {
    ImplAddGinaUserForm dialog;
    EXPECT_FALSE(dialog.pushButtonOK->isEnabled());
    dialog.lineEditUserName->setText("u");
    dialog.lineEditPassword->setText("p");
    EXPECT_FALSE(dialog.pushButtonOK->isEnabled());
    dialog.lineEditConfirmPassword->setText("q");
    EXPECT_FALSE(dialog.pushButtonOK->isEnabled());
    dialog.lineEditConfirmPassword->setText("p");
    EXPECT_TRUE(dialog.pushButtonOK->isEnabled());
    dialog.lineEditUserName->clear();
    EXPECT_FALSE(dialog.pushButtonOK->isEnabled());
    dialog.lineEditUserName->setText("u");

    // No domain to choose.
    dialog.OnOkClicked();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "No field allows empty string.");
    // Zero is QDialog::Rejected and also the initial value, so the dialog was not accepted.
    EXPECT_EQ(dialog.result(), 0);

    // Differing passwords empty both fields and show nothing.
    dialog.comboBoxDomain->addItem("CORP");
    // With its signals blocked the field changes without the dialog noticing, so the mismatch has
    // to be caught by OnOkClicked itself and not by a disabled button.
    dialog.lineEditConfirmPassword->blockSignals(true);
    dialog.lineEditConfirmPassword->setText("other");
    dialog.lineEditConfirmPassword->blockSignals(false);
    dialog.OnOkClicked();
    EXPECT_TRUE(dialog.lineEditPassword->text().isEmpty());
    EXPECT_TRUE(dialog.lineEditConfirmPassword->text().isEmpty());
    // The count is still one from the missing domain above, so the mismatch added no message.
    EXPECT_EQ(infos.size(), 1u);

    // Reset also drops the CORP entry added above, so the next use has to fill the domains again.
    dialog.Reset();
    EXPECT_FALSE(dialog.pushButtonOK->isEnabled());
    EXPECT_EQ(dialog.comboBoxDomain->count(), 0);
}

// The rule of the missing domain seen through the page: OK shows the message, the dialog stays
// open and the card is not changed.
TEST_F(GinaPage, AddWithAnEmptyDomainListShowsTheEmptyFieldMessage) {
    AddStoreCard(Kind::Applet0101);
    std::filesystem::remove(videvov::RootDir() / "lib" / "libvrlHGina.so");  // no domain list
    // The library is already gone here, and SetUp dropped any list kept from an earlier test, so
    // the dialog has no source for its domains.
    ImplGina_Form& form = Open();
    qttesting::WhenModal([&](QWidget*) {
        ImplAddGinaUserForm* dialog = form.Dialog();
        dialog->lineEditUserName->setText("u");
        dialog->lineEditPassword->setText("p");
        dialog->lineEditConfirmPassword->setText("p");
        dialog->pushButtonOK->click();
        // OK left the dialog open, so the Cancel that follows is needed to end the nested loop.
        EXPECT_TRUE(dialog->isVisible());
        dialog->pushButtonCancel->click();
    });
    form.pushButtonAddUser->click();
    EXPECT_EQ(infos, std::vector<QString>{"No field allows empty string."});
    EXPECT_EQ(Items().size(), 3);
}

// A cached PIN the card refuses must not be tried again, as each refusal costs a try. Only two
// wrong PINs are used here; a third would block the card, as the test of refused typed PINs shows.
TEST_F(GinaPage, WrongCachedPinIsCleared) {
    AddStoreCard(Kind::Applet0101);
    CachePin("9999");
    ImplGina_Form& form = Open();
    form.listBoxUserIdentities->setCurrentRow(0);
    // No answer is queued: the cached PIN fails and the command ends without a prompt.
    form.pushButtonRemoveUser->click();
    EXPECT_EQ(Items().size(), 3);
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(CachedPin(), "");
    // A typed wrong PIN stays out of the cache.
    AnswerPin("8888");
    form.pushButtonRemoveUser->click();
    // The cache was emptied by the first failure, so this time the page asked.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(CachedPin(), "");
    EXPECT_EQ(Items().size(), 3);
}

TEST_F(GinaPage, RemoveWithoutSelectionChangesNothing) {
    AddStoreCard(Kind::Applet0101);
    ImplGina_Form& form = Open();
    // Row -1 is Qt's way to have no current item.
    form.listBoxUserIdentities->setCurrentRow(-1);
    AnswerPin("1234");
    form.pushButtonRemoveUser->click();
    // The PIN is asked for even though nothing is selected; the command then ends without a
    // message.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(Items().size(), 3);
    EXPECT_TRUE(infos.empty());
    EXPECT_TRUE(boxes.empty());
    // An empty PIN (the prompt cancelled) ends the operation.
    app->m_pinCacheClient.ClearPin(kReader, 1);
    // The PIN typed above was cached. Without the ClearPin the next removal would go through with
    // no prompt at all.
    AnswerPin("");
    form.listBoxUserIdentities->setCurrentRow(0);
    form.pushButtonRemoveUser->click();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(Items().size(), 3);
}

// In this mode a control is hidden unless a setting names it, and the settings take effect when a
// page is built. That is why the second half opens a new page.
TEST_F(GinaPage, UserModeWithoutSettingsHidesEverything) {
    PutDword(kUserKey, "InterfaceStyle", 0);
    AddStoreCard(Kind::Applet0101);
    ImplGina_Form& form = Open();
    for (QWidget* control : std::initializer_list<QWidget*>{form.listBoxUserIdentities, form.pushButtonAddUser,
                                                            form.pushButtonEditUser, form.pushButtonMoveDown,
                                                            form.pushButtonMoveUp, form.pushButtonRemoveUser})
        EXPECT_TRUE(control->isHidden()) << control->objectName().toStdString();
    // Settings: 2 disables, 3 enables.
    page.reset();
    PutDword(kUserKey + "\\GinaTab", "PushButtonAddUser", 2);
    PutDword(kUserKey + "\\GinaTab", "UserIdentityListBox", 3);
    Open();
    // The value 2 shows the button but disables it, 3 shows the list, and the edit button without
    // a value stays hidden.
    EXPECT_FALSE(page->pushButtonAddUser->isHidden());
    EXPECT_FALSE(page->pushButtonAddUser->isEnabled());
    EXPECT_FALSE(page->listBoxUserIdentities->isHidden());
    EXPECT_TRUE(page->pushButtonEditUser->isHidden());
}

// Moving bob up swaps records 0 and 1, which takes two writes. When the second fails, one identity
// would be on the card twice and the other lost, so the page has to put the first record back.
TEST_F(GinaPage, FailedSecondWriteOfAMoveLosesNoIdentity) {
    AddStoreCard(Kind::Files);
    CachePin("1234");
    ImplGina_Form& form = Open();
    // After the first write's last UPDATE BINARY the cached PIN goes wrong,
    // so the second write fails; the PIN typed in the prompt serves afterwards.
    int writes = 0;
    // The page works through this same shared connection, so an observer on its card sees the
    // page's commands.
    gina::CStoreConnection* connection = gina::GetSharedConnection(kReader);
    // Wrong PIN goes in at the second observed command only; later commands do not replace the PIN
    // that is typed afterwards.
    connection->card->SetCommandObserver([&](const scu::Blob&) {
        if (++writes == 2)
            CachePin("9999");
    });
    form.listBoxUserIdentities->setCurrentRow(1);
    // The failed write makes the page ask again, and this correct PIN lets it restore the record.
    AnswerPin("1234");
    form.pushButtonMoveUp->click();
    EXPECT_EQ(prompts, 1);
    // The observer refers to the local counter, and the connection must not be used after the
    // release on the next line.
    connection->card->SetCommandObserver({});
    gina::ReleaseSharedConnection();
    EXPECT_EQ(infos, std::vector<QString>{"User Reordering Error"});
    EXPECT_EQ(Items(), (QStringList{"WORK\\alice", "HOME\\bob", "WORK\\carol"}));
    gina::CStoreConnection check(kReader);
    std::string user, domain;
    gina::Password password;
    check.VerifyUserPin(Pin("1234"));
    // Picks the letter by index, so record 0 must hold a-secret, 1 b-secret and 2 c-secret: the
    // passwords have to be back in place as well as the names.
    for (int i = 0; i < 3; ++i) {
        check.ReadUser(user, domain, password, static_cast<std::uint8_t>(i));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), std::string(1, "abc"[i]) + "-secret");
    }
}

TEST_F(GinaPage, UnreadableRecordKeepsItsPlace) {
    // The image is kept because the fault is injected into it, behind the page's back.
    const auto image = AddStoreCard(Kind::Applet0101);
    ImplGina_Form& form = Open();
    // The count and the last record are cached: the next READ BINARY is record 0's.
    cardsim::InjectFault(image, cardsim::Fault{0xB0, cardsim::Fault::fkStatus, 0x6581});
    // The fault hits the first read alone: record 0 fails with status 6581, and the records after
    // it are read normally.
    form.RefreshList();
    EXPECT_EQ(Items(), (QStringList{"<unreadable identity>", "HOME\\bob", "WORK\\carol"}));
    // Positions stay record indices: removing the second removes bob.
    AnswerPin("1234");
    // Row 1 is bob, record 1. If the unreadable record were left out of the list, row 1 would be
    // carol and the wrong identity would go.
    form.listBoxUserIdentities->setCurrentRow(1);
    form.pushButtonRemoveUser->click();
    // The list is read anew after the removal, and alice is readable again because the fault was
    // used up.
    EXPECT_EQ(Items(), (QStringList{"WORK\\alice", "WORK\\carol"}));
}

TEST_F(GinaPage, TabAppearsAfterLogin) {
    AddStoreCard(Kind::Applet0101);
    // Set before the login, because the tab is added when the window connects.
    PutDword(kUserKey + "\\GinaTab", "Visibility", 1);
    ImplGscisZephMainWin& window = *app->MainWindow();
    window.setRdrs();
    AnswerPinPrompt(window, "1234", &prompts);
    window.MainWin_CnxnPushBtn->click();
    ASSERT_TRUE(window.IsConnected());
    // indexOf gives -1 while the page is not in the tab widget, so a result of 0 or more means
    // that it was added.
    const int tab = window.MainWin_TabWidget->indexOf(window.MainWin_PageGina);
    ASSERT_GE(tab, 0);
    EXPECT_EQ(window.MainWin_TabWidget->tabText(tab), "GINA/PAM");
    ASSERT_NE(window.GinaForm(), nullptr);
    EXPECT_EQ(window.GinaForm()->listBoxUserIdentities->count(), 3);
    EXPECT_FALSE(window.GinaForm()->isWindow());  // inside the tab
    window.MainWin_TabWidget->setCurrentIndex(tab);
    window.GinaForm()->listBoxUserIdentities->setCurrentRow(1);
    // The layout is checked on the shown window at a fixed size, with the identities tab in front.
    window.resize(640, 480);
    window.show();
    EXPECT_EQ(qttesting::LayoutFaults(window), std::vector<std::string>());
    window.grab().save("ksv-gina-page.png");
}

// The card leaves the reader while a command of the page asks for the PIN
// (or while its identity dialog is open): the removal dismisses the page
// inside that nested loop; the command stops without touching it, nothing
// more shows, and once the card is back the page shows the same identities.
TEST_F(GinaPage, CardRemovedDuringACommandStopsItAndLosesNothing) {
    AddStoreCard(Kind::Applet0101);
    PutDword(kUserKey + "\\GinaTab", "Visibility", 1);
    ImplGscisZephMainWin& window = *app->MainWindow();
    window.setRdrs();
    const QStringList stored{"WORK\\alice", "HOME\\bob", "WORK\\carol"};
    const auto takeOut = [] { TakeCardOut(); };  // inside the nested loop that is open
    const auto putBack = [] { PutCardBack(); };
    // Where the card is taken out: at the PIN prompt, or earlier, while the identity dialog is
    // still open.
    enum class At { Prompt, Dialog };
    const struct {
        const char* name;
        // A pointer to member, since every pass logs in again and gets a new form whose button is
        // looked up then.
        QPushButton* Gina_Form::*button;
        bool dialog;
        At at;
    } cases[] = {{"move up", &Gina_Form::pushButtonMoveUp, false, At::Prompt},
                 {"move down", &Gina_Form::pushButtonMoveDown, false, At::Prompt},
                 {"remove", &Gina_Form::pushButtonRemoveUser, false, At::Prompt},
                 {"add", &Gina_Form::pushButtonAddUser, true, At::Prompt},
                 {"edit", &Gina_Form::pushButtonEditUser, true, At::Prompt},
                 {"add, in the dialog", &Gina_Form::pushButtonAddUser, true, At::Dialog},
                 {"edit, in the dialog", &Gina_Form::pushButtonEditUser, true, At::Dialog}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first pass finds the card from the setup; each later one starts with it taken out by
        // the pass before.
        if (!iop::CSimulatedReaders::IsCardPresent(kReader))
            putBack();
        AnswerPinPrompt(window, "1234");
        window.MainWin_CnxnPushBtn->click();
        ASSERT_TRUE(window.IsConnected());
        ASSERT_NE(window.GinaForm(), nullptr);
        ImplGina_Form& form = *window.GinaForm();
        EXPECT_EQ(form.listBoxUserIdentities->count(), 3);
        form.listBoxUserIdentities->setCurrentRow(1);
        app->m_pinCacheClient.ClearPin(kReader, 1);  // so that the command asks for it
        boxes.clear();
        bool removed = false;
        // Runs inside the prompt's own event loop, so the removal reaches the window while the
        // page's command is still on the stack.
        const auto atPrompt = [&](QWidget* modal) {
            EXPECT_EQ(modal, window.PinDialog());
            takeOut();
            removed = true;
        };
        // Add and edit open two modal windows, one within the other. The outer handler fills in
        // the dialog and queues the prompt handler just before it clicks OK.
        if (c.dialog)
            qttesting::WhenModal([&](QWidget* modal) {
                auto* dialog = qobject_cast<ImplAddGinaUserForm*>(modal);
                ASSERT_NE(dialog, nullptr);
                if (c.at == At::Dialog) {
                    takeOut();
                    removed = true;
                    // The removal has already closed the dialog when takeOut returns, so the
                    // handler leaves without touching its fields.
                    EXPECT_FALSE(dialog->isVisible());
                    return;
                }
                dialog->lineEditUserName->setText("zed");
                dialog->lineEditPassword->setText("pw");
                dialog->lineEditConfirmPassword->setText("pw");
                // OK would refuse an empty domain and the prompt would never come.
                if (dialog->comboBoxDomain->currentText().isEmpty())
                    dialog->comboBoxDomain->addItem("WORK");
                qttesting::WhenModal(atPrompt);
                dialog->pushButtonOK->click();
            });
        else
            qttesting::WhenModal(atPrompt);
        // The page behind form is dismissed during this click, so the checks below ask the window
        // and do not use form again.
        QTest::mouseClick(form.*(c.button), Qt::LeftButton);
        // Shows that the handler ran; without it a command that ended early would pass the checks
        // that follow.
        EXPECT_TRUE(removed);
        EXPECT_TRUE(infos.empty()) << infos.front().toStdString();
        std::vector<QString> texts;
        for (const Box& box : boxes)
            texts.push_back(box.text);
        // Only a removal at the prompt is explained to the user; closing the identity dialog is
        // silent.
        EXPECT_EQ(texts, c.at == At::Prompt
                             ? std::vector<QString>{"The card was removed from the reader while its PIN was asked for."}
                             : std::vector<QString>{});
        EXPECT_FALSE(window.IsConnected());
        EXPECT_EQ(window.GinaForm(), nullptr);
        EXPECT_LT(window.MainWin_TabWidget->indexOf(window.MainWin_PageGina), 0);
        // No event loop runs between the passes, so objects waiting in deleteLater are destroyed
        // here by hand before the next login.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The last pass left the card out. A new login reads the store once more after seven
    // interrupted commands.
    putBack();
    AnswerPinPrompt(window, "1234");
    window.MainWin_CnxnPushBtn->click();
    ASSERT_NE(window.GinaForm(), nullptr);
    page.reset();
    QStringList items;
    for (int i = 0; i < window.GinaForm()->listBoxUserIdentities->count(); ++i)
        items << window.GinaForm()->listBoxUserIdentities->item(i)->text();
    EXPECT_EQ(items, stored);
}

// A PIN typed at the page's prompt that the card refuses costs a try: the
// page says so, with the tries the card tells, and changes nothing.
TEST_F(GinaPage, RefusedTypedPinSaysSoWithTheTriesLeft) {
    for (const Kind kind : {Kind::Files, Kind::Applet0101}) {
        SCOPED_TRACE(KindName(kind));
        AddStoreCard(kind);
        ImplGina_Form& form = Open();
        boxes.clear();
        // No PIN is cached and a refused one is not kept, so every attempt prompts again. The
        // three refusals are reported as 2 tries left, 1 try left, and blocked.
        for (int attempt = 0; attempt < 3; ++attempt) {
            form.listBoxUserIdentities->setCurrentRow(1);
            AnswerPin("9999");
            form.pushButtonRemoveUser->click();
        }
        std::vector<QString> texts;
        for (const Box& box : boxes) {
            texts.push_back(box.text);
            // The final message about the blocked PIN is a warning like the others.
            EXPECT_EQ(box.kind, mkWarning);
        }
        EXPECT_EQ(texts, (std::vector<QString>{"Verify PIN failed, attempts remain. 2 tries left.",
                                               "Verify PIN failed, attempts remain. 1 try left.",
                                               "The PIN is blocked."}));
        EXPECT_TRUE(infos.empty());
        EXPECT_EQ(Items(), (QStringList{"WORK\\alice", "HOME\\bob", "WORK\\carol"}));
        // The page must be gone before the next pass puts in another card.
        page.reset();
    }
}

TEST_F(GinaPage, DialogPicture) {
    AddStoreCard(Kind::Applet0101);
    ImplGina_Form& form = Open();
    // An identity has to be selected so that the edit dialog opens filled in.
    form.listBoxUserIdentities->setCurrentRow(1);
    qttesting::WhenModal([&](QWidget*) {
        ImplAddGinaUserForm* dialog = form.Dialog();
        // Equal passwords enable OK, so the picture shows the dialog ready to be accepted.
        dialog->lineEditPassword->setText("secret");
        dialog->lineEditConfirmPassword->setText("secret");
        // What a person sees: every text whole, no control cut off or covered.
        EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
        dialog->grab().save("ksv-gina-dialog.png");
        dialog->pushButtonCancel->click();
    });
    form.pushButtonEditUser->click();
}

// The dialog as a person fills it: the user name typed in its field, Tab to
// the password, Tab to the confirmation (a slip there mended with Backspace
// first), Enter for OK or Escape. Returns whether OK was refused while the
// confirmation differed and enabled once it matched.
bool TypeIdentity(ImplAddGinaUserForm& dialog, const QString& user, const std::function<void(QWidget*)>& typePassword,
                  bool accept) {
    // Keyboard focus moves by Tab only in an active window, so the typing waits for that.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The reused dialog keeps the focus where it last was: a click brings it to the name.
    QTest::mouseClick(dialog.lineEditUserName, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), dialog.lineEditUserName);
    // Selects the whole name, so that the typed one replaces it when the dialog opens for an edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);  // over a stored name
    QTest::keyClicks(QApplication::focusWidget(), user);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.lineEditPassword);
    typePassword(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.lineEditConfirmPassword);
    // One wrong character is enough to make the fields differ; OK must be disabled until Backspace
    // removes it and the real password is typed.
    QTest::keyClick(QApplication::focusWidget(), 'z');
    const bool slipRefused = !dialog.pushButtonOK->isEnabled();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    typePassword(QApplication::focusWidget());
    const bool enabled = slipRefused && dialog.pushButtonOK->isEnabled();
    QTest::keyClick(QApplication::focusWidget(), accept ? Qt::Key_Return : Qt::Key_Escape);
    // A dialog still open would keep its nested loop running and hang the test, so the failure is
    // recorded and the dialog closed.
    if (dialog.isVisible()) {
        ADD_FAILURE() << "the dialog stayed open";
        dialog.reject();
    }
    return enabled;
}

// The returned function keeps a reference, so the secret has to live as long as the typing.
// Callers pass secrets that last for the whole test.
std::function<void(QWidget*)> Typing(const qtapp::testing::ShiftedSecret& secret) {
    return [&secret](QWidget* field) { secret.TypeInto(field); };
}

// Passwords typed to add an identity, to edit one, and in a dialog that was
// cancelled: neither the open page nor its end leaves one in memory, and the
// card holds the added and the edited one.
TEST_F(GinaPage, NoTypedPasswordIsLeftInMemoryAfterTheDialogCloses) {
    AddStoreCard(Kind::Applet0101, gina::kEncipheredFormat);  // the card holds no plain password
    CachePin("1234");
    // A plain copy in the test itself would be found by the memory search, so the secrets are kept
    // in shifted form and typed from there.
    const qtapp::testing::ShiftedSecret added("Lr8%wC3yOb"), edited("u7Fi95qMw"), cancelled("sfUvsoUp8");
    {
        ImplGina_Form& form = Open();
        bool enabled = false;
        qttesting::WhenModal([&](QWidget*) { enabled = TypeIdentity(*form.Dialog(), "dave", Typing(added), true); });
        form.pushButtonAddUser->click();
        EXPECT_TRUE(enabled);
        form.listBoxUserIdentities->setCurrentRow(1);
        qttesting::WhenModal([&](QWidget*) { enabled = TypeIdentity(*form.Dialog(), "bobby", Typing(edited), true); });
        form.pushButtonEditUser->click();
        EXPECT_TRUE(enabled);
        // Cancelled with Escape. The text was typed into both fields all the same, so it is
        // searched for like the others.
        qttesting::WhenModal([&](QWidget*) { TypeIdentity(*form.Dialog(), "eve", Typing(cancelled), false); });
        form.pushButtonAddUser->click();
        EXPECT_EQ(infos, (std::vector<QString>{"User Added", "User Updated"}));
        EXPECT_EQ(Items(), (QStringList{"WORK\\alice", "HOME\\bobby", "WORK\\carol",
                                        QString::fromStdString(HostDomain()) + "\\dave"}));
        // Events still pending could hold typed text, so they are handled before the search.
        QCoreApplication::processEvents();
        for (const auto* secret : {&added, &edited, &cancelled})
            EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{}) << "with the page open";
        // Ends the page inside the block, along with the form reference, so that the second search
        // sees what the page leaves behind.
        page.reset();
    }
    // Widgets handed to deleteLater still hold their text until this runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    for (const auto* secret : {&added, &edited, &cancelled})
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{}) << "after the page closed";

    // Must come after both searches: reading the records puts the plain passwords back into
    // memory.
    gina::CStoreConnection check(kReader);
    check.VerifyUserPin(Pin("1234"));
    // dave was appended at index 3 after the three first identities, and bobby took over index 1
    // from bob. The cancelled identity has no record.
    const struct {
        std::uint8_t index;
        const char* user;
        const qtapp::testing::ShiftedSecret& password;
    } stored[] = {{3, "dave", added}, {1, "bobby", edited}};
    for (const auto& s : stored) {
        std::string user, domain, expected;
        gina::Password password;
        check.ReadUser(user, domain, password, s.index);
        s.password.ForEachCharacter([&](char c) { expected += c; });
        EXPECT_EQ(user, s.user);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), expected) << s.user;
    }
}

// Each unit of text as one key (QTest's keys are ASCII only).
void TypeCharacters(QWidget* widget, const QString& text) {
    // A QChar is one UTF-16 unit, so a character outside the basic plane arrives as two keys, each
    // with half of a surrogate pair.
    for (QChar c : text)
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            // Key code 0 names no key; the field takes the character from the event's text.
            QKeyEvent key(type, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &key);
        }
}

// Typed passwords reach the card as QString::toUtf8 gives their bytes: two-,
// three- and four-byte characters, 16 bytes exactly, an unpaired surrogate.
TEST_F(GinaPage, TypedPasswordsAreStoredAsTheirUtf8Bytes) {
    AddStoreCard(Kind::Applet0101);
    CachePin("1234");
    // In UTF-8 the first takes 1+2+3+1 = 7 bytes, the second 4+1 = 5, and the third 8 times 2 =
    // 16, the most the dialog accepts. The last has half a surrogate pair, for which toUtf8
    // decides the bytes.
    const QString passwords[] = {QString::fromUtf8("pé€s"), QString::fromUtf8("\xF0\x9D\x84\x9Ex"),
                                 QString::fromUtf8("ÀÁÂÃÄÅÆÇ"), QString("a") + QChar(0xD800) + "b"};
    ImplGina_Form& form = Open();
    for (const QString& password : passwords) {
        bool enabled = false;
        qttesting::WhenModal([&](QWidget*) {
            enabled = TypeIdentity(*form.Dialog(), "u", [&](QWidget* field) { TypeCharacters(field, password); },
                                   true);
        });
        form.pushButtonAddUser->click();
        EXPECT_TRUE(enabled) << password.toStdString();
    }
    // No limit warning may show while the passwords are typed, not even at 16 bytes.
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    gina::CStoreConnection check(kReader);
    check.VerifyUserPin(Pin("1234"));
    for (std::uint8_t i = 0; i < std::size(passwords); ++i) {
        std::string user, domain;
        gina::Password stored;
        // The card started with identities 0 to 2, so the four added ones are records 3 to 6 in
        // the order of the array.
        check.ReadUser(user, domain, stored, static_cast<std::uint8_t>(3 + i));
        const QByteArray expected = passwords[i].toUtf8();
        // The text ends at the first zero byte. If there is none, find returns the end and the
        // whole buffer is compared, so no terminator is needed.
        const std::size_t end = std::find(stored.begin(), stored.end(), 0) - stored.begin();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data()), end), expected.toStdString()) << int(i);
    }
}

// A person on a logon card of each kind that vrlMakeCard writes: logs in,
// then adds, edits, moves and removes identities, typing the PIN in the
// prompt the page shows; a fresh connection reads the store back.
class GinaPageMadeCards : public GinaPage, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Models, GinaPageMadeCards,
                         ::testing::Values("fs-morvalis", "fs-16k", "java-dev-32k", "java-32k"),
                         [](const auto& info) {
                             // Test names may not contain a dash, so fs-16k becomes fs_16k.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(GinaPageMadeCards, APersonChangesTheIdentitiesAfterLogin) {
    const std::filesystem::path image = videvov::RootDir() / "logon.card";
    // The paths are put in single quotes for the shell, so spaces in them do no harm.
    const std::string command = std::string("'") + VRL_MAKE_CARD + "' logon " + GetParam() + " '" + image.string() +
                                "' --user alice WORK a-secret --user bob HOME b-secret";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The reader is given the file that the tool wrote, so the tool must have succeeded first.
    iop::CSimulatedReaders::Add(kReader, image);
    PutDword(kUserKey + "\\GinaTab", "Visibility", 1);
    ImplGscisZephMainWin& window = *app->MainWindow();
    window.setRdrs();
    const QString pin = "1234";
    AnswerPinPrompt(window, pin, &prompts);
    window.MainWin_CnxnPushBtn->click();
    ASSERT_TRUE(window.IsLoggedIn());
    ASSERT_GE(window.MainWin_TabWidget->indexOf(window.MainWin_PageGina), 0);
    ImplGina_Form& form = *window.GinaForm();
    // Items() reads the fixture's own page, which is null here; this one reads the page inside the
    // window.
    auto items = [&] {
        QStringList list;
        for (int i = 0; i < form.listBoxUserIdentities->count(); ++i)
            list << form.listBoxUserIdentities->item(i)->text();
        return list;
    };
    EXPECT_EQ(items(), (QStringList{"WORK\\alice", "HOME\\bob"}));

    // The login's PIN is not kept: the first change asks for it, later ones take it from the cache.
    AnswerDialog("dave", "d-pass", "SALES", true, pin);
    QTest::mouseClick(form.pushButtonAddUser, Qt::LeftButton);
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(items(), (QStringList{"WORK\\alice", "HOME\\bob", "SALES\\dave"}));
    // bob at row 1 becomes bobby of CORP. Then dave moves up from row 2, and the removal of row 0
    // takes alice away, which leaves dave and bobby.
    form.listBoxUserIdentities->setCurrentRow(1);
    AnswerDialog("bobby", "b2", "CORP");
    QTest::mouseClick(form.pushButtonEditUser, Qt::LeftButton);
    form.listBoxUserIdentities->setCurrentRow(2);
    QTest::mouseClick(form.pushButtonMoveUp, Qt::LeftButton);
    EXPECT_EQ(items(), (QStringList{"WORK\\alice", "SALES\\dave", "CORP\\bobby"}));
    form.listBoxUserIdentities->setCurrentRow(0);
    QTest::mouseClick(form.pushButtonRemoveUser, Qt::LeftButton);
    EXPECT_EQ(items(), (QStringList{"SALES\\dave", "CORP\\bobby"}));
    EXPECT_EQ(infos, (std::vector<QString>{"User Added", "User Updated", "User Removed"}));
    EXPECT_EQ(prompts, 2);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    window.MainWin_CnxnPushBtn->click();  // disconnect: the page and its store connection go
    // Checked before the new connection is opened, and form must not be used from here on.
    ASSERT_EQ(window.GinaForm(), nullptr);
    gina::CStoreConnection check(kReader);
    ASSERT_NE(check.store, nullptr);
    EXPECT_EQ(check.GetUserCount(), 2);
    check.VerifyUserPin(Pin(pin.toStdString()));
    // Listed in record order: index 0 is dave and index 1 is bobby, as the page last showed them.
    const struct {
        const char *user, *domain, *password;
    } expected[] = {{"dave", "SALES", "d-pass"}, {"bobby", "CORP", "b2"}};
    for (std::uint8_t i = 0; i < 2; ++i) {
        std::string user, domain;
        gina::Password password;
        check.ReadUser(user, domain, password, i);
        EXPECT_EQ(user, expected[i].user);
        EXPECT_EQ(domain, expected[i].domain);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), expected[i].password);
    }
}

} // namespace
