// The main window on simulated cards in process: reader choice, login, the
// GSC-IS card object, the PIN cache, card removal and the exit.
#include <gtest/gtest.h>

#include "GscisCards.h"
#include "Helpers.h"
#include "KeySets.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PwdDlg.h"
#include "Registry.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CardModel.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "gscp/GscCard.h"
#include "iop/EventMonitor.h"
#include "iop/SimulatedReaders.h"
#include "qtapp/ImageCollection.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qttesting/Modal.h"
#include "win/module.h"

#include <QApplication>
#include <QChartView>
#include <QGraphicsTextItem>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>

using namespace ksvtest;

namespace {

constexpr const char* kOtherReader = "Videvov Simulated Reader 1";
const std::string kGscPin = "12345678";

// Turns a text PIN into the bytes that the card and cache calls take. The length comes from the
// string, so no terminating zero gets in.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A PKI card whose answers the test sets, for states no simulated card reaches.
class ScriptedPkiCard : public CPkiCard {
public:
    struct Script {
        int pinState = 0;
        int verification = 0;
        std::vector<std::pair<std::string, std::string>> changes;
        int verifies = 0;
    };
    explicit ScriptedPkiCard(Script& script) : m_script(script) {}
    void Connect(const scu::stringEx&) override {}
    void Disconnect() override {}
    int getPinState(int) override { return m_script.pinState; }
    int getVerification() override { return m_script.verification; }
    void VerifyCHV(const scu::SecureBytes&) override { ++m_script.verifies; }
    // Records both PINs for the test to compare, then sets the state to 0, so that a PIN state
    // read after the change no longer asks for one.
    void ChangeCHV(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override
    {
        m_script.changes.emplace_back(std::string(oldPin.begin(), oldPin.end()), std::string(newPin.begin(), newPin.end()));
        m_script.pinState = 0;
    }
    void ClearPINCache() override {}
    void setCardLabel(const scu::stringEx&) override {}
    pkv::CCard* Card() override { return nullptr; }

private:
    // The script belongs to the fixture and must outlive the card. Sharing it lets a test set
    // answers before the window creates its card and read the records afterwards.
    Script& m_script;
};

// A personalised applet card whose user PIN "1234" was set as the object
// editor's personalisation sets it: mode 1 with "Initial PIN (User must
// change)", else mode 2. The first applet (0x0101) has a fixed policy of 1
// to 8 characters, later ones the card's (4 to 8 unless written).
void AddAppletCardPersonalisedWithMode(int mode, std::uint16_t version = 0x0101)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(version));
    cci::CCardHandle card(iop::testing::kReader);
    card->Pin(0)->Verify(Secure("1234"));
    // The PIN verified above is set again unchanged, so what this call alters is the mode.
    card->Pin(0)->Set(Secure("1234"), mode);
    // Without the logout the window could meet a card that is already verified, and the login
    // under test would not start from the beginning.
    card->Logout();
}

// Drives a real main window without a person. A test first adds cards and writes registry
// settings, then calls Start(), fills m_answers and clicks Connect. The click returns when the
// login is over; by then m_prompts holds each PIN prompt as it looked and m_boxes each message
// box. The fixture's hooks keep boxes from opening and the exit action from ending the test
// process.
class MainWindow : public ::testing::Test {
protected:
    // What a prompt showed before it was answered; change is true when the new-PIN row was
    // offered.
    struct Prompt {
        QString message;
        QColor color;
        bool change = false;
        QString status;
    };
    // One reply to a PIN prompt. An empty newPin also says that the prompt must not ask for a new
    // one; the feeder reports a failure if it does.
    struct Answer {
        QString pin;
        QString newPin;
        bool cancel = false;
        bool removeCard = false; // the card leaves the reader while the prompt is open
    };

    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        // This flag is static and outlives the window, so it is reset to keep one test from
        // depending on the one before.
        ImplGscisZephPwdDlg::s_popUpPrepared = false;
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        ImplGscisZephMainWin::SetExitHook([this](int code) { m_exitCode = code; });
        gscistest::InstallGscProxy();
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the simulated readers only
    }
    void TearDown() override
    {
        unsetenv("PCSCLITE_CSOCK_NAME");
        // The app goes before the hooks do, so a box raised while the window closes is still
        // recorded and does not open for real. The hooks hold this fixture's address and must be
        // gone before it is.
        m_app.reset();
        SetPkiCardFactory({});
        ImplGscisZephMainWin::SetExitHook({});
        SetMessageBoxHook({});
        CleanupImageCollection();
    }

    // Builds the app and its window, lists the readers and starts the feeder. Cards and settings
    // must be in place beforehand. A test that starts twice resets m_app in between, because the
    // assignment below would otherwise build the second app while the first still exists.
    ImplGscisZephMainWin& Start()
    {
        m_app = std::make_unique<CMyApp>();
        m_app->CreateMainWindow();
        ImplGscisZephMainWin& window = *m_app->MainWindow();
        window.setRdrs();
        window.show();
        // Answers each PIN prompt in turn while it runs; an unexpected one is cancelled.
        m_feeder = new QTimer(&window);
        QObject::connect(m_feeder, &QTimer::timeout, &window, [this, &window] {
            ImplGscisZephPwdDlg* dialog = window.PinDialog();
            // The timer also fires while no prompt is open or while another window is in front of
            // it; such ticks must use up no answer.
            if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog)
                return;
            // Recorded before the answer is chosen, so an unexpected prompt that gets cancelled is
            // still counted.
            m_prompts.push_back({dialog->PwdDlg_Message->text(), dialog->PwdDlg_Message->palette().color(QPalette::WindowText),
                                 !dialog->NewPinLineEdit->isHidden(), window.statusBar()->currentMessage()});
            // With no answer left the prompt is cancelled, since the click on Connect would
            // otherwise wait forever in the dialog's loop.
            if (m_answers.empty() || m_answers.front().cancel) {
                if (!m_answers.empty())
                    m_answers.pop_front();
                dialog->PwdDlg_buttonCancel->click();
                return;
            }
            Answer answer = m_answers.front();
            m_answers.pop_front();
            // No button is pressed here. The event is posted to the app and delivered in the
            // dialog's loop after this handler returns, and that must close the prompt.
            if (answer.removeCard) {
                // The monitor's callback ignores events with a null context, so the address of
                // some variable has to be given.
                static int context = 0;
                iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
                OnCardMonitorEvent(&context, iop::evCardRemoved, std::strlen(iop::testing::kReader),
                                   reinterpret_cast<const unsigned char*>(iop::testing::kReader));
                return;
            }
            // The dialog keeps OK disabled while the new PIN is empty, so without this branch the
            // prompt would never close. The test fails with a clear text instead of hanging.
            if (answer.newPin.isEmpty() && !dialog->NewPinLineEdit->isHidden()) {
                ADD_FAILURE() << "a new PIN was asked for on a card whose PIN need not change";
                dialog->PwdDlg_buttonCancel->click();
                return;
            }
            dialog->PwdDlg_LineEdit->setText(answer.pin);
            // On a prompt without new-PIN rows the answer's newPin is empty, and both hidden
            // fields stay empty too.
            dialog->NewPinLineEdit->setText(answer.newPin);
            dialog->ConfirmPinLineEdit->setText(answer.newPin);
            dialog->PwdDlg_buttonOk->click();
        });
        m_feeder->start(10);
        return window;
    }

    cam::CPinCacheClient& Cache() { return m_app->m_pinCacheClient; }

    std::unique_ptr<CMyApp> m_app;
    QTimer* m_feeder = nullptr;
    std::deque<Answer> m_answers;
    std::vector<Prompt> m_prompts;
    std::vector<std::pair<QString, int>> m_boxes;
    // The start value of -1 tells a test that no exit was asked for from one that ended with code
    // 0.
    int m_exitCode = -1;
};

TEST_F(MainWindow, ReaderWithACardIsChosenAndNoGinaTabWhileDisconnected)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101), kOtherReader);
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), iop::testing::kReader);
    // RemoveCard takes the card but leaves the reader listed, so the window has to choose between
    // a reader with a card and an empty one.
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    // The setting asks for the tab, yet it must stay away as long as no card is connected.
    PutDword(kUserKey + "\\GinaTab", "Visibility", 1);
    ImplGscisZephMainWin& window = Start();
    ASSERT_GE(window.MainWin_RdrComboBox->count(), 2); // and pcscd's readers, when it runs
    EXPECT_EQ(window.MainWin_RdrComboBox->itemText(1), iop::testing::kReader);
    EXPECT_EQ(window.CurrentReader(), kOtherReader);
    EXPECT_EQ(window.MainWin_RdrComboBox->currentText(), kOtherReader);
    EXPECT_EQ(m_app->m_qtstrReader, kOtherReader);
    EXPECT_TRUE(m_app->IsCardPresent());
    // indexOf gives -1 for a page that the tab widget does not hold.
    EXPECT_LT(window.MainWin_TabWidget->indexOf(window.MainWin_PageGina), 0);
    EXPECT_EQ(window.MainWin_CnxnPushBtn->text(), "&Connect");
    EXPECT_EQ(window.windowTitle(), "KSV User");
    window.resize(640, 480);
    // The faults are compared with an empty list, so that a failure prints each of them.
    EXPECT_EQ(qttesting::LayoutFaults(window), std::vector<std::string>());
    window.grab().save("ksv-main-not-connected.png");
}

TEST_F(MainWindow, WrongThenRightPinOnTheAppletCard)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    PutDword(kUserKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Start();
    // The first answer is wrong and the second right, so the login must ask again by itself
    // without another click on Connect.
    m_answers = {{"9999", ""}, {"1234", ""}};
    window.MainWin_CnxnPushBtn->click();
    ASSERT_EQ(m_prompts.size(), 2u);
    EXPECT_TRUE(m_prompts[0].message.isEmpty());
    // The retry shows in three places: the text in the prompt, its red colour, and the status bar.
    // No message box may open for it.
    EXPECT_EQ(m_prompts[1].message, "Invalid PIN, retry!!");
    EXPECT_EQ(m_prompts[1].color, QColor(255, 0, 0));
    EXPECT_EQ(m_prompts[1].status, "Authentication failed, invalid PIN.");
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
    EXPECT_TRUE(window.IsConnected());
    EXPECT_TRUE(window.IsLoggedIn());
    // After the login the window must no longer hold the typed PIN.
    EXPECT_TRUE(window.PinText().isEmpty());
    // The applet card gives no GSC-IS card object, and the Gina tab stays away although the window
    // is connected.
    EXPECT_EQ(window.GscCard(), nullptr);
    EXPECT_EQ(window.MainWin_CnxnPushBtn->text(), "&Disconnect");
    EXPECT_FALSE(window.MainWin_RdrComboBox->isEnabled());
    EXPECT_LT(window.MainWin_TabWidget->indexOf(window.MainWin_PageGina), 0);
    window.resize(640, 480);
    EXPECT_EQ(qttesting::LayoutFaults(window), std::vector<std::string>());
    window.grab().save("ksv-main-logged-in.png");

    // Removal in another reader changes nothing; in this one it disconnects.
    QString other = kOtherReader;
    window.CardEvent(other, ceCardRemoved);
    EXPECT_TRUE(window.IsConnected());
    OnCardMonitorEvent(this, iop::evCardRemoved, std::strlen(iop::testing::kReader),
                       reinterpret_cast<const unsigned char*>(iop::testing::kReader));
    EXPECT_FALSE(m_app->IsCardPresent()); // set on the monitor's thread at once
    // The card flag changes within the callback, but the window disconnects when the posted event
    // is delivered. Checking the flag before this line and the window after it keeps the two steps
    // apart.
    QCoreApplication::sendPostedEvents(m_app.get());
    EXPECT_FALSE(window.IsConnected());
    EXPECT_EQ(window.MainWin_CnxnPushBtn->text(), "&Connect");
    EXPECT_TRUE(window.MainWin_RdrComboBox->isEnabled());
}

// What a person sees on every tab of the Admin style: as the window first
// shows, and once logged in to the applet card.
TEST_F(MainWindow, EveryTabShowsWholeBeforeAndAfterTheLogin)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    PutDword(kUserKey, "InterfaceStyle", 1);
    PutDword(kUserKey + "\\GinaTab", "Visibility", 1);
    ImplGscisZephMainWin& window = Start();
    // Lets the first show and its layout run before the texts are measured.
    QApplication::processEvents();
    EXPECT_EQ(qttesting::LayoutFaultsOfEveryTab(window), std::vector<std::string>());
    m_answers = {{"1234", ""}};
    window.MainWin_CnxnPushBtn->click();
    ASSERT_TRUE(window.IsLoggedIn());
    EXPECT_GE(window.MainWin_TabWidget->count(), 4);
    EXPECT_EQ(qttesting::LayoutFaultsOfEveryTab(window), std::vector<std::string>());
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();

    // The card tab's charts draw their texts themselves: each category's
    // label in full, not shortened for want of room.
    window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PageCard);
    QApplication::processEvents();
    QStringList shown;
    // The labels are items of a graphics scene and not widgets, so they are collected from each
    // visible chart's scene. A shortened label would have a different text, and the comparison
    // with the full word below would fail.
    for (QChartView* view : window.MainWin_PageCard->findChildren<QChartView*>())
        if (view->isVisible())
            for (QGraphicsItem* item : view->scene()->items())
                if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
                    shown << text->toPlainText();
    for (const char* label : {"PubKeys", "PriKeys", "Certs", "DataObjs", "Conts"})
        EXPECT_TRUE(shown.contains(label)) << label << " among " << shown.join(", ").toStdString();
}

// Three wrong PINs block the user PIN: the third answer (63 C0, no tries
// left) ends the login with the blocked text; no fourth prompt.
TEST_F(MainWindow, ThirdWrongPinSaysBlockedWithoutAnotherPrompt)
{
    // The functions delay adding a card until its own pass, so the two kinds do not replace each
    // other in the reader.
    const struct {
        const char* name;
        std::function<void()> add;
    } cards[] = {{"applet", [] { iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101)); }},
                 {"file system", [] {
                      iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
                  }}};
    for (const auto& card : cards) {
        SCOPED_TRACE(card.name);
        m_prompts.clear();
        m_boxes.clear();
        card.add();
        ImplGscisZephMainWin& window = Start();
        m_answers = {{"9999", ""}, {"9999", ""}, {"9999", ""}};
        window.MainWin_CnxnPushBtn->click();
        // A fourth prompt would find no answer and be cancelled, but it would still be counted and
        // make this 4.
        EXPECT_EQ(m_prompts.size(), 3u);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].first, "The PIN is blocked.");
        EXPECT_EQ(m_boxes[0].second, mkCritical);
        EXPECT_FALSE(window.IsLoggedIn());
        // The app of this pass must be gone before the next one calls Start().
        m_app.reset();
    }
}

// A card whose PIN is blocked says so at Connect, without a prompt that
// could not help; the PIN page's unblock stays the way on.
TEST_F(MainWindow, BlockedPinIsSaidBeforeAnyPrompt)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
    {
        ImplGscisZephMainWin& window = Start();
        // The first run is there to block the card with three wrong PINs. The card stays in its
        // reader, so the second app meets it already blocked.
        m_answers = {{"9999", ""}, {"9999", ""}, {"9999", ""}};
        window.MainWin_CnxnPushBtn->click();
        ASSERT_EQ(m_prompts.size(), 3u);
        m_app.reset();
    }
    // The records of the first run are dropped, so that what follows counts the second Connect
    // alone.
    m_prompts.clear();
    m_boxes.clear();
    ImplGscisZephMainWin& window = Start();
    window.MainWin_CnxnPushBtn->click();
    EXPECT_TRUE(m_prompts.empty());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "The PIN is blocked.");
    EXPECT_FALSE(window.IsConnected());
    // The refused connection must leave no login message behind in the status bar.
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

// A must-change log-in whose new PIN the policy refuses: the box names the
// new PIN and the rule (the old PIN was right), no log-in status stays
// behind, and the card keeps its PIN, still to be changed.
TEST_F(MainWindow, RefusedNewPinAtAMustChangeLoginNamesTheNewPinAndTheRule)
{
    // Version 0x0107 is used because the policy of 0x0101 is fixed, and this test needs a longer
    // minimum length on the card.
    AddAppletCardPersonalisedWithMode(1, 0x0107);
    {
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(Secure("1234"));
        cci::CPinPolicyHandle policy = card->Pin(0)->Policy();
        // With a minimum of 6 the new PIN "12345" used below is one character short, while the
        // current "1234" still verifies.
        policy->SetMinLength(6);
        policy->Write();
        card->Logout();
    }
    ImplGscisZephMainWin& window = Start();
    QStringList statusAtBox;
    // Takes the place of the fixture's hook: it records the box in the same way and adds the
    // status text of that very moment, since a status cleared after the box would look right at
    // the end of the test.
    SetMessageBoxHook([&](const QString& text, int kind, QWidget*) {
        m_boxes.push_back({text, kind});
        statusAtBox << window.statusBar()->currentMessage();
    });
    m_answers = {{"1234", "12345"}};
    window.MainWin_CnxnPushBtn->click();
    ASSERT_EQ(m_prompts.size(), 1u);
    ASSERT_EQ(m_boxes.size(), 1u) << window.IsLoggedIn();
    // The first line names the new PIN and the broken rule, the others list the policy, so the
    // lines are checked separately.
    const QStringList lines = m_boxes[0].first.split('\n');
    EXPECT_EQ(lines[0], "Invalid new PIN length, the new PIN does not comply with the policy. The value is too short.");
    EXPECT_GT(lines.size(), 1) << "the policy's rules follow";
    EXPECT_EQ(m_boxes[0].second, mkCritical);
    // One entry with an empty text: a single box opened, and no login status stood behind it.
    EXPECT_EQ(statusAtBox, QStringList{QString()});
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
    EXPECT_FALSE(window.IsLoggedIn());
    // The app is closed first, so that the check below uses a connection of its own and not what
    // the window still knows about the card.
    m_app.reset();
    cci::CCardHandle fresh(iop::testing::kReader);
    EXPECT_NO_THROW(fresh->Pin(0)->Verify(Secure("1234")));
    // Status 1 means that the PIN is still to be changed; the refused change must not have altered
    // the mode.
    EXPECT_EQ(fresh->Pin(0)->Status(), 1);
}

TEST_F(MainWindow, CardRemovedWhileThePromptIsOpenSaysSo)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    ImplGscisZephMainWin& window = Start();
    // The last field makes the feeder take the card out instead of typing a PIN.
    m_answers = {{"", "", false, true}};
    window.MainWin_CnxnPushBtn->click();
    EXPECT_EQ(m_prompts.size(), 1u);
    // The feeder pressed no button, so the removal itself must have closed the dialog.
    EXPECT_FALSE(window.PinDialog()->isVisible());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "The card was removed from the reader while its PIN was asked for.");
    EXPECT_FALSE(window.IsConnected());
    EXPECT_TRUE(window.MainWin_RdrComboBox->isEnabled());
}

// Only the initial PIN is to be changed at login: the prompt shows the
// new-PIN rows for it, and the new PIN is then the card's, no longer to be
// changed; the ordinary PIN logs in as it is.
TEST_F(MainWindow, OnlyAnInitialPinIsChangedAtLogin)
{
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "initial PIN" : "ordinary PIN");
        m_prompts.clear();
        m_boxes.clear();
        AddAppletCardPersonalisedWithMode(mode);
        ImplGscisZephMainWin& window = Start();
        // In the second pass newPin is empty, so a prompt that asks for a new PIN is reported by
        // the feeder as a failure.
        m_answers = {{"1234", mode == 1 ? "2468" : ""}};
        window.MainWin_CnxnPushBtn->click();
        ASSERT_EQ(m_prompts.size(), 1u);
        EXPECT_EQ(m_prompts[0].change, mode == 1);
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
        EXPECT_TRUE(window.IsLoggedIn());
        m_app.reset();
        cci::CCardHandle fresh(iop::testing::kReader);
        // A new connection shows what the card itself now takes: "2468" after the change, and
        // "1234" where there was none.
        EXPECT_NO_THROW(fresh->Pin(0)->Verify(Secure(mode == 1 ? "2468" : "1234")));
        // Both passes end with status 2. The first card started with 1, so the change at login
        // must also have ended the duty to change the PIN.
        EXPECT_EQ(fresh->Pin(0)->Status(), 2);
    }
}

// The card asks for a new PIN; the person types the PIN only and presses
// Enter and OK: the prompt stays, and after Cancel a fresh card-library
// connection still takes the old PIN.
TEST_F(MainWindow, EmptyNewPinIsNotWrittenToTheCard)
{
    AddAppletCardPersonalisedWithMode(1);
    ImplGscisZephMainWin& window = Start();
    // The feeder would cancel this prompt within about 10 ms because no answer is queued, so it is
    // stopped and the test works the dialog itself.
    m_feeder->stop();
    // The start values are the opposite of what is expected below, so the test fails if the prompt
    // never appears and the handler never runs.
    struct {
        bool asksNewPin = false;
        bool okEnabled = true;
        bool open = false;
    } seen;
    // Set up before the click, because the click does not return while the prompt is open.
    qttesting::WhenModal([&](QWidget* modal) {
        ImplGscisZephPwdDlg* prompt = window.PinDialog();
        if (modal != prompt) {
            ADD_FAILURE() << "another window came before the PIN prompt";
            modal->close();
            return;
        }
        seen.asksNewPin = prompt->textLabelInitialPIN->isVisible() && prompt->NewPinLineEdit->isVisible() &&
                          prompt->ConfirmPinLineEdit->isVisible();
        // Real key and mouse events are used here in place of click() and setText(), so that Enter
        // in the PIN field and a press on the disabled OK go the way a person's would.
        QTest::keyClicks(prompt->PwdDlg_LineEdit, "1234");
        QTest::keyClick(prompt->PwdDlg_LineEdit, Qt::Key_Return);
        QTest::mouseClick(prompt->PwdDlg_buttonOk, Qt::LeftButton);
        seen.okEnabled = prompt->PwdDlg_buttonOk->isEnabled();
        seen.open = prompt->isVisible();
        // Cancel is needed to end the dialog's loop; if the prompt has wrongly closed already,
        // there is nothing to press.
        if (seen.open)
            QTest::mouseClick(prompt->PwdDlg_buttonCancel, Qt::LeftButton);
    });
    window.MainWin_CnxnPushBtn->click();
    EXPECT_TRUE(seen.asksNewPin) << "the card's PIN must be changed";
    EXPECT_FALSE(seen.okEnabled);
    EXPECT_TRUE(seen.open);
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
    EXPECT_FALSE(window.IsLoggedIn());
    cci::CCardHandle fresh(iop::testing::kReader);
    EXPECT_NO_THROW(fresh->Pin(0)->Verify(Secure("1234")));
}

TEST_F(MainWindow, UserStyleWithoutSettingsSaysWhatToDo)
{
    ImplGscisZephMainWin& window = Start(); // User style, no tab setting: every tab hidden
    EXPECT_EQ(window.MainWin_TabWidget->count(), 0);
    ASSERT_NE(window.NoPagesNote(), nullptr);
    EXPECT_TRUE(window.NoPagesNote()->isVisible());
    EXPECT_FALSE(window.MainWin_TabWidget->isVisible());
    const QString note = window.NoPagesNote()->text();
    EXPECT_TRUE(note.startsWith("No page of the console is enabled for the User style.")) << note.toStdString();
    // The note must name the registry key to edit, with its hive in front.
    EXPECT_TRUE(note.contains("HKLM\\" + QString::fromStdString(kUserKey))) << note.toStdString();
    window.resize(640, 480);
    EXPECT_EQ(qttesting::LayoutFaults(window), std::vector<std::string>());
    window.grab().save("ksv-user-no-pages.png");
    // The settings are written after the first window is gone, and a new start is needed for the
    // tab to appear.
    m_app.reset();

    PutDword(kUserKey + "\\DigitalIdTab", "Visibility", 1);
    ImplGscisZephMainWin& offered = Start();
    EXPECT_EQ(offered.MainWin_TabWidget->count(), 1);
    EXPECT_TRUE(offered.MainWin_TabWidget->isVisible());
    // The note may be missing altogether or exist hidden; both are right once a page is shown.
    EXPECT_TRUE(!offered.NoPagesNote() || !offered.NoPagesNote()->isVisible());
}

TEST_F(MainWindow, KeySetsReadAtTheStartServeThePinPageWhereThePersonalizeTabIsRemoved)
{
    // Needs VIDEVOV_ROOT in the environment, since getenv gives null without it and a path cannot
    // be built from null.
    const auto keys = std::filesystem::path(std::getenv("VIDEVOV_ROOT")) / "keys.xml";
    // Replaces the file with one that holds a single key set of the given name. The stream is a
    // temporary, so the file is flushed and closed when the statement ends and can be read at
    // once.
    auto write = [&keys](const char* name) {
        const std::string key(32, 'A');
        std::ofstream(keys) << "<keysets><cardkeyset><name>" << name << "</name><auth-key>" << key
                            << "</auth-key><mac-key>" << key << "</mac-key><kek-key>" << key
                            << "</kek-key></cardkeyset></keysets>";
    };
    write("AtStart");
    PutText(kUserKey, "CardKeys", keys.string());
    PutDword(kUserKey + "\\PinTab", "Visibility", 1);
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    // The key list is one shared object that lasts across windows. Dropping it makes the next
    // start read this test's file and not keep an earlier list.
    ImplSelectKeys::ReleaseInstance();
    // With 0 the Personalize tab is taken out and with 1 it is shown; the keys must be loaded in
    // both cases, as the PIN page needs them too.
    for (DWORD personalize : {0u, 1u}) {
        SCOPED_TRACE(personalize);
        PutDword(kUserKey + "\\PersonliseTab", "Visibility", personalize);
        // The pass before has left "Later" in the file, so the first name is put back before the
        // start.
        write("AtStart");
        ImplGscisZephMainWin& window = Start();
        EXPECT_EQ(window.MainWin_TabWidget->indexOf(window.MainWin_PagePersonalize) >= 0, personalize != 0);
        // The file changes after the start. A list that was read on first use would now show
        // "Later", so finding "AtStart" proves that it was read during the start.
        write("Later");
        QListWidget* sets = ImplSelectKeys::Instance()->KeyMgrOpen_LB;
        ASSERT_EQ(sets->count(), 1);
        EXPECT_EQ(sets->item(0)->text(), "AtStart");
        // The card's removal reaches the pages there are.
        QString reader = QString::fromStdString(iop::testing::kReader);
        // The flag is cleared before the window hears of the removal, in the order the monitor's
        // callback follows.
        m_app->SetCardPresent(false);
        window.CardEvent(reader, ceCardRemoved);
        EXPECT_FALSE(m_app->IsCardPresent());
        m_app.reset();
        ImplSelectKeys::ReleaseInstance();
    }
}

TEST_F(MainWindow, UnknownAtr)
{
    cardsim::CFileSystemCard card = iop::testing::StandardFileSystemCard();
    // The ATR is changed before the card is added, so that the reader offers the card with an ATR
    // the console does not know.
    card.SetAtr(cardsim::MakeAtr("NOBODY"));
    iop::testing::AddSimulatedCard(card);
    ImplGscisZephMainWin& window = Start();
    window.MainWin_CnxnPushBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    const cardsim::Bytes& bytes = card.Atr();
    // BlobToHexString gives lower-case digits, while the message shows the ATR in capitals.
    QString atr = BlobToHexString(scu::Blob(bytes.begin(), bytes.end())).toUpper();
    EXPECT_EQ(m_boxes[0].first, "Card is unrecognized -- unknown card (" + atr + ")");
    EXPECT_EQ(m_boxes[0].second, mkCritical);
    EXPECT_FALSE(window.IsConnected());
    EXPECT_TRUE(m_prompts.empty());
}

TEST_F(MainWindow, GscisCardBringsTheCardTabAndStoresThePin)
{
    iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
    PutDword(kUserKey, "InterfaceStyle", 1);
    // An explicit 0 hides the card tab even in the Admin style, so its later appearance can come
    // from the connected card alone.
    PutDword(kUserKey + "\\CardTab", "Visibility", 0);
    ImplGscisZephMainWin& window = Start();
    EXPECT_EQ(window.MainWin_TabWidget->count(), 3); // Digital IDs, PIN, Personalize
    EXPECT_LT(window.MainWin_TabWidget->indexOf(window.MainWin_PageCard), 0);
    m_answers = {{QString::fromStdString(kGscPin), ""}};
    window.MainWin_CnxnPushBtn->click();
    ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
    EXPECT_TRUE(window.IsLoggedIn());
    EXPECT_NE(window.GscCard(), nullptr);
    // The tab goes in at its usual place, second after Digital IDs, and is not added at the end.
    EXPECT_EQ(window.MainWin_TabWidget->indexOf(window.MainWin_PageCard), 1);
    EXPECT_LT(window.MainWin_TabWidget->indexOf(window.MainWin_PageGina), 0);
    // The PIN now lives in the cache for this reader, while the window's own copy must be empty.
    EXPECT_EQ(Cache().GetPin(iop::testing::kReader, 1, 0), Secure(kGscPin));
    EXPECT_TRUE(window.PinText().isEmpty());
    window.MainWin_CnxnPushBtn->click(); // disconnect: the tab stays
    EXPECT_FALSE(window.IsConnected());
    EXPECT_EQ(window.MainWin_TabWidget->indexOf(window.MainWin_PageCard), 1);
}

// Splits the login in two: the PKI side answers from m_script, while the GSC-IS side verifies
// against the simulated card in the reader. A test can thus set a PIN state that the card itself
// would not report and still have the PIN checked for real.
class ScriptedMainWindow : public MainWindow {
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        // Each card that the factory makes shares the one script, so the records survive the
        // window's own cards. The inherited TearDown removes the factory after the app is gone.
        SetPkiCardFactory([this] { return std::make_unique<ScriptedPkiCard>(m_script); });
        iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
    }
    ScriptedPkiCard::Script m_script;
};

TEST_F(ScriptedMainWindow, CachedPinIsUsedWhenAlreadyLoggedIn)
{
    // The PKI side reports that it is already logged in, so the window should take the cached PIN
    // instead of asking.
    m_script.verification = 1;
    ImplGscisZephMainWin& window = Start();
    // The cache client belongs to the app, so it can be filled after Start() and not before.
    Cache().SetPin(iop::testing::kReader, 1, Secure(kGscPin), true);
    window.MainWin_CnxnPushBtn->click();
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
    EXPECT_TRUE(window.IsLoggedIn());
    EXPECT_EQ(Cache().GetPin(iop::testing::kReader, 1, 0), Secure(kGscPin));
}

TEST_F(ScriptedMainWindow, RejectedCachedPinIsCleared)
{
    m_script.verification = 1;
    ImplGscisZephMainWin& window = Start();
    // The PKI side still reports a login, but this is not the card's PIN, so the GSC-IS
    // verification refuses it.
    Cache().SetPin(iop::testing::kReader, 1, Secure("00000000"), true);
    window.MainWin_CnxnPushBtn->click();
    EXPECT_TRUE(m_prompts.empty());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Verify PIN failed, attempts remain.");
    EXPECT_FALSE(window.IsConnected());
    // The refused PIN must leave the cache; if it stayed, the next Connect would spend another try
    // on it.
    EXPECT_TRUE(Cache().GetPin(iop::testing::kReader, 1, 0).empty());
}

TEST_F(ScriptedMainWindow, MustChangePinIsChangedAndTheNewOneVerified)
{
    // State 1 asks for a change, so the prompt must offer the new-PIN rows.
    m_script.pinState = 1;
    ImplGscisZephMainWin& window = Start();
    // The card's real PIN is the new one: only it passes the GSC-IS verification.
    m_answers = {{"00000000", QString::fromStdString(kGscPin)}};
    window.MainWin_CnxnPushBtn->click();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_TRUE(m_prompts[0].change);
    ASSERT_EQ(m_script.changes.size(), 1u);
    // The old PIN comes first in the recorded pair. The scripted card accepts the change without
    // checking it, so this is the proof that the two were not swapped.
    EXPECT_EQ(m_script.changes[0], std::make_pair(std::string("00000000"), kGscPin));
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
    EXPECT_TRUE(window.IsLoggedIn());
    // The cache must hold the new PIN, not the one typed first.
    EXPECT_EQ(Cache().GetPin(iop::testing::kReader, 1, 0), Secure(kGscPin));
    EXPECT_TRUE(window.PinText().isEmpty());
}

TEST_F(ScriptedMainWindow, CancelledPromptLeavesTheWindowDisconnected)
{
    ImplGscisZephMainWin& window = Start();
    m_answers = {{"", "", true}};
    window.MainWin_CnxnPushBtn->click();
    EXPECT_EQ(m_prompts.size(), 1u);
    EXPECT_FALSE(window.IsConnected());
    // The reader list is locked while connected, so a cancelled login has to unlock it again.
    EXPECT_TRUE(window.MainWin_RdrComboBox->isEnabled());
}

// KSV Help says why it cannot show the help.
TEST_F(MainWindow, HelpThatCannotShowSaysWhy)
{
    // The Admin document is made by the test beside; the User one is never installed.
    std::ofstream(GetHelpFilePath(1).toStdString(), std::ios::app).close();
    // The rows follow the order of the reasons. A missing document is named even though a viewer
    // is registered, then a missing viewer, then one that cannot be started.
    const struct {
        int style;
        const char* reader;
        QString box;
    } cases[] = {
        {0, "/bin/true", "The help is not installed: " + GetHelpFilePath(0) + " is missing."},
        {1, nullptr, "No program to show the help document " + GetHelpFilePath(1) + " is registered."},
        {1, "/nonexistent/viewer", "The help viewer /nonexistent/viewer could not be started."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        // Removes the viewer registered by the pass before, since the row with the null reader
        // needs the key to be absent.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe");
        if (c.reader)
            PutText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe", "", c.reader);
        PutDword(kUserKey, "InterfaceStyle", static_cast<DWORD>(c.style));
        m_boxes.clear();
        ImplGscisZephMainWin& window = Start();
        window.helpKSV_HelpAction->trigger();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].first, c.box);
        m_app.reset();
    }
}

TEST_F(MainWindow, F1StartsTheRegisteredReaderWithTheDocument)
{
    std::ofstream(GetHelpFilePath(1).toStdString(), std::ios::app).close(); // the installed document
    const auto folder = std::filesystem::path(std::getenv("VIDEVOV_ROOT"));
    const auto script = folder / "reader.sh";
    const auto record = folder / "reader.args";
    // The script writes its arguments one per line to a temporary file and then renames it. The
    // record therefore appears complete, and the wait below cannot catch it half written.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
                          << record.string() << ".tmp' '" << record.string() << "'\n";
    // A file made by a stream is not executable, so the script could not be started without this.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PutText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe", "", script.string());
    PutDword(kUserKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // The key is sent straight to the window, so the test does not depend on which window has the
    // focus.
    QApplication::sendEvent(&window, &press);
    QDeadlineTimer deadline(10000);
    // The reader is a separate process, so its record is waited for, up to ten seconds, while
    // events keep running.
    while (!std::filesystem::exists(record) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::ifstream in(record);
    std::string line;
    std::vector<std::string> arguments;
    while (std::getline(in, line))
        arguments.push_back(line);
    // One argument means that the path arrived whole, with no options and no splitting at spaces.
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0], GetHelpFilePath(1).toStdString());
    EXPECT_TRUE(arguments[0].ends_with("/KSV_Admin.pdf"));
}

TEST_F(MainWindow, MonitorEventsFlagOnlyTheCurrentReaderAndReaddedReadersAreListed)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    ImplGscisZephMainWin& window = Start();
    int context = 0;
    auto post = [&](int code, const std::string& reader) {
        OnCardMonitorEvent(&context, code, reader.size(), reinterpret_cast<const unsigned char*>(reader.data()));
    };
    // The start has found the card and set the flag, so it is cleared to make the effect of each
    // event visible.
    m_app->SetCardPresent(false);
    post(iop::evCardInserted, kOtherReader);
    EXPECT_FALSE(m_app->IsCardPresent());
    post(iop::evCardInserted, iop::testing::kReader);
    EXPECT_TRUE(m_app->IsCardPresent());
    OnCardMonitorEvent(nullptr, iop::evCardRemoved, std::strlen(iop::testing::kReader),
                       reinterpret_cast<const unsigned char*>(iop::testing::kReader));
    EXPECT_TRUE(m_app->IsCardPresent()); // no context: ignored
    // 7 is not a code the console knows, so the flag must stay as it is.
    post(7, iop::testing::kReader);
    EXPECT_TRUE(m_app->IsCardPresent());
    // Delivers what the events above have posted, so that it cannot disturb the count taken next.
    QCoreApplication::sendPostedEvents(m_app.get());

    const int before = window.MainWin_RdrComboBox->count();
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), kOtherReader);
    post(iop::evReaderAdded, kOtherReader);
    EXPECT_EQ(window.MainWin_RdrComboBox->count(), before); // listed again only when the event is delivered
    QCoreApplication::sendPostedEvents(m_app.get());
    EXPECT_EQ(window.MainWin_RdrComboBox->count(), before + 1);
}

// The monitor's own thread flags the card and posts; the window reacts on its thread.
TEST_F(MainWindow, CardRemovedInTheReaderReachesTheWindowFromTheMonitorThread)
{
    std::filesystem::create_directories(win::LibraryDir());
    // Puts the PC/SC library where the program looks for winscard.dll, before the app and the
    // monitor are started.
    std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    ImplGscisZephMainWin& window = Start();
    ASSERT_TRUE(m_app->IsCardPresent());
    int context = 0;
    // From here the events come from the monitor's thread and are not called by the test, so both
    // changes below are waited for.
    iop::CEventMonitor::Instance().RegisterEvent(OnCardMonitorEvent, &context);
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    // The two waits share this one limit of ten seconds, so the whole test stays bounded.
    QDeadlineTimer deadline(10000);
    while (m_app->IsCardPresent() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(m_app->IsCardPresent());
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    while (!m_app->IsCardPresent() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(m_app->IsCardPresent());
    // Unregistered first, so no new event can use the local context; those already posted are then
    // delivered while the app still exists.
    iop::CEventMonitor::Instance().UnregisterEvent(OnCardMonitorEvent, &context);
    QCoreApplication::sendPostedEvents(m_app.get());
    // Taking the card out and putting it back must not move the choice to another reader.
    EXPECT_EQ(window.CurrentReader(), iop::testing::kReader);
}

TEST(MonitorCodes, MapToConsoleCodes)
{
    // The two sides number the same four events differently, for example 2 becomes 1. Numbers
    // outside the four, such as 7 and -1, become 255.
    const std::pair<int, unsigned> cases[] = {{0, 2}, {1, 3}, {2, 1}, {3, 0}, {7, 255}, {-1, 255}};
    for (const auto& [monitor, console] : cases)
        EXPECT_EQ(ConsoleEventCode(monitor), console) << monitor;
}

TEST_F(MainWindow, ExitRemovesTheSamplesLink)
{
    std::string data = (std::filesystem::temp_directory_path() / "ksv-exit-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(data.data()));
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    PutDword(kUserKey + "\\PersonliseTab", "Visibility", 3);
    ImplGscisZephMainWin& window = Start();
    // An empty file is enough here, since the test asks whether the exit removes the link and not
    // what it contains.
    QFile link(SamplesShortcutPath()); // as a start with the samples installed makes it
    ASSERT_TRUE(link.open(QIODevice::WriteOnly));
    link.close();
    // The exit hook records the code and lets the call return, so the checks below can still run.
    window.fileExitAction->trigger();
    EXPECT_EQ(m_exitCode, 0);
    EXPECT_FALSE(QFile::exists(SamplesShortcutPath()));
}

} // namespace
