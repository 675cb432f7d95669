// The PIN page on simulated cards in process: button states, group
// settings, change, unblock and set, keys, policies and their texts.
#include <gtest/gtest.h>

#include "AdvPinPolicy.h"
#include "CiaCards.h"
#include "GscisCards.h"
#include "Helpers.h"
#include "KeySets.h"
#include "MyApp.h"
#include "PinForm.h"
#include "PinPolicyDlg.h"
#include "Registry.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cci/Card.h"
#include "cci/CiaPin.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "cardsim/GscisEdgeCard.h"
#include "gscinit/CardProfile.h"
#include "gscinit/KsmGscInit.h"
#include "iop/IOP.h"
#include "iop/testing/SimulatedCard.h"
#include "pkv/pkv.h"
#include "qtapp/testing/MemorySearch.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qttesting/Modal.h"
#include "win/folders.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace ksvtest;

namespace {

const std::string kReader = iop::testing::kReader;
const QString kFactoryKey = "404142434445464748494A4B4C4D4E4F";
const QString kWrongKey = "505152535455565758595A5B5C5D5E5F";

// The length is passed along, so the bytes are those of the text without its terminator: "1234"
// gives four bytes, and a zero inside the text would not cut it short.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

using qttesting::WhenModal;

// Each test gets a new application object and an empty list of message boxes. Bind or BindInserted
// then makes the card connection and the page; tests that need no card build a page themselves.
// Message boxes go to m_boxes through the hook, so a test can click a button and then compare the
// text and kind that came up.
class PinPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        // The hook captures this fixture, so it must not outlive it; TearDown replaces it with an
        // empty one.
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        gscistest::InstallGscProxy();
        ImplKSV_PIN_Form::ForgetGscResult();
        m_app = std::make_unique<CMyApp>();
        m_app->SetReader(QString::fromStdString(kReader));
    }
    void TearDown() override
    {
        // The order matters: the page keeps a plain pointer to the card, so it goes first, then
        // the connection, and last the application object under which both were made.
        m_page.reset();
        m_card.reset();
        m_app.reset();
        ImplSelectKeys::ReleaseInstance();
        SetMessageBoxHook({});
    }

    // The card in the reader, the page bound to it.
    ImplKSV_PIN_Form& Bind(const cardsim::CCardModel& model, bool loggedIn = true)
    {
        // The model has to be in the simulated reader before BindInserted, because that connects
        // at once.
        iop::testing::AddSimulatedCard(model);
        return BindInserted(loggedIn);
    }
    // For tests that put the card in themselves, for example after editing its image. The returned
    // reference is to the object m_page owns, so it ends with the next call or with
    // m_page.reset().
    ImplKSV_PIN_Form& BindInserted(bool loggedIn = true)
    {
        m_app->SetCardPresent(true);
        m_card = std::make_unique<pkv::CCard>();
        m_card->Connect(kReader);
        m_page = std::make_unique<ImplKSV_PIN_Form>();
        m_page->SetCard(m_card.get(), loggedIn);
        return *m_page;
    }

    // A key-set file of the named sets (each key the same text) and its setting.
    void KeyFile(const std::vector<std::pair<std::string, QString>>& sets)
    {
        // VIDEVOV_ROOT must be set in the environment, since a null from getenv cannot be made
        // into a path.
        const auto path = std::filesystem::path(std::getenv("VIDEVOV_ROOT")) / "keys.xml";
        std::ofstream out(path);
        out << "<keysets>";
        for (const auto& [name, key] : sets)
            out << "<cardkeyset><name>" << name << "</name><auth-key>" << key.toStdString() << "</auth-key><mac-key>"
                << key.toStdString() << "</mac-key><kek-key>" << key.toStdString() << "</kek-key></cardkeyset>";
        out << "</keysets>";
        // Closing writes out what the stream still buffers, so the file is complete before its
        // path is stored in the setting and a dialog can read it.
        out.close();
        PutText(kUserKey, "CardKeys", path.string());
        // The key dialog is one shared instance. Dropping it here keeps a dialog made for an
        // earlier key file from being used with this one.
        ImplSelectKeys::ReleaseInstance();
    }
    // "Select Keys" on the page, choosing the set at row.
    void PickKeys(ImplKSV_PIN_Form& page, int row)
    {
        // The handler has to be set up before the click, because the click does not return while
        // the modal dialog is open. Rows count from 0 in the order given to KeyFile: with "Wrong"
        // and "Factory" written in that order, row 1 picks "Factory".
        WhenModal([row](QWidget*) {
            ImplSelectKeys* dialog = ImplSelectKeys::Instance();
            dialog->KeyMgrOpen_LB->setCurrentRow(row);
            dialog->KeyMgrDlg_SelectPushButton->click();
        });
        page.SetPinSelectKeysBtn->click();
    }
    // True when the click raised exactly one box and it was the success message. After false,
    // m_boxes still holds what came up instead, so the caller can check the refusal. Both fields
    // get the same text; tests of a mismatch fill them by hand.
    bool SetPin(ImplKSV_PIN_Form& page, const QString& pin, bool initial = false)
    {
        page.SetPinNewLineEdit->setText(pin);
        page.SetPinConfirmLineEdit->setText(pin);
        page.SetPinInitialPinCheckBox->setChecked(initial);
        // Cleared after the fields are filled, so that what is counted below comes from the click.
        m_boxes.clear();
        page.SetPinBtn->click();
        return m_boxes.size() == 1 && m_boxes[0] == std::make_pair(QString("PIN set successfully."), int(mkNone));
    }
    // The card's policy through an engine of the test's own.
    gscinit::CGSCPinPolicy CardPolicy(std::uint8_t reference)
    {
        // A connection and an engine apart from the page's show what is written on the card, not
        // what the page or its editor holds.
        std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(kReader, false);
        gscinit::CKsmGscInit engine(1, 1);
        engine.Init(*card);
        gscinit::CGSCPinPolicy policy;
        // The reference chooses the policy: the tests pass 0x00 for the PIN's and 0x10 for the
        // PUK's.
        engine.GetPolicy(gscinit::CProfileDefaultData::sblbACInstanceAID, policy, reference);
        return policy;
    }

    // Declared in the order they are made, so that members left to the destructor would also end
    // with the page before the card and the card before the application.
    std::unique_ptr<CMyApp> m_app;
    std::unique_ptr<pkv::CCard> m_card;
    std::unique_ptr<ImplKSV_PIN_Form> m_page;
    // Text and kind of each message box in the order shown. Tests empty it just before an action,
    // so a size of 1 afterwards means that the action raised one box and no second one.
    std::vector<std::pair<QString, int>> m_boxes;
};

// No card is bound here, so the states checked come from the texts in the fields alone.
TEST_F(PinPage, ButtonStatesFollowTheFields)
{
    ImplKSV_PIN_Form page;
    EXPECT_TRUE(page.IsInitialized());
    for (QPushButton* button : {page.ChangePinBtn, page.UnblkCardPinBtn, page.SetPinBtn, page.ChangePinPolicyBtn,
                                page.ChgPUKBtn, page.SetPUKBtn, page.ChangePUKPolicyBtn})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    // The first field takes the secret that permits the operation, the old PIN, the PUK or the old
    // PUK; the second and third take the new value and its confirmation.
    struct Triple {
        QLineEdit *first, *second, *third;
        QPushButton* button;
    } triples[] = {
        {page.ChgPinOldPinLineEdit, page.ChgPinNewPinLineEdit, page.ChgPinConfirmPinLineEdit, page.ChangePinBtn},
        {page.UnblkCardPUKLineEdit, page.UnblkCardNewPinLineEdit, page.UnblkCardConfirmPinLineEdit, page.UnblkCardPinBtn},
        {page.ChgPUKOldPUKLineEdit, page.ChgPUKNewPUKLineEdit, page.ChgPUKConfirmPUKLineEdit, page.ChgPUKBtn},
    };
    // Each of the first four rows breaks one condition: no first secret, a different confirmation,
    // a confirmation that differs in case alone, and an empty new value although both halves are
    // equal. The last row meets them all and is the one that enables the button.
    struct Texts {
        const char *first, *second, *third;
        bool enabled;
    } texts[] = {
        {"", "1234", "1234", false}, {"0000", "1234", "1235", false}, {"0000", "abcd", "ABCD", false},
        {"0000", "", "", false},     {"0000", "1234", "1234", true},
    };
    for (const Triple& t : triples)
        for (const Texts& x : texts) {
            t.first->setText(x.first);
            t.second->setText(x.second);
            t.third->setText(x.third);
            EXPECT_EQ(t.button->isEnabled(), x.enabled) << t.button->objectName().toStdString() << " " << x.first << "/"
                                                         << x.second << "/" << x.third;
        }
    // Setting needs no old secret, so two fields decide. The pair of empty texts matches and must
    // still leave the button off.
    const std::pair<QLineEdit*, QLineEdit*> sets[] = {{page.SetPinNewLineEdit, page.SetPinConfirmLineEdit},
                                                      {page.SetPUKNewLineEdit, page.SetPUKConfirmLineEdit}};
    QPushButton* setButtons[] = {page.SetPinBtn, page.SetPUKBtn};
    for (int i = 0; i < 2; ++i) {
        for (const auto& [value, confirm, enabled] :
             {std::tuple{"", "", false}, std::tuple{"1234", "12345", false}, std::tuple{"1234", "1234", true}}) {
            sets[i].first->setText(value);
            sets[i].second->setText(confirm);
            EXPECT_EQ(setButtons[i]->isEnabled(), enabled) << i << " " << value << "/" << confirm;
        }
    }
    // The fields are found by walking the page and not from a list, so a field added later is held
    // to the same masking and the same limit of 63 characters.
    for (QLineEdit* field : page.findChildren<QLineEdit*>()) {
        if (page.HelpDeskUnblockBtnGrp->isAncestorOf(field))
            continue; // the help-desk group's own fields
        EXPECT_EQ(field->echoMode(), QLineEdit::Password) << field->objectName().toStdString();
        EXPECT_EQ(field->maxLength(), 63);
    }
    // Escape leaves the page shown.
    page.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the page's visibility can be checked right
    // after it.
    QApplication::sendEvent(&page, &escape);
    EXPECT_TRUE(page.isVisible());
}

TEST_F(PinPage, GroupSettingsAcrossInitPageSetCardAndClearCard)
{
    // The setting names stand in the order of the group constants, since values[group] is used
    // together with ButtonGroup(group). A new group needs its name at the matching position, or
    // the wrong setting is written for it.
    const char* const values[] = {"ChgPinBtnGrp", "SetPinBtnGrp", "UnblockBtnGrp", "ChgPINPolicyBtnGrp",
                                  "ChgPUKBtnGrp", "SetPUKBtnGrp", "ChgPUKPolicyBtnGrp", "HelpDeskUnblockBtnGrp"};
    pkv::CCard unconnected; // SetCard only keeps it
    // The help-desk group starts enabled when its libraries are installed.
    char system[4096];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    // Each file holds a single zero byte and could not be loaded as a library, so its being there
    // is enough for the group to start enabled.
    for (const char* file : {"/vrlScUnblock.dll", "/vrlCmPC.dll"})
        std::ofstream(std::string(system) + file).put('\0');
    struct Look {
        bool shown, enabled;
    };
    for (int group = 0; group < KSV_PIN_Form::kGroupCount; ++group) {
        // The two change groups are the ones that need a login to come back: with setting 1 they
        // are hidden once the card has been cleared. The other groups keep the look of their
        // setting throughout.
        const bool changeGroup = group == KSV_PIN_Form::gChgPin || group == KSV_PIN_Form::gChgPuk;
        for (DWORD setting = 0; setting <= 3; ++setting) {
            SCOPED_TRACE(std::string(values[group]) + " " + std::to_string(setting));
            // The setting is written before the page is constructed, because the first look is
            // checked straight after construction.
            PutDword(kUserKey + "\\PinTab", values[group], setting);
            ImplKSV_PIN_Form page;
            QGroupBox* box = page.ButtonGroup(group);
            // The page itself is not shown in this test, so isVisible would be false for every
            // group. isHidden tells whether the group was hidden explicitly.
            auto look = [&] { return Look{!box->isHidden(), box->isEnabled()}; };
            auto expect = [&](Look want, const char* when) {
                Look got = look();
                EXPECT_EQ(got.shown, want.shown) << when;
                EXPECT_EQ(got.enabled, want.enabled) << when;
            };
            // Indexed by the setting: 0 is hidden, 1 shown and enabled, 2 shown but disabled, 3
            // shown and enabled. Settings 1 and 3 look alike here and part below, where 1 lets a
            // change group disappear and 3 keeps it shown.
            const Look bySetting[] = {{false, true}, {true, true}, {true, false}, {true, true}};
            EXPECT_EQ(page.GroupSetting(group), int(setting));
            expect(bySetting[setting], "InitPage");
            page.SetCard(&unconnected, false);
            expect(bySetting[setting], "SetCard, not logged in");
            page.ClearCard();
            // Take the change PIN group with setting 1: it is shown after construction and after
            // the first SetCard without a login, hidden by ClearCard, still hidden after SetCard
            // without a login, and shown again once SetCard reports a login.
            expect(setting == 1 && changeGroup ? Look{false, true} : bySetting[setting], "ClearCard");
            page.SetCard(&unconnected, false);
            expect(setting == 1 && changeGroup ? Look{false, true} : bySetting[setting], "SetCard again, not logged in");
            page.SetCard(&unconnected, true);
            expect(bySetting[setting], "SetCard, logged in");
            // A null card counts as no card whatever the login flag says: the page ends up not
            // logged in and its groups look as they do after ClearCard.
            page.SetCard(nullptr, true);
            EXPECT_EQ(page.Card(), nullptr);
            EXPECT_FALSE(page.LoggedIn());
            expect(setting == 1 && changeGroup ? Look{false, true} : bySetting[setting], "SetCard(null)");
        }
        // Back to 1 before the next group has its turn, so the groups already done do not keep
        // setting 3.
        PutDword(kUserKey + "\\PinTab", values[group], 1);
    }
}

TEST_F(PinPage, ChangePinAndPukOnTheGscisCard)
{
    ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
    // Fills the three fields, clicks and returns the one box that came up. With no box or several
    // it returns an empty text and 0, which equals none of the expected boxes. It also checks that
    // the fields are emptied, after a success as well as after a refusal.
    auto change = [&](QLineEdit* o, QLineEdit* n, QLineEdit* c, QPushButton* button, const char* from, const char* to,
                      const char* confirm) {
        o->setText(from);
        n->setText(to);
        c->setText(confirm);
        m_boxes.clear();
        button->click();
        EXPECT_TRUE(o->text().isEmpty() && n->text().isEmpty() && c->text().isEmpty()) << "fields cleared";
        return m_boxes.size() == 1 ? m_boxes[0] : std::pair<QString, int>();
    };
    using Box = std::pair<QString, int>;
    EXPECT_EQ(change(page.ChgPinOldPinLineEdit, page.ChgPinNewPinLineEdit, page.ChgPinConfirmPinLineEdit,
                     page.ChangePinBtn, "12345678", "11223344", "11223344"),
              Box("PIN changed successfully.", mkNone));
    // The success text comes from the page; this asks the card through the test's own connection
    // whether the new PIN is really in force.
    m_card->VerifyCHV(Secure("11223344"));
    // A mismatch needs the button itself: the click runs the slot directly.
    page.ChgPinOldPinLineEdit->setText("11223344");
    page.ChgPinNewPinLineEdit->setText("1");
    page.ChgPinConfirmPinLineEdit->setText("2");
    m_boxes.clear();
    // With "1" and "2" the button is disabled and a click would do nothing, so the slot is called
    // to reach its own comparison.
    page.onChgPinBtnClicked();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], Box("New and confirm PINs are not the same.", mkInformation));
    EXPECT_TRUE(page.ChgPinOldPinLineEdit->text().isEmpty());
    // The card's PIN is 11223344 by now, so 00000000 is a wrong old PIN while the new one and its
    // confirmation agree.
    EXPECT_EQ(change(page.ChgPinOldPinLineEdit, page.ChgPinNewPinLineEdit, page.ChgPinConfirmPinLineEdit,
                     page.ChangePinBtn, "00000000", "22334455", "22334455"),
              Box("Verify PIN failed, attempts remain.", mkCritical));
    EXPECT_EQ(change(page.ChgPUKOldPUKLineEdit, page.ChgPUKNewPUKLineEdit, page.ChgPUKConfirmPUKLineEdit, page.ChgPUKBtn,
                     "87654321", "12121212", "12121212"),
              Box("PUK changed sucessfully.", mkNone));
    // Changing the PUK back takes the new PUK as the old value, so this shows that the card holds
    // 12121212.
    m_card->ChangeUnblock(Secure("12121212"), Secure("87654321"));
}

TEST_F(PinPage, UnblockWithThePukClearsTheLocalCacheOnlyWhenNotLoggedIn)
{
    // Bind puts a new card in for each round, so the second round again starts with the PUK
    // 87654321 and not with what the first round left.
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn);
        ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard(), loggedIn);
        ASSERT_TRUE(m_app->m_pinCacheClient.IsLocal());
        // A PIN is put into the cache first, so that finding it empty afterwards says something
        // about the unblocking.
        m_app->m_pinCacheClient.SetPin(kReader, 1, Secure("12345678"), true);
        page.UnblkCardPUKLineEdit->setText("87654321");
        page.UnblkCardNewPinLineEdit->setText("24682468");
        page.UnblkCardConfirmPinLineEdit->setText("24682468");
        m_boxes.clear();
        page.UnblkCardPinBtn->click();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(QString("Card unblocked sucessfully."), int(mkNone)));
        // Logged in, the page leaves the cache alone; the card's new PIN moved its PIN marker, so the cache
        // gives out no PIN of before either way.
        EXPECT_TRUE(m_app->m_pinCacheClient.GetPin(kReader, 1, 0).empty());
        EXPECT_EQ(page.UnblkCardPUKLineEdit->Text(), "87654321"); // the fields keep their text
        m_card->VerifyCHV(Secure("24682468"));
    }
}

TEST_F(PinPage, UnblockFailuresShowTheirTexts)
{
    cardsim::CGscisEdgeCard forbidding;
    {
        // The policy is decoded, changed in one flag and encoded again, so every other rule stays
        // as the card model had it and the refusal can be put down to changeWithPuk.
        gscinit::CGSCPinPolicy policy = gscinit::CGSCPinPolicy::Decode(
            scu::Blob(forbidding.PinAt(0).policy.begin(), forbidding.PinAt(0).policy.end()));
        policy.changeWithPuk = false;
        const auto form = policy.Encode();
        forbidding.PinAt(0).policy.assign(form.begin(), form.end());
    }
    ciacards::CCardBuilder isoWithoutPuk;
    // The directory gets a single password record, so the library finds no second PIN that could
    // serve for unblocking.
    isoWithoutPuk.Directory(8, ciacards::PasswordRecord(cci::pfNeedsPadding | cci::pfInitialized, 1, {0x01})).Pins();
    struct Case {
        const char* what;
        // A function and not a finished card, so that each card enters the reader when its case
        // has its turn. Two of them refer to the local card objects above, which outlive the loop.
        std::function<void()> insert;
        const char* puk;
        QString text;
    } cases[] = {
        {"wrong PUK", [] { iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard()); }, "00000000",
         "Verify PIN failed, attempts remain."},
        {"policy forbids", [&] { iop::testing::AddSimulatedCard(forbidding); }, "87654321",
         "Unable to unblock because PIN policy prevents this operation."},
        {"no unblocking PIN in the card library", [&] { iop::testing::AddSimulatedCard(isoWithoutPuk.Card()); },
         "87654321", "Unable to unblock because PUK is not initialized on the card."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.insert();
        ImplKSV_PIN_Form& page = BindInserted();
        page.UnblkCardPUKLineEdit->setText(c.puk);
        page.UnblkCardNewPinLineEdit->setText("2468");
        page.UnblkCardConfirmPinLineEdit->setText("2468");
        m_boxes.clear();
        page.UnblkCardPinBtn->click();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(c.text, int(mkCritical)));
        // A refused unblock leaves the typed texts in place, unlike the change groups, which empty
        // their fields on failure too.
        EXPECT_EQ(page.UnblkCardPUKLineEdit->Text(), c.puk);
        EXPECT_EQ(page.UnblkCardNewPinLineEdit->Text(), "2468");
    }
}

// A wrong PUK and its new PIN typed into the unblock fields, refused by the
// card: once the page is gone, neither is anywhere in the process's memory.
TEST_F(PinPage, NoTypedPinIsLeftInMemoryAfterThePageCloses)
{
    // Both objects are still alive during the search, which must find nothing, so they cannot hold
    // the typed text in plain form. A plain literal in this test would be found as well.
    const qtapp::testing::ShiftedSecret wrongPuk("84:26579"), newPin("37159:48");
    {
        ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
        wrongPuk.TypeInto(page.UnblkCardPUKLineEdit);
        newPin.TypeInto(page.UnblkCardNewPinLineEdit);
        newPin.TypeInto(page.UnblkCardConfirmPinLineEdit);
        ASSERT_TRUE(page.UnblkCardPinBtn->isEnabled());
        m_boxes.clear();
        page.UnblkCardPinBtn->click();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(QString("Verify PIN failed, attempts remain."), int(mkCritical)));
        // Only the length is compared, because the expected text would have to stand here in the
        // clear and the search would find it.
        EXPECT_EQ(page.UnblkCardPUKLineEdit->Length(), 8);
        // The page has to be gone before the search, as its fields still hold the typed text until
        // then.
        m_page.reset();
    }
    // Objects released with deleteLater live on until their DeferredDelete event is delivered, and
    // processEvents on its own may leave those events waiting. They are sent explicitly, so that
    // widgets on their way out have freed their text before memory is searched.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    for (const auto* secret : {&wrongPuk, &newPin})
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{});
}

// The GSC-IS card without its unblocking PIN: its image loses the PIN's line.
TEST_F(PinPage, UnblockOnAGscisCardWithoutPukSaysThePukIsNotInitialized)
{
    const std::filesystem::path image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
    cardsim::CCardImage card = cardsim::CCardImage::Load(image);
    // Arguments are compared as text, so "10" is the PIN that CardPolicy calls 0x10. The image has
    // to be saved before BindInserted, which connects to the card.
    std::erase_if(card.lines, [](const cardsim::CImageLine& line) {
        return line.Keyword() == "pin" && line.Arg(0) == "10";
    });
    card.Save(image);
    ImplKSV_PIN_Form& page = BindInserted(false);
    page.UnblkCardPUKLineEdit->setText("87654321");
    page.UnblkCardNewPinLineEdit->setText("1357");
    page.UnblkCardConfirmPinLineEdit->setText("1357");
    page.UnblkCardPinBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Unable to unblock because PUK is not initialized on the card."),
                                         int(mkCritical)));
    // The original PIN still verifies, so the failed unblock did not set the new one.
    m_card->VerifyCHV(Secure("12345678"));
    try { // the card's own refusal reached the page
        m_card->UnblockCHV(Secure("87654321"), Secure("1357"));
        // Reached when the card accepts the call. Without this line a card that unblocks would
        // pass the test, since the check in the handler would not run.
        ADD_FAILURE() << "unblocked without a PUK";
    } catch (const iop::CSmartCard::Exception& refusal) {
        // In ISO 7816-4 this status says that the referenced data was not found, which fits a card
        // whose unblocking PIN has been taken out.
        EXPECT_EQ(refusal.Status(), 0x6A88);
    }
}

TEST_F(PinPage, SetPinAndPukWithPickedKeys)
{
    KeyFile({{"Wrong", kWrongKey}, {"Factory", kFactoryKey}});
    ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
    // Changing a policy needs picked keys: the button is off with a card and a login alone and
    // comes on after PickKeys.
    EXPECT_FALSE(page.ChangePinPolicyBtn->isEnabled());
    PickKeys(page, 1);
    EXPECT_EQ(page.AuthKey(), kFactoryKey);
    EXPECT_EQ(page.MacKey(), kFactoryKey);
    EXPECT_EQ(page.Kek(), kFactoryKey);
    EXPECT_TRUE(page.ChangePinPolicyBtn->isEnabled());
    EXPECT_TRUE(page.ChangePUKPolicyBtn->isEnabled());

    // The third argument ticks the initial PIN box, which is what the status of 1 read from the
    // card below goes back to.
    ASSERT_TRUE(SetPin(page, "13572468", true)) << (m_boxes.empty() ? "" : m_boxes[0].first.toStdString());
    ASSERT_NE(page.Engine(), nullptr);
    EXPECT_EQ(cci::CCardHandle(kReader)->Pin(0)->Status(), 1); // the card's state: to be changed at first use
    EXPECT_EQ(m_app->m_pinCacheClient.GetPin(kReader, 1, 0), Secure("13572468"));
    EXPECT_EQ(page.SetPinNewLineEdit->Text(), "13572468");

    page.SetPUKNewLineEdit->setText("99998888");
    page.SetPUKConfirmLineEdit->setText("99998888");
    m_boxes.clear();
    page.SetPUKBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("PUK set successfully."), int(mkNone)));
    // The PUK stays out of the cache; the card's secure channel tells other processes of every write it makes, so
    // the PIN marker moved and the cache gives out no PIN until the next one is typed.
    EXPECT_TRUE(m_app->m_pinCacheClient.GetPin(kReader, 1, 0).empty());
    // This works only if the card took 99998888 as its PUK, and it puts the former one back.
    m_card->ChangeUnblock(Secure("99998888"), Secure("87654321"));

    page.SetPUKNewLineEdit->setText("1");
    page.SetPUKConfirmLineEdit->setText("2");
    m_boxes.clear();
    // The slot is called directly, since differing texts keep the button disabled. Here the fields
    // keep their text, while the change groups clear theirs on a mismatch.
    page.onSetPUKSetBtnClicked();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("New and confirm PINs are not the same."), int(mkInformation)));
    EXPECT_EQ(page.SetPUKNewLineEdit->Text(), "1");

    // ClearCard takes everything tied to the card with it: the engine, the picked keys, the typed
    // texts and the initial PIN tick.
    page.ClearCard();
    EXPECT_EQ(page.Engine(), nullptr);
    EXPECT_TRUE(page.AuthKey().isEmpty());
    EXPECT_TRUE(page.SetPinNewLineEdit->text().isEmpty());
    EXPECT_FALSE(page.SetPinInitialPinCheckBox->isChecked());
}

TEST_F(PinPage, KeysOfTheWrongLengthNeverReachTheEngineAndLaterKeysWaitForClearCard)
{
    // The full key has 32 hex digits, so "Short" has 31 and "Long" 33. Both come from the wrong
    // key on purpose: had either reached the engine, the card would have been expected to refuse,
    // as it does for the complete wrong key at the end.
    KeyFile({{"Short", kWrongKey.left(31)}, {"Long", kWrongKey + "0"}, {"Wrong", kWrongKey}});
    ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        PickKeys(page, row);
        EXPECT_TRUE(SetPin(page, "12345678")) << "the engine kept its own keys";
        // The engine lasts until ClearCard, so each row needs the card cleared and bound again to
        // get an engine made after its own keys were picked.
        page.ClearCard();
        page.SetCard(m_card.get(), true);
    }

    EXPECT_TRUE(SetPin(page, "12345678")); // the engine is made with its own keys
    // The engine exists already, so the page shows the new keys while the next SetPin still
    // succeeds with the old ones. After ClearCard and a second pick the same keys do reach the new
    // engine, and the card refuses.
    PickKeys(page, 2);
    EXPECT_EQ(page.AuthKey(), kWrongKey);
    EXPECT_TRUE(SetPin(page, "12345678")) << "keys picked later wait";
    page.ClearCard();
    page.SetCard(m_card.get(), true);
    PickKeys(page, 2);
    EXPECT_FALSE(SetPin(page, "12345678"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].second, mkCritical);
    // The box is compared with the page's own record of the error and not with a fixed text, so
    // the wording may change as long as both agree.
    EXPECT_EQ(m_boxes[0].first, page.LastErrorText());
    EXPECT_FALSE(m_boxes[0].first.isEmpty());
}

TEST_F(PinPage, EngineAndKeyFailuresOfTheFailureTable)
{
    // An unusable key-set file: the dialog's own box, the keys stay.
    ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
    // No key file has been written in this test, and a dialog left from elsewhere is dropped, so
    // the click has to look for the file itself.
    ImplSelectKeys::ReleaseInstance();
    page.SetPinSelectKeysBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Unable to find the card keys file."), int(mkCritical)));
    EXPECT_TRUE(page.AuthKey().isEmpty());

    // A policy write the card refuses (keys that do not open its channel): the dialog stays.
    KeyFile({{"Wrong", kWrongKey}});
    PickKeys(page, 0);
    WhenModal([](QWidget* modal) {
        auto* editor = qobject_cast<ImplAdvPinPolicy*>(modal);
        ASSERT_NE(editor, nullptr);
        // A value other than the card's 8, so that the read at the end can tell a refused write
        // from one that went through.
        editor->AdvMaxPinLength->setValue(7);
        editor->AdvOKButton->click();
    });
    m_boxes.clear();
    page.ChangePinPolicyBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    // The reason in the middle depends on the failure, so just the fixed start and the closing
    // full stop are checked.
    EXPECT_TRUE(m_boxes[0].first.startsWith("Failed to set the PIN Policy, Error: ")) << m_boxes[0].first.toStdString();
    EXPECT_TRUE(m_boxes[0].first.endsWith("."));
    EXPECT_EQ(m_boxes[0].second, mkCritical);
    EXPECT_NE(page.AdvancedPolicyDialog(), nullptr);
    EXPECT_EQ(CardPolicy(0x00).maxLength, 8);

    // No card in the page's reader: the connection's own box, nothing else.
    page.ClearCard();
    page.SetCard(m_card.get(), true);
    m_app->ReleaseSmartCard();
    // No card was put into a reader of this name, so connecting fails before an engine can be
    // made, which is why Engine() stays null below.
    m_app->SetReader("Videvov Simulated Reader 7");
    EXPECT_FALSE(SetPin(page, "12345678"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].first.startsWith("Connect failed.")) << m_boxes[0].first.toStdString();
    EXPECT_EQ(page.Engine(), nullptr);
}

TEST_F(PinPage, PoliciesOfTheGscisCardGoThroughTheAdvancedEditor)
{
    KeyFile({{"Factory", kFactoryKey}});
    ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
    // Read before anything is edited, as the value the read-only view has to show.
    const gscinit::CGSCPinPolicy onCard = CardPolicy(0x00);

    // The read-only view.
    bool viewed = false;
    WhenModal([&](QWidget* modal) {
        auto* editor = qobject_cast<ImplAdvPinPolicy*>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(page.AdvancedPolicyDialog(), editor);
        EXPECT_FALSE(editor->AdvMaxPinLength->isEnabled());
        EXPECT_TRUE(editor->AdvCancelButton->isHidden());
        EXPECT_EQ(editor->AdvMaxPinLength->value(), onCard.maxLength);
        viewed = true;
        editor->AdvOKButton->click();
    });
    page.ChgPinPINPolicyBtn->click();
    EXPECT_TRUE(viewed);
    EXPECT_EQ(page.AdvancedPolicyDialog(), nullptr);
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();

    // The editor: the written policy reads back.
    PickKeys(page, 0);
    // Round 0 edits the PIN policy to a maximum of 7 and round 1 the PUK policy to 6. Different
    // numbers show that each button writes to its own reference, 0x00 or 0x10.
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        const int maxLength = which == 0 ? 7 : 6;
        WhenModal([&](QWidget* modal) {
            auto* editor = qobject_cast<ImplAdvPinPolicy*>(modal);
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(editor->AdvMaxPinLength->isEnabled());
            EXPECT_EQ(editor->PukMode(), which == 1);
            editor->AdvMaxPinLength->setValue(maxLength);
            editor->AdvOKButton->click();
        });
        m_boxes.clear();
        (which == 0 ? page.ChangePinPolicyBtn : page.ChangePUKPolicyBtn)->click();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(QString(which == 0 ? "PIN Policy updated successfully."
                                                                : "PUK Policy updated successfully."),
                                             int(mkNone)));
        EXPECT_EQ(CardPolicy(which == 0 ? 0x00 : 0x10).maxLength, maxLength);
        EXPECT_NE(page.AdvancedPolicyDialog(), nullptr); // kept until the next use
    }

    // The card goes while the editor is open: the edit is not lost silently.
    WhenModal([&](QWidget* modal) {
        auto* editor = qobject_cast<ImplAdvPinPolicy*>(modal);
        ASSERT_NE(editor, nullptr);
        editor->AdvMaxPinLength->setValue(8);
        // The card is reported gone after the dialog has opened but before OK, so the failure
        // falls at the moment of writing.
        m_app->SetCardPresent(false);
        editor->AdvOKButton->click();
    });
    m_boxes.clear();
    page.ChangePinPolicyBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Unable to connect because there is no card present in the selected reader."),
                                         int(mkCritical)));
    // Still the 7 from the first round, not the 8 just entered. CardPolicy connects to the reader
    // directly and does not depend on what the application was told about the card.
    EXPECT_EQ(CardPolicy(0x00).maxLength, 7);

    // No card for the view.
    m_boxes.clear();
    page.SetPUKPUKPolicyBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Unable to connect because there is no card present in the selected reader.");
}

TEST_F(PinPage, TheCryptoAppletCardIsNotGscisAndShowsTheLibrarysPolicyLines)
{
    ImplKSV_PIN_Form& page = Bind(cardsim::PersonalisedAppletCard(0x0101));
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        // The expected lines come from the card library itself, with 0 for the PIN and 2 for the
        // PUK, so the viewer is checked against its source and not against copied text.
        const std::vector<std::string> lines = m_card->getPinPolicyDescriptionA(which == 0 ? 0 : 2);
        ASSERT_FALSE(lines.empty());
        // Every line gets a newline, the last one too, so the viewer's text must end with one.
        QString expected;
        for (const std::string& line : lines)
            expected += QString::fromStdString(line) + "\n";
        bool shown = false;
        WhenModal([&](QWidget* modal) {
            EXPECT_EQ(modal, page.PolicyViewer());
            EXPECT_EQ(modal->windowTitle(), which == 0 ? "PIN Policy" : "PUK Policy");
            EXPECT_EQ(page.PolicyViewer()->PinPolicyLabel->text(),
                      which == 0 ? "The PIN must meet the following requirements:"
                                 : "The PUK must meet the following requirements:");
            EXPECT_EQ(page.PolicyViewer()->TextEditPolicy->toPlainText(), expected);
            shown = true;
            page.PolicyViewer()->buttonOk->click();
        });
        (which == 0 ? page.ChgPinPINPolicyBtn : page.ChgPUKPUKPolicyBtn)->click();
        EXPECT_TRUE(shown);
    }
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();

    // The leading space is part of the message and the comparison below is exact.
    const QString notSupported = " This feature is not supported on this card.";
    EXPECT_FALSE(SetPin(page, "1234"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(notSupported, int(mkCritical)));
    m_boxes.clear();
    // Called directly and not through a button, because no keys were picked in this test.
    page.ChangePolicy(1);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, notSupported);
    EXPECT_EQ(page.LastErrorText(), notSupported);
    EXPECT_NE(page.Engine(), nullptr); // kept until ClearCard
}

// A new PIN the editor's Java cards refuse for the policy written on them:
// each kind of refusal shows its own text on both applet generations, the
// status word it names being the one of that kind.
TEST_F(PinPage, EachPolicyRefusalOfTheJavaCardsShowsItsOwnText)
{
    using Box = std::pair<QString, int>;
    // The order counts. The three refused PINs leave the card at 1234, which every case gives as
    // the old PIN, so the accepted one must come last. "12A4" has an upper-case letter, "abc1" has
    // one digit where two are needed, "1112" has the 1 three times, and "1213" has it twice, which
    // is just allowed.
    struct Case {
        const char* kind;
        const char* pin;
        Box box;
    } cases[] = {
        {"a class not allowed", "12A4", {"The PIN contains a character that is not allowed.", mkCritical}},
        {"a class minimum not met", "abc1", {"The new PIN does not meet the card's PIN policy (6404).", mkCritical}},
        {"the repeat limit", "1112", {"The new PIN does not meet the card's PIN policy (6405).", mkCritical}},
        {"taken", "1213", {"PIN changed successfully.", mkNone}},
    };
    for (const char* model : {"java-dev-32k", "java-32k"}) {
        SCOPED_TRACE(model);
        // Both pointers are dereferenced at once, so the names in the loop must be models that
        // FindEditorModel knows.
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true));
        {
            // Digits and lower case, at least two digits, no character more than twice.
            cci::CCardHandle library(kReader);
            library->Pin(0)->Verify(Secure("1234"));
            cci::CPinPolicyHandle policy = library->Pin(0)->Policy();
            // The value joins the bits 0x01 and 0x04. The requirement below asks for two
            // characters of class 0x04, the digits, which leaves 0x01 for lower case.
            policy->SetAllowedClasses(0x05);
            policy->SetClassRequirements({{0x04, 2}});
            policy->SetMaxRepeat(2);
            policy->Write();
        }
        ImplKSV_PIN_Form& page = BindInserted();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind);
            page.ChgPinOldPinLineEdit->setText("1234");
            page.ChgPinNewPinLineEdit->setText(c.pin);
            page.ChgPinConfirmPinLineEdit->setText(c.pin);
            m_boxes.clear();
            page.ChangePinBtn->click();
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].first.toStdString(), c.box.first.toStdString());
            EXPECT_EQ(m_boxes[0].second, c.box.second);
        }
        // The change back takes 1213 as the old PIN, so it also proves that the accepted case
        // reached the card.
        m_card->ChangeCHV(Secure("1213"), Secure("1234"));
        // The page goes before the connection it points to, and both before the next model is put
        // into the reader.
        m_page.reset();
        m_card.reset();
    }
}

// What a person sees on both tabs: the tab shown, every text whole, no control
// cut off or covered (the pictures are kept for a look).
TEST_F(PinPage, BothTabsLookRight)
{
    PutDword(kUserKey, "InterfaceStyle", 1);
    ImplKSV_PIN_Form& page = Bind(cardsim::CGscisEdgeCard());
    page.resize(640, 480);
    page.show();
    // The list is built once, before the loop switches tabs, so it holds the tab that is open at
    // the start and then the PUK tab.
    for (QWidget* tab : {page.PinTabWidget->currentWidget(), static_cast<QWidget*>(page.PUKTab)}) {
        page.PinTabWidget->setCurrentWidget(tab);
        // Layout and paint events wait in the queue after the switch; they are handled here so
        // that positions and sizes are final when they are checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(tab->isVisible());
        EXPECT_EQ(qttesting::LayoutFaults(page), std::vector<std::string>()) << tab->objectName().toStdString();
        // The pictures go to the working directory. No expectation depends on them, so a failed
        // save does not fail the test.
        page.grab().save(tab == page.PUKTab ? "ksv-pin-puk.png" : "ksv-pin-user-pin.png");
    }
}

} // namespace
