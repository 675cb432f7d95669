// The logon identities on simulated cards, through the logon helper loaded by
// name as the control loads it: the list, Add, Edit, Remove, the dialog's
// checks, a full store, a caller token that differs, a missing helper.
#include "EditorFixture.h"
#include "JavaPersoFixture.h"
#include "LogonHelperPlace.h"

#include "vrlZeph/cRegistry.h"
#include "vrlZeph/frmAddGina.h"

#include "cardsim/CardModel.h"
#include "cardsim/EditorCards.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/LogonStore.h"
#include "gina/Records.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "vrlHGina.h"
#include "vrlZeph/rizIVOD.h"
#include "testing/root.h"
#include "qttesting/Layout.h"
#include "win/folders.h"
#include "win/module.h"
#include "win/root.h"

#include <QImage>

#include <algorithm>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include <fstream>

namespace {

using vrlZeph::frmAddGina;
using vrlZeph::Zeph;

gina::Identity Id(const std::string& user, const std::string& domain, const char* password)
{
    return {user, domain,
            scu::SecureBytes(reinterpret_cast<const unsigned char*>(password), std::strlen(password))};
}

class LogonIdentityTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        MarkLogonModule();
    }
    void PlaceHelper() { PlaceLogonHelper(); }
    // A personalised file-system card of the editor whose store holds these identities.
    void Connect(const std::vector<gina::Identity>& identities, bool withStore = true)
    {
        auto card = cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true);
        if (withStore) {
            auto* fs = dynamic_cast<cardsim::CFileSystemCard*>(card.get());
            ASSERT_NE(fs, nullptr);
            const gina::StoreFiles files = gina::BuildStoreFiles(1, identities, [] { return 0x5C; });
            cardsim::AddLogonStoreFiles(*fs, files.userList, files.passwords);
        }
        iop::testing::AddSimulatedCard(*card);
        RUDEdi::SetCardFactory({});
        dialogs.actions.push_back(DialogScript::EnterPin("1234"));
        MakeEditor();
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        ASSERT_EQ(zeph->m_CardState, 2);
        std::int16_t tab = Zeph::TabGINA;
        zeph->SetTab(tab);
    }
    // Fills the dialog and presses OK.
    static DialogScript::Action Fill(const QString& user, const QString& password, const QString& confirm,
                                     const QString& domain, QStringList* shown = nullptr)
    {
        return [=](QWidget* w) {
            auto* dialog = qobject_cast<frmAddGina*>(w);
            ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
            if (shown)
                *shown << dialog->windowTitle() << dialog->txtMain[0]->Text() << dialog->cmbMain->Text()
                       << dialog->txtMain[1]->Text() + "|" + dialog->txtMain[2]->Text();
            dialog->txtMain[0]->setText(user);
            dialog->txtMain[1]->setText(password);
            dialog->txtMain[2]->setText(confirm);
            dialog->cmbMain->SetText(domain);
            dialog->cmdMain[0]->click();
        };
    }
    static DialogScript::Action Cancel()
    {
        return [](QWidget* w) { qobject_cast<frmAddGina*>(w)->cmdMain[1]->click(); };
    }
    void Select(int index)
    {
        zeph->lstGINA->SetListIndex(index);
        zeph->lstGINA_Click();
    }
};

TEST_F(LogonIdentityTest, AnEmptyStoreThenAddEditAndRemove)
{
    PlaceHelper();
    Connect({});
    EXPECT_TRUE(zeph->freGINA[4]->Visible());
    EXPECT_TRUE(Entries().isEmpty());
    EXPECT_FALSE(zeph->cmdGINA[3]->Enabled());

    events.clear();
    dialogs.actions.push_back(Fill(" anna ", "pw1", "pw1", "LAB"));
    zeph->cmdGINA[2]->click();
    EXPECT_EQ(events.first(), "SyncLog card");
    EXPECT_EQ(Entries(), QStringList{"LAB\\ anna "});
    EXPECT_EQ(MsgBoxDouble::allShown.back().text, "User added");
    EXPECT_EQ(MsgBoxDouble::allShown.back().title, "Zeph -GINA Add User");

    dialogs.actions.push_back(Fill("bob", "", "", "LAB"));
    zeph->cmdGINA[2]->click();
    EXPECT_EQ(Entries(), (QStringList{"LAB\\ anna ", "LAB\\bob"}));
    EXPECT_FALSE(zeph->cmdGINA[3]->Enabled());

    // Edit keeps the index and shows user and domain with empty password boxes.
    Select(0);
    EXPECT_TRUE(zeph->cmdGINA[3]->Enabled());
    EXPECT_TRUE(zeph->cmdGINA[4]->Enabled());
    QStringList shown;
    dialogs.actions.push_back(Fill("carl", "x", "x", "HQ", &shown));
    zeph->cmdGINA[3]->click();
    EXPECT_EQ(shown, (QStringList{"Edit user information", " anna ", "LAB", "|"}));
    EXPECT_EQ(Entries(), (QStringList{"HQ\\carl", "LAB\\bob"}));
    EXPECT_EQ(MsgBoxDouble::allShown.back().text, "User Updated");

    // Remove asks nothing.
    const std::size_t messages = MsgBoxDouble::allShown.size();
    Select(0);
    zeph->cmdGINA[4]->click();
    EXPECT_EQ(Entries(), QStringList{"LAB\\bob"});
    EXPECT_EQ(MsgBoxDouble::allShown.size(), messages);
    EXPECT_TRUE(zeph->DisconnectFromReader());
}

TEST_F(LogonIdentityTest, RemovingTheFirstOfThreeMovesTheOthersUp)
{
    PlaceHelper();
    Connect({Id("a", "D1", "1"), Id("b", "D2", "2"), Id("c", "D3", "3")});
    EXPECT_EQ(Entries(), (QStringList{"D1\\a", "D2\\b", "D3\\c"}));
    Select(0);
    zeph->cmdGINA[4]->click();
    EXPECT_EQ(Entries(), (QStringList{"D2\\b", "D3\\c"}));

    // Cancel writes nothing; the list is rebuilt all the same.
    zeph->lstGINA->AddItem("stale");
    dialogs.actions.push_back(Cancel());
    zeph->cmdGINA[2]->click();
    EXPECT_EQ(Entries(), (QStringList{"D2\\b", "D3\\c"}));
    if (HasFailure())
        return;

    // What a person sees: the logon tab with the card's identities, every text whole.
    zeph->resize(400, 454);
    zeph->show();
    EXPECT_EQ(qttesting::LayoutFaults(*zeph), std::vector<std::string>());
    EXPECT_TRUE(zeph->lstGINA->isVisible());
    const QImage shot = zeph->grab().toImage();
    shot.save(QString::fromStdString((videvov::testing::CurrentRoot() / "logon-tab.png").string()));
    if (const char* keep = std::getenv("VRL_SCREENSHOT"))
        shot.save(keep);
}

TEST_F(LogonIdentityTest, TheDialogsChecksKeepItOpen)
{
    PlaceHelper();
    Connect({Id("a", "D", "1")});
    struct Case {
        const char* user;
        const char* password;
        const char* confirm;
        const char* domain;
        const char* message;
    };
    const Case cases[] = {
        {"", "p", "p", "D", "The username cannot be blank.  Please try again."},
        {"   ", "p", "p", "D", "The username cannot be blank.  Please try again."},
        {"u", "Secret", "secret", "D", "The password and confirm boxes are not the same.  Please try again."},
        {"u", "p", "p", "  ", "The domain cannot be blank.  Please try again."},
    };
    QStringList logged; // no password reaches the host's log
    QObject::connect(zeph.get(), &Zeph::MessageLog, [&](QString& title, QString& text, QString& action, bool&) {
        logged << title + text + action;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MsgBoxDouble::allShown.clear();
        QStringList stillThere;
        dialogs.actions.push_back(Fill(c.user, c.password, c.confirm, c.domain));
        // Still open with its entries: note them, then cancel, which empties the boxes.
        dialogs.actions.push_back([&stillThere](QWidget* w) {
            auto* dialog = qobject_cast<frmAddGina*>(w);
            stillThere << dialog->txtMain[0]->Text() << dialog->cmbMain->Text();
            EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
            if (const char* keep = std::getenv("VRL_DIALOG_SCREENSHOT"))
                dialog->grab().save(keep);
            dialog->cmdMain[1]->click();
            stillThere << dialog->txtMain[0]->Text() + dialog->txtMain[1]->Text() + dialog->txtMain[2]->Text();
        });
        zeph->cmdGINA[2]->click();
        ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
        EXPECT_EQ(MsgBoxDouble::allShown[0].text, c.message);
        EXPECT_EQ(MsgBoxDouble::allShown[0].icon, 48);
        EXPECT_EQ(stillThere, (QStringList{c.user, c.domain, ""}));
        EXPECT_EQ(Entries(), QStringList{"D\\a"});
    }
    for (const QString& entry : logged) {
        EXPECT_FALSE(entry.contains("ecret")) << entry.toStdString();
    }
}

TEST_F(LogonIdentityTest, AFullStoreRefusesAnotherUser)
{
    PlaceHelper();
    std::vector<gina::Identity> full;
    QStringList expected;
    for (std::size_t i = 0; i < cardsim::kLogonStoreCapacity; ++i) {
        full.push_back(Id("user" + std::to_string(i), "DOM", "pw"));
        expected << QString("DOM\\user%1").arg(i);
    }
    Connect(full);
    EXPECT_EQ(Entries(), expected);
    QStringList stillThere;
    dialogs.actions.push_back(Fill("extra", "pw", "pw", "DOM"));
    dialogs.actions.push_back([&stillThere](QWidget* w) {
        auto* dialog = qobject_cast<frmAddGina*>(w);
        stillThere << dialog->txtMain[0]->Text() << dialog->txtMain[1]->Text();
        dialog->close();
    });
    zeph->cmdGINA[2]->click();
    EXPECT_EQ(MsgBoxDouble::allShown.back().text, "Could not add user");
    EXPECT_EQ(stillThere, (QStringList{"extra", "pw"}));
    EXPECT_EQ(Entries(), expected);
}

TEST_F(LogonIdentityTest, ATokenThatDiffersLeavesTheCardUntouched)
{
    PlaceHelper();
    Connect({Id("a", "D", "1"), Id("b", "D", "2")});
    ASSERT_EQ(Entries().size(), 2);
    // The helper now expects another token than the one the control read at start-up.
    vrlZeph::cRegistry reg;
    reg.SetClassKey(vrlZeph::HKeyLocalMachine);
    reg.SetSectionKey("SOFTWARE\\Vorlent\\Videvov\\GINA");
    reg.SetValueKey("CallerToken");
    reg.SetValueType(vrlZeph::RegSz);
    reg.SetValue(QString(64, 'Q'));
    Select(0);
    zeph->cmdGINA[4]->click();
    dialogs.actions.push_back(Fill("c", "3", "3", "D"));
    dialogs.actions.push_back(Cancel());
    zeph->cmdGINA[2]->click();
    EXPECT_EQ(MsgBoxDouble::allShown.back().text, "Could not add user");
    EXPECT_TRUE(Entries().isEmpty()); // nothing reads with the wrong token
    reg.DeleteValue();
    zeph->RefreshUserList();
    EXPECT_EQ(Entries(), (QStringList{"D\\a", "D\\b"}));
}

TEST_F(LogonIdentityTest, NoStoreHidesTheListAndAMissingHelperFailsOnlyTheHandler)
{
    // The binding lasts for the process: this case needs a process that has not loaded the helper.
    if (void* loaded = dlopen(VRL_HGINA, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        GTEST_SKIP() << "the logon helper is loaded in this process already";
    }
    // Without the helper the tab still opens its policy frame.
    Connect({});
    EXPECT_TRUE(zeph->freGINA[0]->Visible());
    EXPECT_FALSE(zeph->lblInstall->Visible());
    EXPECT_TRUE(Entries().isEmpty());
    zeph->cmdGINA[2]->click(); // the dialog's helper calls fail; nothing is written
    EXPECT_TRUE(Entries().isEmpty());
    // The rest of the tab works: the timeout box and Apply.
    zeph->txtGina->SetText("45");
    zeph->cmdGINA[1]->click();
    EXPECT_FALSE(zeph->cmdGINA[1]->Enabled());
    EXPECT_TRUE(zeph->DisconnectFromReader());
}

TEST_F(LogonIdentityTest, ACardWithoutAStoreHidesTheList)
{
    PlaceHelper();
    Connect({}, false);
    EXPECT_FALSE(zeph->freGINA[4]->Visible());
    EXPECT_FALSE(zeph->cmdGINA[3]->Enabled());
    EXPECT_FALSE(zeph->cmdGINA[4]->Enabled());
    EXPECT_TRUE(zeph->freGINA[0]->Visible());
}

// A person on a logon card of each kind that vrlMakeCard writes connects,
// types the PIN once, then adds, edits and removes identities; a new
// connection of the card library reads them back, passwords included.
class GinaPageMadeCards : public LogonIdentityTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The identities of the store over a new connection, each "domain\\user:password".
    static QStringList ReadBack(const char* pin)
    {
        RUDEdi::CardPtr card = RUDEdi::CreateCard();
        EXPECT_TRUE(card->Connect(iop::testing::kReader));
        EXPECT_TRUE(card->VerifyPin(pin));
        HMODULE helper = LoadLibraryA("vrlHGina.dll");
        EXPECT_NE(helper, nullptr);
        if (!helper)
            return {};
        auto getStorage = reinterpret_cast<GetStorageFn>(GetProcAddress(helper, "GetStorage"));
        auto release = reinterpret_cast<ReleaseStorageFn>(GetProcAddress(helper, "ReleaseStorage"));
        auto count = reinterpret_cast<GetUserCountFn>(GetProcAddress(helper, "vrlGetUserCountW"));
        auto read = reinterpret_cast<ReadUserFn>(GetProcAddress(helper, "vrlReadUserW"));
        const auto* token = reinterpret_cast<const WCHAR*>(vrlZeph::rizIVOD::GetGINAKey().data());
        const DWORD store = getStorage(static_cast<DWORD>(card->GetIOPCard()->NativeCard()));
        EXPECT_NE(store, 0u);
        QStringList identities;
        const DWORD n = count(store, token);
        for (DWORD i = 0; i < n; ++i) {
            char16_t user[33] = {}, password[17] = {}, domain[33] = {};
            EXPECT_NE(read(static_cast<BYTE>(i), reinterpret_cast<WCHAR*>(user), reinterpret_cast<WCHAR*>(password),
                           reinterpret_cast<WCHAR*>(domain), store, token),
                      0u)
                << i;
            identities << QString::fromUtf16(domain) + "\\" + QString::fromUtf16(user) + ":" +
                              QString::fromUtf16(password);
        }
        release(store);
        card->Disconnect();
        return identities;
    }
    // A write the card refuses keeps the dialog open: then it is closed, so that the test goes on.
    static DialogScript::Action FillOrClose(const QString& user, const QString& password, const QString& domain)
    {
        return [=](QWidget* w) {
            Fill(user, password, password, domain)(w);
            if (w->isVisible())
                w->close();
        };
    }
};

INSTANTIATE_TEST_SUITE_P(Models, GinaPageMadeCards, ::testing::Values("fs-morvalis", "fs-16k", "java-dev-32k", "java-32k"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(GinaPageMadeCards, APersonChangesTheIdentitiesAfterConnecting)
{
    PlaceHelper();
    const std::filesystem::path image = videvov::RootDir() / "logon.card";
    const std::string command = std::string("'") + VRL_MAKE_CARD + "' logon " + GetParam() + " '" + image.string() +
                                "' --user alice WORK a-secret --user bob HOME b-secret";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    iop::CSimulatedReaders::Add(iop::testing::kReader, image);
    RUDEdi::SetCardFactory({});
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    MakeEditor();
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    ASSERT_EQ(zeph->m_CardState, 2);
    std::int16_t tab = Zeph::TabGINA;
    zeph->SetTab(tab);
    EXPECT_EQ(Entries(), (QStringList{"WORK\\alice", "HOME\\bob"}));

    dialogs.actions.push_back(FillOrClose("dave", "d-pass", "SALES"));
    zeph->cmdGINA[2]->click();
    Select(1);
    dialogs.actions.push_back(FillOrClose("bobby", "b2", "CORP"));
    zeph->cmdGINA[3]->click();
    Select(0);
    zeph->cmdGINA[4]->click();
    EXPECT_EQ(Entries(), (QStringList{"CORP\\bobby", "SALES\\dave"}));
    EXPECT_EQ(ShownTexts(), (QStringList{"User added", "User Updated"}));
    // The PIN is typed once, at the connection: the tab asks for none of its own.
    EXPECT_EQ(dialogs.seen, (QStringList{"frmEnterPIN", "frmAddGina", "frmAddGina"}));
    EXPECT_TRUE(zeph->DisconnectFromReader());

    // Taken out and put in again: the card comes back with no verification.
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    EXPECT_EQ(ReadBack("1234"), (QStringList{"CORP\\bobby:b2", "SALES\\dave:d-pass"}));
}

// A person personalises a blank Java card of each generation in the editor
// with room for two logon users, opens the logon tab and adds, edits and
// removes identities there; a new connection of the card library reads them
// back.
class GinaPagePersonalisedCards : public GinaPageMadeCards {};

INSTANTIATE_TEST_SUITE_P(Models, GinaPagePersonalisedCards, ::testing::Values("java-dev-32k", "java-32k"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(GinaPagePersonalisedCards, APersonChangesTheIdentitiesAfterPersonalising)
{
    PlaceHelper();
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam()), false));
    RUDEdi::SetCardFactory({});
    MakeEditor();
    FillSuitePage(*zeph);
    zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
    zeph->chkPersoGina[0]->SetValue(1);
    zeph->txtNumUserID[0]->SetText("2");
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    ShowJavaPage(*zeph);
    zeph->cmdPersonalize->click();
    ASSERT_EQ(ShownTexts(), QStringList{"Personalization completed!"});
    MsgBoxDouble::Reset();

    std::int16_t tab = Zeph::TabGINA;
    zeph->SetTab(tab);
    EXPECT_TRUE(zeph->freGINA[4]->Visible());
    EXPECT_TRUE(Entries().isEmpty());
    for (const char* user : {"alice", "bob", "carl"}) {
        dialogs.actions.push_back(FillOrClose(user, QString(user) + "-pw", "WORK"));
        zeph->cmdGINA[2]->click();
    }
    // The store has room for the two users the profile asked for.
    EXPECT_EQ(Entries(), (QStringList{"WORK\\alice", "WORK\\bob"}));
    Select(1);
    dialogs.actions.push_back(FillOrClose("bobby", "b2", "CORP"));
    zeph->cmdGINA[3]->click();
    Select(0);
    zeph->cmdGINA[4]->click();
    EXPECT_EQ(Entries(), QStringList{"CORP\\bobby"});
    EXPECT_EQ(ShownTexts(), (QStringList{"User added", "User added", "Could not add user", "User Updated"}));
    EXPECT_TRUE(zeph->DisconnectFromReader());

    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    EXPECT_EQ(ReadBack("1234"), QStringList{"CORP\\bobby:b2"});
}

} // namespace
