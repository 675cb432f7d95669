// The Personalize page on simulated cards in process: the form and its
// enabling rule, the group settings, the checks before a run, the order of
// the engine calls, personalisation, cancellation and removal on the blank
// card.
#include "Fixture.h"
#include "Interruptions.h"
#include "PersoWizard.h"
#include "PrintText.h"

#include "cardsim/GscisEdgeCard.h"
#include "cardsim/SimulatedCard.h"
#include "cci/GscisProxy.h"
#include "cci/Handles.h"
#include "cci/Pin.h"
#include "gscinit/Errors.h"
#include "iop/IOP.h"
#include "qttesting/Layout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QWizard>

#include <algorithm>
#include <cstdio>

using namespace persotest;

namespace {

// Text of the progress dialog for each step code.
const std::map<int, QString> kStepTexts = {
    {0, "Creating the access control applet."},
    {1, "Writing card capability on the card."},
    {2, "Writing Vorlent specific information in the Vorlent objects."},
    {3, "Creating GC object."},
    {4, "Creating Pki object."},
    {5, "Creating GSC service applet."},
    {6, "Creating non-GSC applet."},
    {7, "Removing GSCIS personalization from the card."},
    {8, "Loading non-GSC package on the card."},
    {9, "Loading auth package on the card."},
    {10, "Loading share package on the card."},
    {11, "Loading GSC ACA package on the card."},
    {12, "Loading GSC Srv package on the card."},
};

const char* const kRemoveQuestion =
    "Removing personalization from the card will destroy any certificates, keys and data on the card, do you want "
    "to continue?";
// Expected when removal runs on a card that has nothing to remove; a refused key gives a different
// text, built from the library's own error.
const char* const kNotRemoved =
    "Unable to remove personalization, either the card is not personalized or package or instance are read only.";

// Upper-cases the result so that a recorded key compares equal to the literals in the expected
// call lists, whatever case BlobToHexString produces.
std::string Hex(const scu::SecureBytes& bytes)
{
    return BlobToHexString(scu::Blob(bytes.begin(), bytes.end())).toUpper().toStdString();
}

// The real engine, watched: the step texts the dialog showed, a cancel
// click at a chosen step, and a screenshot of the dialog at one step.
class WatchedEngine : public CPersoEngine {
public:
    // Belongs to the test and is filled by the engine through a reference, so its contents outlive
    // an engine and add up over several runs of one test.
    struct Watch {
        std::vector<std::pair<int, QString>> steps;
        // Compared with the step number, not the step code. The default 0 makes no click in the
        // runs that are expected to succeed.
        int cancelAtStep = 0;
        int serializations = 0;
        // Set once the screenshot is taken, so a second run with the same Watch neither checks the
        // layout nor writes the picture again.
        bool saved = false;
    };
    WatchedEngine(int mode, int model, Watch& watch) : CPersoEngine(mode, model), m_watch(watch) {}

    // Wraps the page's callback instead of replacing it, so the dialog behaves as in a normal run
    // while each step is written down.
    void setProgressCallback(gscinit::CKsmGscInit::ProgressCallback callback) override
    {
        CPersoEngine::setProgressCallback([this, callback](int total, int step, int code) {
            // The page's callback goes first, because it puts this step's text into the dialog and
            // the label is read just below.
            const int result = callback(total, step, code);
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            // Without a modal progress dialog a placeholder is stored; it equals none of the
            // expected step texts, so the comparison in the test would fail.
            m_watch.steps.emplace_back(code, dialog ? dialog->labelText() : QString("(no dialog)"));
            if (dialog && step == 3 && !m_watch.saved) {
                dialog->resize(420, dialog->sizeHint().height());
                EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
                dialog->grab().save("ksv-perso-progress.png");
                m_watch.saved = true;
            }
            // The click comes after the result for this step was taken, so the cancel can only
            // show in the result of the next call.
            if (dialog && step == m_watch.cancelAtStep)
                dialog->findChild<QPushButton*>()->click();
            // Returns the page's own answer unchanged; the wrapper never stops a run by itself.
            return result;
        });
    }
    void SerializeProfile(gscinit::CGSCCardProfile& profile) override
    {
        // Counted before the real work, so a run that throws or is cancelled counts as well. Tests
        // use the number to show that a run was or was not started.
        ++m_watch.serializations;
        CPersoEngine::SerializeProfile(profile);
    }

private:
    Watch& m_watch;
};

// An engine that only records what it is given (the profile still loads).
class RecordingEngine : public CPersoEngine {
public:
    // The overrides below do not call the base class, so a run with this engine writes nothing to
    // the card and still ends as a success for the page.
    RecordingEngine(int mode, int model, std::vector<std::string>& calls) : CPersoEngine(mode, model), m_calls(calls)
    {
    }
    // Only the first expected list contains Init. The list of calls is emptied before each click,
    // so the later runs are expected to go on without a second Init.
    void Init(iop::CSmartCard&) override { m_calls.push_back("Init"); }
    void SetInitialPinValue(const scu::SecureBytes& pin) override
    {
        m_calls.push_back("Pin " + std::string(pin.begin(), pin.end()));
    }
    void SetInitialUnblockPinValue(const scu::SecureBytes& puk) override
    {
        m_calls.push_back("Puk " + std::string(puk.begin(), puk.end()));
    }
    void SetXAuthKey(const scu::SecureBytes& key) override { m_calls.push_back("XAuth " + Hex(key)); }
    void SetIntAuthKey(const scu::SecureBytes& key) override { m_calls.push_back("IntAuth " + Hex(key)); }
    // Keeps only the first byte of each key, in the order MAC, authentication, KEK. With keys
    // starting 50, 40 and 60 the entry reads "Keys 50 40 60", so two swapped arguments would show.
    void SetMasterKeys(const scu::SecureBytes& mac, const scu::SecureBytes& auth, const scu::SecureBytes& kek) override
    {
        m_calls.push_back("Keys " + Hex(mac).substr(0, 2) + " " + Hex(auth).substr(0, 2) + " " + Hex(kek).substr(0, 2));
    }
    void setGeneratePinProtectionRsaOnHost() override { m_calls.push_back("RsaOnHost"); }
    void setGeneratePinProtectionRsaOnCard() override { m_calls.push_back("RsaOnCard"); }
    void setGeneratePinProtectionRsaFromFile() override { m_calls.push_back("RsaFromFile"); }
    // Records the label as it stands in the profile at this moment, which proves the typed label
    // was put there before the profile is written.
    void SerializeProfile(gscinit::CGSCCardProfile& profile) override
    {
        m_calls.push_back("Serialize " + profile.cardLabel);
    }
    // Expected as the last entry of each run, after Serialize.
    void ClearSecrets() override { m_calls.push_back("ClearSecrets"); }

private:
    std::vector<std::string>& m_calls;
};

// Adds to the shared fixture a blank card, a watched engine, a filled form and a count of the
// page's signal.
class PersoPage : public PersoFixture {
protected:
    // The card carries the factory keys, the same ones key set 0 puts into the form. A run after
    // PickKeys(page, 0) is therefore accepted, and one after PickKeys(page, 1) ends in the
    // wrong-keys error.
    cardsim::CGscisEdgeCard Blank(bool readOnly = false)
    {
        return cardsim::CGscisEdgeCard::Blank(cardsim::CGscisEdgeCard::FactoryKeys(), false, readOnly);
    }
    // The factory keeps a reference to the Watch, so the Watch has to be declared in the test body
    // and live as long as engines made here may run.
    void Watch(WatchedEngine::Watch& watch)
    {
        CPersoEngine::SetFactory([&watch](int mode, int model) {
            return std::make_unique<WatchedEngine>(mode, model, watch);
        });
    }
    // Profile, label, PIN, PUK and the factory keys from the key-set file.
    void Fill(ImplPersoForm& page, const QString& profile, const QString& pin = "2468")
    {
        // The profile comes first: the credential fields are disabled without one, and it decides
        // whether the PUK field can be used.
        ChooseProfile(page, profile);
        page.PersoForm_LabelLineEdit->setText("Typed label");
        page.Perso_UserPinLineEdit->setText(pin);
        // A profile without a PUK leaves the field disabled, and then no PUK is typed.
        if (page.Perso_PukLineEdit->isEnabled())
            page.Perso_PukLineEdit->setText("13572468");
        // The keys come last because picking a key set runs the enabling rule, while setting the
        // text of a key field does not. This is what enables the Personalize button.
        PickKeys(page, 0);
    }
    void CountSignals(ImplPersoForm& page)
    {
        // The page is also the context object, so the connection ends with the page and cannot
        // count for a later one.
        QObject::connect(&page, &ImplPersoForm::CardPersonalized, &page, [this] { ++m_personalized; });
    }
    // Reads the label back through the card library rather than from the page, so it shows what
    // really reached the card.
    std::string Label()
    {
        // The application gives up its own connection before the library opens one to the same
        // reader.
        m_app->ReleaseSmartCard();
        std::string label;
        {
            cci::CCardHandle card(iop::testing::kReader);
            label = card->Label();
        }
        // The handle above lives in an inner block so that it is destroyed before the library is
        // unloaded.
        cci::UnloadGscProxy();
        return label;
    }

    // Goes up after a successful personalisation and after every removal attempt made in these
    // tests, even a failed one. A failed or cancelled personalisation and a question answered with
    // No leave it as it is.
    int m_personalized = 0;
};

// Follows one page through its states: no profile, a profile without keys, complete input, a
// profile without a PUK and a file that cannot be parsed. Each part starts from the state the part
// before it left behind.
TEST_F(PersoPage, FormFieldsAndTheEnablingRule)
{
    ImplPersoForm& page = Start(Blank());
    EXPECT_TRUE(page.Perso_ProfilePathLineEdit->isReadOnly());
    // Every field that holds a secret must hide its text; the card label is the one that stays
    // readable.
    for (QLineEdit* masked :
         std::initializer_list<QLineEdit*>{page.Perso_UserPinLineEdit, page.Perso_PukLineEdit, page.lineEditXAuth,
                                           page.lineEditIntAuth, page.Perso_AuthKeyLineEdit, page.Perso_MacKeyLineEdit,
                                           page.Perso_KekKeyLineEdit})
        EXPECT_EQ(masked->echoMode(), QLineEdit::Password) << masked->objectName().toStdString();
    EXPECT_EQ(page.PersoForm_LabelLineEdit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page.PersoForm_LabelLineEdit->maxLength(), 64);
    EXPECT_EQ(page.Perso_UserPinLineEdit->maxLength(), 63);
    EXPECT_EQ(page.Perso_AuthKeyLineEdit->maxLength(), 32);
    for (QWidget* hidden : std::initializer_list<QWidget*>{page.KeyCB, page.radioButtonLoadFromFile, page.textLabel2_2,
                                                          page.lineEditRSAFilePath, page.pushButtonRSABrowse})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_TRUE(page.radioButtonGenOnHost->isChecked());

    // No profile: no credentials, no Personalize.
    for (QLineEdit* field : std::initializer_list<QLineEdit*>{page.Perso_PukLineEdit, page.Perso_UserPinLineEdit,
                                                              page.PersoForm_LabelLineEdit,
                             page.lineEditXAuth, page.lineEditIntAuth})
        EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
    EXPECT_FALSE(page.PersoPersonalizePB->isEnabled());
    EXPECT_FALSE(page.pushButtonRemovePerso->isEnabled());
    EXPECT_FALSE(page.buttonGroupRSA->isEnabled());

    const QString profile = WriteProfile("perso.xml");
    ChooseProfile(page, profile);
    ASSERT_EQ(m_fileDialogs.size(), 1u);
    EXPECT_EQ(m_fileDialogs[0][0], "open file dialog");
    EXPECT_EQ(m_fileDialogs[0][1], "Choose a file");
    EXPECT_EQ(m_fileDialogs[0][2], "XML Files (*.xml)");
    EXPECT_EQ(page.Perso_ProfilePathLineEdit->text(), profile) << "the path as the file system names it";
    EXPECT_NE(page.Profile(), nullptr);
    EXPECT_TRUE(page.Perso_PukLineEdit->isEnabled());

    // Keys typed after the PIN: the rule does not run on key edits.
    page.Perso_UserPinLineEdit->setText("2468");
    // The PIN edit has run the rule, but the key fields are still empty.
    EXPECT_FALSE(page.PersoPersonalizePB->isEnabled());
    for (QLineEdit* key : {page.Perso_AuthKeyLineEdit, page.Perso_MacKeyLineEdit, page.Perso_KekKeyLineEdit})
        key->setText(kFactoryKey);
    // All three keys are complete now, yet the buttons stay disabled because nothing has run the
    // rule since the PIN was set.
    EXPECT_FALSE(page.PersoPersonalizePB->isEnabled());
    EXPECT_FALSE(page.pushButtonRemovePerso->isEnabled());
    PickKeys(page, 0);
    EXPECT_EQ(page.Perso_MacKeyLineEdit->text(), kFactoryKey);
    EXPECT_TRUE(page.PersoPersonalizePB->isEnabled());
    EXPECT_TRUE(page.pushButtonRemovePerso->isEnabled());

    // The rule itself, run by each PIN edit.
    struct Case {
        // Personalize needs both a PIN and complete keys; removal needs only the keys. A key is
        // complete at 32 characters, so 31 is the nearest value that must fail.
        const char* pin;
        int authLength;
        bool personalize, remove;
    } cases[] = {
        {"2468", 32, true, true},
        {"", 32, false, true},
        {"2468", 31, false, false},
        {"", 31, false, false},
    };
    for (const Case& c : cases) {
        page.Perso_AuthKeyLineEdit->setText(kFactoryKey.left(c.authLength));
        // QLineEdit reports a text change only when the text differs. The PIN is already 2468
        // before the first case, so without this detour setting it again would not run the rule.
        page.Perso_UserPinLineEdit->setText("x");
        page.Perso_UserPinLineEdit->setText(c.pin);
        EXPECT_EQ(page.PersoPersonalizePB->isEnabled(), c.personalize) << c.pin << " " << c.authLength;
        EXPECT_EQ(page.pushButtonRemovePerso->isEnabled(), c.remove) << c.pin << " " << c.authLength;
    }

    // A profile without a PUK: the field is emptied and disabled.
    page.Perso_PukLineEdit->setText("13572468");
    ChooseProfile(page, WriteProfile("no-puk.xml", {.puk = false}));
    EXPECT_TRUE(page.Perso_PukLineEdit->text().isEmpty());
    EXPECT_FALSE(page.Perso_PukLineEdit->isEnabled());
    EXPECT_FALSE(page.PukTextLabel->isEnabled());

    // A file that is no profile: the path and the profile are forgotten.
    const auto junk = Root() / "junk.xml";
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the page opens it.
    std::ofstream(junk) << "<not-a-profile/>";
    // Emptied so that the single message expected below can only come from this choice.
    m_boxes.clear();
    ChooseProfile(page, QString::fromStdString(junk.string()));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Unable to parse the profile, Unknown error."), int(mkCritical)));
    EXPECT_TRUE(page.Perso_ProfilePathLineEdit->text().isEmpty());
    EXPECT_EQ(page.Profile(), nullptr);
    EXPECT_FALSE(page.Perso_UserPinLineEdit->isEnabled());
}

// Runs through the group settings 0 to 3: 0 hides a group, 2 disables it, and 1 and 3 leave it
// usable. They differ for the secure-messaging group, where 1 hands the decision to the profile.
TEST_F(PersoPage, GroupSettingsAndTheSecureMessagingGroup)
{
    const char* const names[] = {"SelectProfileButgrp", "UserCredentialsButGrp", "SecureMessagingButGrp",
                                 "MasterKeysButGrp", "BottomButGrp"};
    for (int setting = 0; setting <= 3; ++setting) {
        for (const char* name : names)
            PutDword(kUserKey + "\\PersonliseTab", name, static_cast<DWORD>(setting));
        // A new page is built for each setting, after the values are stored, so each round tests a
        // page that started with them.
        ImplPersoForm page;
        // In the same order as the names above; index i means the same group in both arrays and in
        // TabSetting.
        QGroupBox* const groups[] = {page.Perso_ProfileButtonGroup, page.PersoForm_EtcButtonGroup, page.buttonGroupRSA,
                                     page.Perso_KeysButtonGroup, page.PersoForm_BottomBG};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(page.TabSetting(i), setting) << names[i];
            EXPECT_EQ(groups[i]->isHidden(), setting == 0) << names[i] << " " << setting;
            if (i != 2) { // the secure-messaging group follows the profile at 1
                EXPECT_EQ(groups[i]->isEnabled(), setting != 2) << names[i] << " " << setting;
            }
        }
        // Only setting 1 lets the profile decide the secure-messaging group.
        for (bool protection : {true, false}) {
            m_boxes.clear();
            // Queues the answer for the file dialog that the slot below opens. The file is written
            // anew each time with the wanted protection flag.
            m_files.push_back(WriteProfile("sm.xml", {.protection = protection}));
            page.onPersoNewPBClickedSlot(); // a disabled group's button takes no click
            ASSERT_TRUE(m_boxes.empty()) << m_boxes[0].first.toStdString();
            // For setting 1 the result is the profile's flag. For 0 and 3 it is true with either
            // profile, as a hidden group still counts as enabled, and for 2 it is false with
            // either profile.
            const bool enabled = setting == 1 ? protection : setting != 2;
            EXPECT_EQ(page.buttonGroupRSA->isEnabled(), enabled) << setting << " " << protection;
            // The check box follows the profile at every setting, even where the group itself
            // ignores it.
            EXPECT_EQ(page.checkBoxRSAForPIN->isChecked(), protection);
            if (protection) {
                EXPECT_FALSE(page.checkBoxRSAForPIN->isEnabled()) << "the profile sets it";
            }
        }
    }
}

// Each case has one bad field and must end in exactly one message, with the focus on that field
// and the card untouched.
TEST_F(PersoPage, PinPukAndAuthKeyChecksStopBeforeTheCard)
{
    ImplPersoForm& page = Start(Blank());
    page.window()->show();
    Fill(page, WriteProfile("checks.xml"), "2468");
    ASSERT_TRUE(page.PersoPersonalizePB->isEnabled());
    struct Case {
        const char *pin, *puk, *xAuth, *intAuth;
        const char* focus; // the field's object name
        const char* text;
    } cases[] = {
        {"123", "13572468", "", "", "Perso_UserPinLineEdit",
         "Invalid PIN length, the PIN does not comply with the policy."},
        {"2468", "135", "", "", "Perso_PukLineEdit",
         "Invalid PUK length, the PUK does not comply with the policy."},
        {"2468", "13572468", "0102", "", "lineEditXAuth",
         "The XAuth key is invalid. The key must consist of 32 hexadecimal characters."},
        {"2468", "13572468", "", "G0000000000000000000000000000000", "lineEditIntAuth",
         "The Internal Auth key is invalid. The key must consist of 32 hexadecimal characters."},
    };
    // All four fields are set in each round, so the bad value of the previous case is gone and
    // cannot be the one reported.
    for (const Case& c : cases) {
        page.Perso_UserPinLineEdit->setText(c.pin);
        page.Perso_PukLineEdit->setText(c.puk);
        page.lineEditXAuth->setText(c.xAuth); // setText passes by the validator
        page.lineEditIntAuth->setText(c.intAuth);
        m_boxes.clear();
        // Calls the slot directly, so the checks run whatever state the enabling rule has left the
        // button in.
        page.onPersoPersonalizePBClickedSlot();
        ASSERT_EQ(m_boxes.size(), 1u) << c.text;
        EXPECT_EQ(m_boxes[0].first, c.text);
        EXPECT_EQ(m_boxes[0].second, mkCritical);
        // The window's focusWidget is the child that was last given the focus, so the check does
        // not need the window to be the active one.
        EXPECT_EQ(page.window()->focusWidget()->objectName(), c.focus) << c.text;
        EXPECT_TRUE(m_questions.empty());
        EXPECT_FALSE(m_app->IsCardPersonalized()) << "the card is still blank";
    }
}

// Compares the complete list of engine calls for each run, so a missing, extra or misplaced call
// fails. An empty XAuth or Internal Auth field must cause no call at all.
TEST_F(PersoPage, EngineCallsFollowTheFields)
{
    std::vector<std::string> calls;
    // Installed before the page is started, so that the page gets its engine from here.
    CPersoEngine::SetFactory(
        [&calls](int mode, int model) { return std::make_unique<RecordingEngine>(mode, model, calls); });
    ImplPersoForm& page = Start(Blank());
    struct Case {
        ProfileShape shape;
        const char *xAuth, *intAuth;
        // Selects the radio button, which counts only when the profile has protection. In the
        // second case the host button is checked, but the profile has none, so no Rsa call is
        // expected.
        bool genOnCard;
        std::vector<std::string> expected;
    } cases[] = {
        {{.puk = true, .protection = true},
         "",
         "",
         false,
         {"Init", "Pin 2468", "Puk 13572468", "Keys 50 40 60", "RsaOnHost", "Serialize Typed label", "ClearSecrets"}},
        {{.puk = false, .protection = false},
         "000102030405060708090A0B0C0D0E0F",
         "101112131415161718191A1B1C1D1E1F",
         false,
         {"Pin 2468", "XAuth 000102030405060708090A0B0C0D0E0F", "IntAuth 101112131415161718191A1B1C1D1E1F",
          "Keys 50 40 60", "Serialize Typed label", "ClearSecrets"}},
        {{.puk = true, .protection = true},
         "",
         "101112131415161718191A1B1C1D1E1F",
         true,
         {"Pin 2468", "Puk 13572468", "IntAuth 101112131415161718191A1B1C1D1E1F", "Keys 50 40 60", "RsaOnCard",
          "Serialize Typed label", "ClearSecrets"}},
    };
    for (const Case& c : cases) {
        ChooseProfile(page, WriteProfile("calls.xml", c.shape));
        page.PersoForm_LabelLineEdit->setText("Typed label");
        // Typed even when the profile has no PUK. The second expected list has no Puk entry, so
        // the text of the disabled field must not reach the engine.
        page.Perso_PukLineEdit->setText("13572468");
        page.lineEditXAuth->setText(c.xAuth);
        page.lineEditIntAuth->setText(c.intAuth);
        (c.genOnCard ? page.radioButtonGenOnCard : page.radioButtonGenOnHost)->setChecked(true);
        // The three keys begin with different bytes so that the recorded entry shows which field
        // ended up in which argument.
        page.Perso_AuthKeyLineEdit->setText("407269C2C00616003BC165B759A6D2B7");
        page.Perso_MacKeyLineEdit->setText("505152535455565758595A5B5C5D5E5F");
        page.Perso_KekKeyLineEdit->setText("606162636465666768696A6B6C6D6E6F");
        // Set after the keys, because a PIN edit runs the enabling rule and a key edit does not.
        // In the first case this is what enables the button.
        page.Perso_UserPinLineEdit->setText("2468");
        // Drops whatever was recorded while the form was being filled; only the calls caused by
        // the click are compared.
        calls.clear();
        m_boxes.clear();
        page.PersoPersonalizePB->click();
        EXPECT_EQ(calls, c.expected) << c.xAuth << "/" << c.intAuth;
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(QString("Your card was successfully personalized."), int(mkNone)));
        EXPECT_EQ(page.Perso_UserPinLineEdit->Text(), "2468") << "the fields keep their text";
        EXPECT_TRUE(page.findChildren<QProgressDialog*>().isEmpty());
    }
}

// Takes one card through its whole life on the page: personalised, left alone after a No, cleared,
// and cleared again when nothing is left. The later parts depend on the state the earlier ones
// leave on the card.
TEST_F(PersoPage, PersonaliseTheBlankCardThenAskBeforeRepersonalisingAndRemove)
{
    WatchedEngine::Watch watch;
    Watch(watch);
    ImplPersoForm& page = Start(Blank());
    CountSignals(page);
    Fill(page, WriteProfile("perso.xml"));
    ImplGscisZephMainWin& window = *m_app->MainWindow();
    window.resize(640, 760);
    window.show();
    window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PagePersonalize);
    // Lets pending layout and show events run, so that the layout check and the screenshot see the
    // final positions.
    QApplication::processEvents();
    EXPECT_EQ(qttesting::LayoutFaults(window), std::vector<std::string>());
    window.grab().save("ksv-perso-page.png");
    page.PersoPersonalizePB->click();
    EXPECT_TRUE(m_questions.empty()) << "a blank card is not asked about";
    ASSERT_EQ(m_boxes.size(), 1u) << m_boxes[0].first.toStdString();
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Your card was successfully personalized."), int(mkNone)));
    EXPECT_EQ(m_personalized, 1);
    // Without this check the loop below would pass on a run that reported no steps.
    ASSERT_FALSE(watch.steps.empty());
    // An unknown step code makes at() throw, so it fails the test as a wrong text does.
    for (const auto& [code, text] : watch.steps)
        EXPECT_EQ(text, kStepTexts.at(code)) << code;
    EXPECT_TRUE(watch.saved);
    EXPECT_TRUE(page.findChildren<QProgressDialog*>().isEmpty());
    EXPECT_EQ(Label(), "Typed label");
    {
        cci::CCardHandle card(iop::testing::kReader);
        cci::CPinHandle pin = card->Pin(0);
        // The length 4 leaves out the terminating zero of the literal. A PIN the card does not
        // accept throws, which fails the test.
        pin->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>("2468"), 4));
    }
    // Both handles are destroyed at the end of the block above, before the library goes.
    cci::UnloadGscProxy();

    // Re-personalising asks; No leaves the card alone.
    m_boxes.clear();
    // Answers the next question with No; a question is expected now because the card is
    // personalised.
    m_answers = {false};
    page.PersoPersonalizePB->click();
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(m_questions[0].caption, "KSV Admin");
    EXPECT_EQ(m_questions[0].text, "Re-personalizing the card will destroy any certificates, keys and data on the "
                                   "card, do you want to continue?");
    EXPECT_EQ(m_questions[0].defaultButton, QMessageBox::No);
    // Still the one run from the first click; a second would have raised the count to 2.
    EXPECT_EQ(watch.serializations, 1) << "no progress dialog, no run";
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(m_personalized, 1);

    // Removal asks, then takes it off; on the blank card it asks nothing.
    m_questions.clear();
    m_answers = {true};
    page.pushButtonRemovePerso->click();
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(m_questions[0].caption, "KSV Admin");
    EXPECT_EQ(m_questions[0].text, kRemoveQuestion);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Personalization removed successfully."), int(mkNone)));
    // One for the personalisation, one for the removal; the run refused by the No added nothing.
    EXPECT_EQ(m_personalized, 2);
    EXPECT_FALSE(m_app->IsCardPersonalized());

    // The PKI library's failed look at a blank card resets it, which ends the
    // console's connection: connect anew, as after a removal of the card.
    m_app->ReleaseSmartCard();
    m_questions.clear();
    m_boxes.clear();
    page.pushButtonRemovePerso->click();
    EXPECT_TRUE(m_questions.empty());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString(kNotRemoved), int(mkCritical))) << m_boxes[0].first.toStdString();
    // The failed removal is signalled too, so the count rises even though the card did not change.
    EXPECT_EQ(m_personalized, 3);
}

// The blank card's personalisation interrupted at each of its dialogs (the
// progress, the result): the lock is free, the card is blank or takes the
// typed PIN (never personalised with another), and the page can run again.
TEST_F(PersoPage, InterruptedPersonalisationLeavesTheCardBlankOrWithTheTypedPin)
{
    // Records message boxes instead of showing them. It is needed again after each run, because
    // the start step takes the hook out for the harness.
    const auto hookBoxes = [this] {
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
    };
    qttesting::CInterruptedFlow flow;
    flow.start = [&] {
        // Ends the application of the previous run before a new card and page are set up, so no
        // state is carried from one interruption to the next.
        m_app.reset();
        hookBoxes();
        m_feeder->start(5);
        ImplPersoForm& page = Start(Blank());
        Fill(page, WriteProfile("perso.xml"));
        // From here the harness sees and answers every dialog.
        m_feeder->stop();
        // With an empty hook the page's messages are no longer caught here, so the harness can
        // meet the result message as a dialog.
        SetMessageBoxHook({});
    };
    // Looks the page up on each run, because the start step replaces the application and a kept
    // reference would point to a destroyed page.
    flow.run = [&] { m_app->MainWindow()->PersoPage()->PersoPersonalizePB->click(); };
    flow.check = [&](const qttesting::CInterruptionRun& run) {
        SCOPED_TRACE(run.Describe());
        // The checks below may raise messages of their own, so these are recorded again instead of
        // waiting for an answer.
        hookBoxes();
        EXPECT_TRUE(iop::testing::IsReaderLockFreeWithin());
        // An interruption may have left the reader empty; the state of the card can only be read
        // with the card back in place.
        if (!iop::CSimulatedReaders::IsCardPresent(iop::testing::kReader))
            PutCardBack();
        // Gives up the connection that lived through the interruption, so that the next question
        // about the card is answered over a new one.
        m_app->ReleaseSmartCard();
        const bool personalized = m_app->IsCardPersonalized();
        // An empty name marks the run without an interruption, the only one that has to end with a
        // personalised card. After an interruption a blank card is also accepted.
        if (run.interruption.empty()) {
            EXPECT_TRUE(personalized);
        }
        if (personalized) {
            cci::CCardHandle card(iop::testing::kReader);
            EXPECT_NO_THROW(card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>("2468"), 4)))
                << "personalised, but not with the typed PIN";
        }
        cci::UnloadGscProxy();
        EXPECT_TRUE(m_app->MainWindow()->PersoPage()->PersoPersonalizePB->isEnabled()) << "the page cannot run again";
    };
    const qttesting::CInterruptionCounts counts = qttesting::RunInterrupted(flow, CardInterruptions());
    // The progress and the result are the two dialogs expected at least. Fewer would mean the
    // harness missed one and did not interrupt there.
    EXPECT_GE(counts.dialogs, 2);
    RecordProperty("dialogs", counts.dialogs);
    RecordProperty("interrupted_runs", counts.runs);
    std::printf("interrupted console personalisation on the blank GSC-IS card: %d dialogs, %d runs\n", counts.dialogs,
                counts.runs);
}

// The card is personalised first, so that the second click has to ask. The trace then has to stay
// empty from the question to the end of the click.
TEST_F(PersoPage, NoAfterTheRepersonalisingQuestionSendsNothingToTheCard)
{
    WatchedEngine::Watch watch;
    Watch(watch);
    ImplPersoForm& page = Start(Blank());
    Fill(page, WriteProfile("perso.xml"));
    page.PersoPersonalizePB->click();
    ASSERT_EQ(watch.serializations, 1);
    m_boxes.clear();
    m_answers = {false};
    // The question looks at the card first (the PKI library's connect); the
    // trace starts while it is asked.
    bool traced = false;
    m_onQuestion = [&] {
        cardsim::StartTrace(m_image);
        traced = true;
    };
    page.PersoPersonalizePB->click();
    ASSERT_EQ(m_questions.size(), 1u);
    // An empty trace proves something only if tracing was really started, so the hook must have
    // run.
    EXPECT_TRUE(traced);
    EXPECT_TRUE(cardsim::ReadTrace(m_image).empty());
    EXPECT_EQ(watch.serializations, 1);
    EXPECT_TRUE(m_boxes.empty());
}

// A cancel is not an error: no message, no signal, a blank card, and a page that keeps its card
// and profile for another try.
TEST_F(PersoPage, CancellingTheProgressLeavesTheCardBlankWithoutAMessage)
{
    WatchedEngine::Watch watch;
    // The click follows the callback of step 3, whose result is already fixed. The call for step 4
    // is recorded and reports the cancel, which gives the four steps expected below.
    watch.cancelAtStep = 3;
    Watch(watch);
    ImplPersoForm& page = Start(Blank());
    CountSignals(page);
    Fill(page, WriteProfile("perso.xml"));
    page.PersoPersonalizePB->click();
    EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].first.toStdString();
    EXPECT_EQ(m_personalized, 0);
    EXPECT_EQ(watch.steps.size(), 4u) << "the step after the click stops the run";
    EXPECT_TRUE(page.findChildren<QProgressDialog*>().isEmpty());
    EXPECT_FALSE(m_app->IsCardPersonalized());
    EXPECT_TRUE(page.IsBound());
    EXPECT_NE(page.Profile(), nullptr);
}

// Personalises with the right keys, then tries removal and a new run with wrong ones, and finally
// removes with the right ones. That last removal shows that the failed attempts left the card
// usable.
TEST_F(PersoPage, FailuresOfARunAndOfARemoval)
{
    ImplPersoForm& page = Start(Blank());
    CountSignals(page);
    Fill(page, WriteProfile("perso.xml"));
    page.PersoPersonalizePB->click();
    ASSERT_EQ(m_personalized, 1);

    // Wrong keys: the library's text after the prefix; the card keeps its personalisation.
    const QString wrongKeys = AnsiToQString(gscinit::Exception(gscinit::ccWrongMasterKeys).DescriptionA());
    ASSERT_FALSE(wrongKeys.isEmpty());
    PickKeys(page, 1);
    ASSERT_EQ(page.Perso_AuthKeyLineEdit->text(), kWrongKey);
    m_boxes.clear();
    // The card is personalised, so the page asks first; Yes is needed to get as far as the key
    // check.
    m_answers = {true};
    page.pushButtonRemovePerso->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair("Unable to remove personalization from the card, " + wrongKeys, int(mkCritical)));
    // The failed removal is counted, whereas the failed personalisation below leaves the count at
    // 2.
    EXPECT_EQ(m_personalized, 2);

    m_boxes.clear();
    m_answers = {true};
    page.PersoPersonalizePB->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair("Unable to personalize the card, " + wrongKeys, int(mkCritical)));
    EXPECT_EQ(m_personalized, 2);
    EXPECT_TRUE(m_app->IsCardPersonalized()) << "wrong keys change nothing";

    // The right keys take it off again.
    PickKeys(page, 0);
    m_boxes.clear();
    m_answers = {true};
    page.pushButtonRemovePerso->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Personalization removed successfully."), int(mkNone)));
    EXPECT_FALSE(m_app->IsCardPersonalized());
}

TEST_F(PersoPage, ProgressTextsAndTheCallbackWithoutADialog)
{
    for (const auto& [code, text] : kStepTexts)
        EXPECT_EQ(ImplPersoForm::PersoProgressText(code), text);
    // 13 and -1 lie just outside the known codes 0 to 12 and must give an empty text.
    EXPECT_TRUE(ImplPersoForm::PersoProgressText(13).isEmpty());
    EXPECT_TRUE(ImplPersoForm::PersoProgressText(-1).isEmpty());
    // No run is going on, so there is no progress dialog; the callback has to manage without one
    // and return 1.
    EXPECT_EQ(ImplPersoForm::PersoProgressCallback(10, 1, 0), 1);
}

TEST_F(PersoPage, EditOpensTheLoadedProfileAndCreateRunsANewWizard)
{
    ImplPersoForm& page = Start(Blank());
    const QString profile = WriteProfile("perso.xml");
    ChooseProfile(page, profile);
    // Forgets the dialog that chose the profile, so that a file dialog opened by Edit would be
    // noticed.
    m_fileDialogs.clear();
    m_boxes.clear();
    QTimer closer;
    bool shown = false;
    // The click on Edit or Create returns only when the modal wizard is closed. This timer fires
    // inside the wizard's own event loop and cancels it; without it the test would hang.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* wizard = qobject_cast<PersoWizard*>(QApplication::activeModalWidget())) {
            shown = true;
            wizard->reject();
        }
    });
    closer.start(5);
    page.Perso_EditPushButton->click();
    EXPECT_TRUE(m_fileDialogs.empty()) << "the field names the file";
    // The page keeps the wizard object after it is closed, so its fields can still be read here.
    ASSERT_NE(page.Wizard(), nullptr);
    EXPECT_TRUE(page.Wizard()->IsValid());
    EXPECT_TRUE(shown);
    EXPECT_TRUE(page.Wizard()->EnabledPUKCheckBox->isChecked());
    EXPECT_EQ(page.Wizard()->MaxRsaKeysBox->value(), 1);
    EXPECT_EQ(page.Perso_ProfilePathLineEdit->text(), profile);

    // Create: the wizard runs; cancelled, the page keeps its profile.
    shown = false;
    page.Perso_Advanced_PushButton->click();
    ASSERT_NE(page.Wizard(), nullptr);
    EXPECT_TRUE(page.Wizard()->IsValid());
    EXPECT_TRUE(shown);
    EXPECT_EQ(page.Perso_ProfilePathLineEdit->text(), profile);
    EXPECT_NE(page.Profile(), nullptr);
}

// Goes from the wizard to the card: a profile made with two key containers is saved, loaded by the
// page and written, and the card's own list is then compared with it.
TEST_F(PersoPage, CreateFinishLoadsTheNewProfileWhichPersonalisesTheBlankCard)
{
    PutText(kUserKey, "DataModel", GSCINIT_DATAMODEL);
    ImplPersoForm& page = Start(Blank());
    const QString path = QString::fromStdString((Root() / "created.xml").string());
    QTimer driver;
    bool driven = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<PersoWizard*>(QApplication::activeModalWidget());
        if (!wizard || driven)
            return;
        // Set before the wizard is touched, because the timer keeps firing while Finish runs its
        // own dialogs and would otherwise start the steps again.
        driven = true;
        wizard->MaxRsaKeysBox->setValue(2);
        // The limit of ten keeps a page that refuses to go on from turning this into an endless
        // loop.
        for (int i = 0; i < 10 && wizard->currentId() != PersoWizard::pLast; ++i)
            wizard->next();
        // Queued before Finish, which asks for the file name. The name has no extension, and the
        // path expected afterwards ends in .xml, so the extension must be added on the way.
        m_files.push_back(QString::fromStdString((Root() / "created").string()));
        wizard->button(QWizard::FinishButton)->click();
    });
    driver.start(5);
    page.Perso_Advanced_PushButton->click();
    driver.stop();
    ASSERT_TRUE(driven);
    ASSERT_NE(page.Wizard(), nullptr);
    EXPECT_EQ(page.Wizard()->result(), QDialog::Accepted);
    EXPECT_EQ(page.Wizard()->GetProfilePath(), path);
    // The field may show the platform's own separators, so they are converted before the
    // comparison.
    EXPECT_EQ(QDir::fromNativeSeparators(page.Perso_ProfilePathLineEdit->text()), path);
    ASSERT_NE(page.Profile(), nullptr);

    m_boxes.clear();
    page.PersoForm_LabelLineEdit->setText("Typed label");
    page.Perso_UserPinLineEdit->setText("2468");
    PickKeys(page, 0);
    page.PersoPersonalizePB->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Your card was successfully personalized."), int(mkNone)));

    // The card's capability container: the profile's containers with their applets' ids.
    std::vector<std::pair<int, int>> wanted;
    // Collects each container's id with the id of the applet that holds it, in profile order. The
    // order matters, since the lists are compared element by element.
    for (const auto& aca : page.Wizard()->Profile()->acas)
        for (const auto& srv : aca->srvApplets)
            for (const auto& object : srv->objects)
                wanted.emplace_back(object->oid, srv->getAppletId());
    // Two containers, as set in the wizard; this also keeps the final comparison from passing on
    // two empty lists.
    ASSERT_EQ(wanted.size(), 2u);
    m_app->ReleaseSmartCard();
    std::vector<std::pair<int, int>> listed;
    {
        std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(iop::testing::kReader);
        cci::CGscProxyCardPtr proxy = cci::MakeGscProxyCard(*card);
        gsc::ICard& edge = proxy->Card();
        edge.SelectApplet(gscinit::CProfileDefaultData::sblbACInstanceAID);
        edge.SelectContainer({0xDB, 0x00});
        // The value starts with its length in two bytes, low byte first, and the content follows
        // at offset 2. A header of 0A 00 would mean 10 bytes: two leading bytes and two entries of
        // four.
        const scu::Blob header = edge.ReadBuffer(gsc::btValue, 0, 2);
        const scu::Blob cc = edge.ReadBuffer(gsc::btValue, 2, static_cast<std::uint16_t>(header[0] | header[1] << 8));
        ASSERT_GE(cc.size(), 2u);
        EXPECT_EQ(cc[0], 0) << "no data model";
        // Entries start after the first two bytes and take four each: container id, then applet
        // id, both high byte first. The bound skips an incomplete entry at the end.
        for (std::size_t at = 2; at + 4 <= cc.size(); at += 4) {
            const int oid = cc[at] << 8 | cc[at + 1];
            // Leaves out the container being read and the ids 0xA000 to 0xA00F, which are not in
            // the profile's list.
            if (oid != 0xDB00 && (oid & 0xFFF0) != 0xA000) // the card edge's own containers
                listed.emplace_back(oid, cc[at + 2] << 8 | cc[at + 3]);
        }
    }
    cci::UnloadGscProxy();
    EXPECT_EQ(listed, wanted);
}

// "Additional Key Containers = 2" with a data model whose key container is
// checked by the model file: the card gets that one and two more.
TEST_F(PersoPage, AdditionalKeyContainersComeOnTopOfTheDataModelsKeyContainer)
{
    PutText(kUserKey, "DataModel", GSCINIT_DATAMODEL);
    ImplPersoForm& page = Start(Blank());
    QTimer driver;
    bool driven = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<PersoWizard*>(QApplication::activeModalWidget());
        if (!wizard || driven)
            return;
        driven = true;
        // Picks the data model by its caption, so the choice does not depend on the order of the
        // radio buttons.
        for (QAbstractButton* button : wizard->DMFrame->findChildren<QRadioButton*>())
            if (button->text() == "Videvov Generic")
                button->click();
        for (int i = 0; i < 10 && wizard->currentId() != PersoWizard::pLast; ++i) {
            // The number is entered when the wizard has reached this page, after the data model
            // was chosen.
            if (wizard->currentId() == PersoWizard::pPki)
                wizard->MaxRsaKeysBox->setValue(2);
            wizard->next();
        }
        m_files.push_back(QString::fromStdString((Root() / "model").string()));
        wizard->button(QWizard::FinishButton)->click();
    });
    driver.start(5);
    page.Perso_Advanced_PushButton->click();
    driver.stop();
    ASSERT_TRUE(driven);
    ASSERT_NE(page.Profile(), nullptr);
    page.PersoForm_LabelLineEdit->setText("Model card");
    page.Perso_UserPinLineEdit->setText("2468");
    PickKeys(page, 0);
    m_boxes.clear();
    page.PersoPersonalizePB->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Your card was successfully personalized.");

    m_app->ReleaseSmartCard();
    std::vector<int> keys;
    {
        std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(iop::testing::kReader);
        cci::CGscProxyCardPtr proxy = cci::MakeGscProxyCard(*card);
        gsc::ICard& edge = proxy->Card();
        edge.SelectApplet(gscinit::CProfileDefaultData::sblbACInstanceAID);
        edge.SelectContainer({0xDB, 0x00});
        const scu::Blob header = edge.ReadBuffer(gsc::btValue, 0, 2);
        const scu::Blob cc = edge.ReadBuffer(gsc::btValue, 2, static_cast<std::uint16_t>(header[0] | header[1] << 8));
        ASSERT_GE(cc.size(), 2u);
        EXPECT_EQ(cc[0], 1) << "the data model's id";
        for (std::size_t at = 2; at + 4 <= cc.size(); at += 4) {
            const int oid = cc[at] << 8 | cc[at + 1];
            // Keeps 0x0301 and the ids 0x0100 to 0x01FF; other containers of the data model do not
            // matter here.
            if (oid == 0x0301 || (oid & 0xFF00) == 0x0100)
                keys.push_back(oid);
        }
    }
    cci::UnloadGscProxy();
    // Sorted because this test checks which containers exist, not the order in which the card
    // lists them.
    std::sort(keys.begin(), keys.end());
    // Three in all: the model's one and the two additional ones. Had the number in the wizard been
    // taken as a total, only two would be listed.
    EXPECT_EQ(keys, (std::vector<int>{0x0101, 0x0102, 0x0301}));
}

} // namespace
