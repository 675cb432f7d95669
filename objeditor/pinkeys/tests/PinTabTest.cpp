// The PIN tab: its enabling table and its modes on the card families they
// serve (the card-object fake, which raises any number, and simulated cards).
#include "../../shell/tests/MsgBoxDouble.h"
#include "KeysTesting.h"

#include "vrlZeph/PinLimits.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmEnterPIN.h"
#include "vrlZeph/frmPINPolicy.h"

#include "ax/Dispatch.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cardsim/EditorCards.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qtapp/testing/MemorySearch.h"
#include "iop/SimulatedReaders.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using cardobjects::testing::FakeCard;
using vrlZeph::Zeph;

// Modes 0, 2 and 4 share this text and differ in the title: modes 0 and 4 log it under the bare
// "Zeph -", mode 2 under "Zeph -Change Unblock PIN".
constexpr const char* kDiffer = "The new and confirm PINs are not the same.  Please try again.";

// The cast to 32 bits comes before the widening to long. Where long has 64 bits, 0x8010002A
// becomes -2146435030 as a signed HRESULT is; converted directly it would stay the positive
// 2148532266. A small code such as 5000 passes unchanged.
long Hr(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// Gives each test an editor built on fakes, with a fake card already marked as connected. What the
// editor logs, syncs and traps is collected in vectors, which the tests compare whole, so an extra
// or a missing message fails them as well as a wrong one.
class PinTabTest : public ::testing::Test {
protected:
    PinTabTest()
    {
        vrlZeph::ZeroRecordValues();
        // The three factories go in before the Zeph is constructed, so that the objects it asks
        // for are the fakes; the earlier ones are kept for the destructor to put back.
        previousSystem = IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        // Copies what the signal passes by reference: the title, the text and the flag. The third
        // string is ignored, so no test here depends on it.
        QObject::connect(zeph.get(), &Zeph::MessageLog, [this](QString& t, QString& m, QString&, bool& e) {
            logged.push_back({t, m, e});
        });
        QObject::connect(zeph.get(), &Zeph::SyncLog, [this](QObject*& card) { synced.push_back(card); });
        previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        // The test keeps its own share of the card, so it can still read the PINs, the calls and
        // the transaction depth after the editor has worked on it.
        card = std::make_shared<FakeCard>();
        card->readers << "R";
        // A constructor cannot use the ASSERT macros, which return from the function; hence
        // EXPECT.
        EXPECT_TRUE(card->Connect("R"));
        card->iop->cardType = 3;
        // Neither this text nor this code occurs in an expected message: a mode that showed the
        // card's last error in place of its own text would fail the comparisons.
        card->iop->lastErrorText = "Wrong PIN";
        card->iop->lastErrorCode = 0x63C2;
        // The state of a connected editor is written straight into its members, so the tests on
        // the fake do without ConnectToReader and its PIN dialog.
        zeph->m_cciCard = card;
        zeph->m_bConnected = true;
        // These limits are globals, not members of the Zeph, so they outlive it and the destructor
        // sets them back to 0.
        vrlZeph::g_iMaxUserPINLen = 8;
        vrlZeph::g_iMaxUnblockPINLen = 8;
    }
    // Members die in reverse order of declaration, so without the explicit reset the editor would
    // outlive the vectors its slots write to. It therefore goes first, while the hooks and the
    // vectors still exist.
    ~PinTabTest() override
    {
        zeph.reset();
        vrlZeph::SetMsgBoxFactory({});
        errortrap::SetDialogHook(previousTrap);
        IOPLib::SetSystemFactory(previousSystem);
        RUDEdi::SetCardFactory(previousCard);
        ax::Screen::SetMousePointer(ax::vbDefault);
        vrlZeph::g_iMaxUserPINLen = 0;
        vrlZeph::g_iMaxUnblockPINLen = 0;
    }

    // The unchecked cast holds because the fixture's message box factory stays set until the
    // destructor, also for the editor that ConnectRealCard builds. A new editor brings a new box,
    // whose list of shown messages starts empty.
    MsgBoxDouble& Box() const { return static_cast<MsgBoxDouble&>(*zeph->ksmMsgBox); }
    // A new editor on the real system and card objects, connected to the
    // simulated card with its PIN 1234 typed into "Enter PIN".
    void ConnectRealCard()
    {
        // Empty factories bring back the real objects. The new Zeph is not connected to the
        // MessageLog and SyncLog slots, so after this call the tests read Box().shown, not logged.
        IOPLib::SetSystemFactory({});
        RUDEdi::SetCardFactory({});
        zeph = std::make_unique<Zeph>();
        QTimer answer;
        // ConnectToReader does not return until the PIN dialog is answered, so the answer has to
        // come from a timer that runs in the dialog's own event loop. A tick that finds no such
        // dialog does nothing and the next one, 5 ms later, looks again.
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* entry = qobject_cast<vrlZeph::frmEnterPIN*>(QApplication::activeModalWidget())) {
                QTest::keyClicks(entry->txtPIN, "1234");
                QTest::keyClick(entry, Qt::Key_Return);
            }
        });
        answer.start(5);
        // A failed ASSERT leaves this helper but not the test that called it; the local timer is
        // then stopped by its destructor.
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        answer.stop();
    }
    // Sets the boxes in the order given, each SetText being an edit of its own, so the enabling is
    // worked out after every box and not once for the whole list.
    void Type(std::initializer_list<std::pair<int, const char*>> boxes)
    {
        for (const auto& [index, text] : boxes)
            zeph->txtChange[static_cast<std::size_t>(index)]->SetText(text);
    }
    // Options 2 and 3 are the ASCII and hex choice for txtTransportKey[1]. The click handler is
    // called by hand after the value is set, so that the editor takes up the mode.
    void KeyMode(bool ascii)
    {
        const std::int16_t option = ascii ? 2 : 3;
        zeph->optAsciiHex[static_cast<std::size_t>(option)]->SetValue(true);
        zeph->optAsciiHex_Click(option);
    }
    // The button's own flag (its frame may be disabled).
    bool Enabled(int button) const { return zeph->comChange[static_cast<std::size_t>(button)]->Enabled(); }
    // The flag does not tell errors from successes: "PIN successfully changed." is logged with
    // true too, and it is the Yes/No question that carries false.
    Logged Error(const QString& title, const QString& text) const { return {title, text, true}; }

    // Declared first so that the QApplication exists before the constructor body creates the first
    // widget.
    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    std::shared_ptr<FakeCard> card;
    std::vector<Logged> logged;
    std::vector<QObject*> synced;
    std::vector<long> trapped;
    errortrap::DialogHook previousTrap;
    IOPLib::SystemFactory previousSystem;
    RUDEdi::CardFactory previousCard;
};

// Button 0 depends on boxes 0 to 2, button 4 on boxes 3 to 5, and button 2 on boxes 7 and 8
// together with the transport key. Filling one group must leave the buttons of the others alone.
TEST_F(PinTabTest, TheBoxesEnableTheButtonOfTheirFrame)
{
    for (int b : {0, 2, 4}) {
        EXPECT_FALSE(Enabled(b)) << b;
    }
    Type({{0, "1234"}, {1, "5678"}});
    // Box 2 is still empty, and one empty box is enough to keep the button off.
    EXPECT_FALSE(Enabled(0));
    Type({{2, "5678"}});
    EXPECT_TRUE(Enabled(0));
    Type({{1, ""}});
    EXPECT_FALSE(Enabled(0));
    Type({{3, "8765"}, {4, "1111"}, {5, "1111"}});
    EXPECT_TRUE(Enabled(4));
    EXPECT_FALSE(Enabled(2));

    struct Row {
        bool ascii;
        const char* key;
        bool enabled;
    };
    // An ASCII key needs 8 characters and a hex key 16 digits, so 7 and 15 fail by one. "ABCDEFGH"
    // is a full ASCII key but half a hex one, and the last row has the right length, 16, with
    // letters outside A to F.
    const Row rows[] = {
        {true, "ABCDEFG", false},           {true, "ABCDEFGH", true},
        {false, "0102030405060708", true},  {false, "010203040506070", false},
        {false, "ABCDEFGH", false},         {false, "GHIJKLMNOPQRSTUV", false}, // pasted, not hex
    };
    // With both unblock boxes filled beforehand, the key and its mode alone decide each row.
    Type({{7, "2468"}, {8, "2468"}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Emptied before the mode changes, so the key of the previous row is not judged in the
        // mode of the next.
        zeph->txtTransportKey[1]->clear();
        KeyMode(row.ascii);
        zeph->txtTransportKey[1]->SetText(row.key);
        EXPECT_EQ(Enabled(2), row.enabled);
    }
    // The key typed last, after both unblock boxes (the frame enabled, as for a personalised card).
    zeph->fraPINS[2]->SetEnabled(true);
    zeph->txtTransportKey[1]->clear();
    Type({{7, ""}, {8, ""}});
    KeyMode(true);
    Type({{7, "2468"}, {8, "2468"}});
    EXPECT_FALSE(Enabled(2));
    zeph->txtTransportKey[1]->setFocus();
    // Seven characters keep the button off and the eighth turns it on, which shows that an edit of
    // the key box works out the enabling again and not just an edit of boxes 7 and 8.
    QTest::keyClicks(zeph->txtTransportKey[1], "ABCDEFG");
    EXPECT_FALSE(Enabled(2));
    QTest::keyClicks(zeph->txtTransportKey[1], "H");
    EXPECT_TRUE(Enabled(2));

    // SetcomChange holds until the next edit.
    zeph->SetcomChange(2, false);
    EXPECT_FALSE(Enabled(2));
    Type({{8, "2468"}});
    EXPECT_FALSE(Enabled(2)) << "the same text is no edit";
    // A real edit makes the editor work out the state afresh and so overrides the false set by
    // SetcomChange.
    Type({{8, "24689"}, {7, "24689"}});
    EXPECT_TRUE(Enabled(2));
    EXPECT_TRUE(trapped.empty());
}

// Reaches the same two members by name, as a late-bound caller does, and by dispatch id. The ids
// are fixed numbers to a caller that holds them, so a member added to the table must not shift
// them.
TEST_F(PinTabTest, TheTabsMembersByNameAndTheirDispatchIds)
{
    Type({{4, "1357"}});
    EXPECT_EQ(ax::CallMethod(*zeph, "GettxtChange", {std::int16_t(4)}).toString(), "1357");
    ax::CallMethod(*zeph, "SetcomChange", {std::int16_t(5), false});
    EXPECT_FALSE(Enabled(5));
    const ax::DispTable table = zeph->Dispids();
    EXPECT_EQ(ax::Lookup(table, 0x600300E0, ax::DispEntry::Method).name, std::string("GettxtChange"));
    EXPECT_EQ(ax::Lookup(table, 0x600300E1, ax::DispEntry::Method).name, std::string("SetcomChange"));
    // There is no box 6.
    EXPECT_EQ(zeph->GettxtChange(6), QString());
    // The missing box gives an empty string and one report to the trap; the error does not reach
    // the caller.
    EXPECT_EQ(trapped, std::vector<long>{340});
}

// Boxes 0, 1 and 2 hold the old, the new and the repeated PIN. The test goes through the ways out
// in the order the mode checks them: mismatch, unchanged PIN, refusal by the card, success.
TEST_F(PinTabTest, ModeZeroChangesTheUserPin)
{
    // Differ, then the same PIN answered No: no card work.
    Type({{0, "1234"}, {1, "5678"}, {2, "5679"}});
    zeph->comChange_Click(0);
    Type({{0, "1234"}, {1, "1234"}, {2, "1234"}});
    zeph->comChange_Click(0);
    EXPECT_EQ(logged, (std::vector<Logged>{
                          Error("Zeph -", kDiffer),
                          {"Zeph -", "The old PIN and new PINs are the same.  Are you sure you want to continue?", false}}));
    // Both messages were shown as well as logged: the mismatch first, then the question, which is
    // why the question is looked up at index 1.
    ASSERT_EQ(Box().shown.size(), 2u);
    EXPECT_EQ(Box().shown[1].text, "The old PIN and new PINs are the same.  Are you sure you want to continue?");
    EXPECT_EQ(Box().shown[1].style, ax::vbYesNo);
    EXPECT_FALSE(card->calls.contains("ChangePin"));
    EXPECT_TRUE(synced.empty());

    // A refusal empties the boxes, as the mismatch and the No did.
    logged.clear();
    Type({{0, "9999"}, {1, "5678"}, {2, "5678"}});
    zeph->comChange_Click(0);
    EXPECT_EQ(logged, (std::vector<Logged>{Error("Zeph -Change PIN", "Error: Could not change PIN")}));
    for (int i : {0, 1, 2}) {
        EXPECT_TRUE(zeph->GettxtChange(static_cast<std::int16_t>(i)).isEmpty());
    }

    logged.clear();
    Type({{0, "1234"}, {1, "5678"}, {2, "5678"}});
    // The editor's own copy of the PIN is set to the old value, so the check below proves that a
    // successful change updates it. Were it to stay at 1234, the editor would hold a PIN the card
    // no longer accepts.
    zeph->m_strUserPIN = "1234";
    zeph->comChange_Click(0);
    EXPECT_EQ(logged, (std::vector<Logged>{{"Zeph -Change PIN", "PIN successfully changed.", true}}));
    EXPECT_EQ(zeph->m_strUserPIN, "5678");
    EXPECT_EQ(card->userPin, "5678");
    for (int i : {0, 1, 2}) {
        EXPECT_TRUE(zeph->GettxtChange(static_cast<std::int16_t>(i)).isEmpty());
    }
    // The list is not cleared in between, so the two entries cover the refused and the accepted
    // change together; the mismatch and the No added none.
    EXPECT_EQ(synced.size(), 2u);
    // The editor's counter and the fake's depth are checked separately: a transaction ended on one
    // side and not on the other would show in one of them.
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(card->iop->transactionDepth, 0);
}

// Box 3 takes the current unblock PIN, boxes 4 and 5 the new one. The user PIN kept in the editor
// must come through all three attempts unchanged.
TEST_F(PinTabTest, ModeFourChangesTheUnblockPinThroughTheCardObject)
{
    zeph->m_strUserPIN = "1234";
    // The repeated PIN is the new one without its last digit, so the mismatch stops the mode
    // before the correct current PIN is used.
    Type({{3, "87654321"}, {4, "13572468"}, {5, "1357246"}});
    zeph->comChange_Click(4);
    EXPECT_EQ(logged, (std::vector<Logged>{Error("Zeph -", kDiffer)}));

    logged.clear();
    Type({{3, "11111111"}, {4, "13572468"}, {5, "13572468"}});
    zeph->comChange_Click(4);
    // The number of tries is the last hex digit of the status word: 0x63C4 gives "4 tries left".
    EXPECT_EQ(logged, (std::vector<Logged>{Error("Zeph -Change Unblock PIN",
                                                 "Error changing the Unblock PIN.  The PIN verification failed. 4 tries left. (0x63C4)")}));
    EXPECT_TRUE(zeph->GettxtChange(3).isEmpty()) << "a refused entry is wiped";

    logged.clear();
    Type({{3, "87654321"}, {4, "13572468"}, {5, "13572468"}});
    zeph->comChange_Click(4);
    EXPECT_EQ(logged, (std::vector<Logged>{{"Zeph -Change Unblock PIN", "Unblock PIN successfully changed.", true}}));
    EXPECT_EQ(card->unblockPin, "13572468");
    EXPECT_TRUE(zeph->GettxtChange(3).isEmpty());
    EXPECT_EQ(zeph->m_strUserPIN, "1234");
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

TEST_F(PinTabTest, ModeTwoSetsTheUnblockingKeyFilledWithFf)
{
    // The fixture's card has type 3; this mode is tried on type 1, with a file system that records
    // the calls made to it.
    card->iop->cardType = 1;
    cardobjects::testing::FakeFileSystem& fs = card->iop->MakeFileSystem();
    KeyMode(false);
    zeph->txtTransportKey[1]->SetText("1111111111111111");
    Type({{7, "2468"}, {8, "2469"}});
    zeph->comChange_Click(2);
    EXPECT_EQ(logged, (std::vector<Logged>{Error("Zeph -Change Unblock PIN", kDiffer)}));
    // The PINs are compared before the card is touched, so a typing mistake does not use up a try
    // of the transport key.
    EXPECT_TRUE(fs.calls.isEmpty());

    logged.clear();
    zeph->txtTransportKey[1]->SetText("1111111111111111");
    Type({{7, "2468"}, {8, "2468"}});
    zeph->comChange_Click(2);
    // The status 0x63C0 ends in 0, which the message words as "No tries left".
    EXPECT_EQ(logged, (std::vector<Logged>{Error("Zeph -Change Unblock PIN",
                                                 "Error verifying the transport key.  The card refused the transport key. No tries left. (0x63C0)")}));
    // The exact list matters: after a refused verification no ChangeUnblockKey may follow.
    EXPECT_EQ(fs.calls, QStringList{"VerifyTransportKey"});
    EXPECT_TRUE(zeph->GettxtChange(7).isEmpty()) << "a refused entry is wiped";
    EXPECT_TRUE(zeph->txtTransportKey[1]->Text().isEmpty());

    logged.clear();
    zeph->txtTransportKey[1]->SetText("0102030405060708");
    Type({{7, "2468"}, {8, "2468"}});
    zeph->comChange_Click(2);
    EXPECT_EQ(logged, (std::vector<Logged>{{"Zeph -Change Unblock PIN", "Unblock PIN successfully changed.", true}}));
    // The key is 8 bytes long. "2468" supplies the four character codes 32 34 36 38, and the other
    // four bytes are FF; a PIN of 8 characters would need no filling.
    EXPECT_EQ(fs.unblockKeys[1], QByteArray("2468\xFF\xFF\xFF\xFF", 8));
    EXPECT_TRUE(zeph->txtTransportKey[1]->Text().isEmpty());
    EXPECT_TRUE(zeph->GettxtChange(8).isEmpty());
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(card->iop->transactionDepth, 0);
}

// The three PC/SC codes in each card step: the mode's error text, the
// transaction ended, the default pointer; another error goes to the trap.
TEST_F(PinTabTest, PcscCodesEndTheModeWithItsErrorText)
{
    struct Step {
        int mode;
        const char* member; // raised by the card object, or by the file system (mode 2)
        const char* title;
        const char* text;
    };
    // Mode 2 has two rows because it calls the card twice: the second lets the verification pass
    // and fails at the key change, with the transaction already open.
    const Step steps[] = {
        {0, "ChangePin", "Zeph -Change PIN", "Error: Could not change PIN"},
        {4, "ChangeUnblockPin", "Zeph -Change Unblock PIN", "Error: Could not change the Unblock PIN"},
        {2, "VerifyTransportKey", "Zeph -Change Unblock PIN", "Error: Could not change the Unblock PIN"},
        {2, "ChangeUnblockKey", "Zeph -Change Unblock PIN", "Error: Could not change the Unblock PIN"},
    };
    cardobjects::testing::FakeFileSystem& fs = card->iop->MakeFileSystem();
    for (const Step& step : steps) {
        // The first three codes end the mode with its own text; 5000 stands for an error outside
        // that group.
        for (std::uint32_t code : {0x8010002AU, 0x8010002BU, 0x8010006BU, 5000U}) {
            SCOPED_TRACE(std::string(step.member) + " " + std::to_string(code));
            // Both maps are emptied so that just one member raises in each pass; a leftover from
            // the step before would stop the mode too early.
            card->raises.clear();
            fs.raises.clear();
            (step.mode == 2 ? fs.raises : card->raises)[step.member] = Hr(code);
            // Refilled on every pass, since a failed mode leaves its boxes empty. One list serves
            // the three modes, as each reads its own boxes.
            Type({{0, "1234"}, {1, "5678"}, {2, "5678"}, {3, "87654321"}, {4, "1111"}, {5, "1111"}, {7, "2468"},
                  {8, "2468"}});
            zeph->txtTransportKey[1]->SetText("0102030405060708");
            logged.clear();
            trapped.clear();
            zeph->comChange_Click(static_cast<std::int16_t>(step.mode));
            // An error the mode does not handle itself is reported by the trap alone, with nothing
            // logged. The checks after the branch hold here too: this path must also end the
            // transaction and restore the pointer.
            if (code == 5000U) {
                EXPECT_EQ(trapped, std::vector<long>{5000});
                EXPECT_EQ(logged, std::vector<Logged>{});
            } else {
                // pcsc-lite has no description of these three, so no " - " part.
                EXPECT_EQ(logged, (std::vector<Logged>{{step.title, step.text, true}}));
                EXPECT_TRUE(trapped.empty());
            }
            EXPECT_EQ(zeph->m_iTransCount, 0);
            EXPECT_EQ(card->iop->transactionDepth, 0);
            EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        }
    }
}

TEST_F(PinTabTest, PolicyButtonsShowOneModelessWindow)
{
    card->hasPolicy = true;
    card->policyLines[0] = {"At least 4 characters"};
    card->policyLines[2] = {"Exactly 8 digits"};
    zeph->comChange_Click(6);
    // A QPointer turns null when its window is destroyed, so the checks below cannot touch a dead
    // window.
    QPointer<QWidget> window = zeph->m_pinPolicyWindow;
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    auto text = [&] { return window->findChild<QPlainTextEdit*>()->toPlainText(); };
    EXPECT_EQ(text(), "At least 4 characters\n");
    zeph->comChange_Click(7);
    // The second button fills the window that is already open instead of opening another. Button 6
    // shows policy 0 and button 7 policy 2.
    EXPECT_EQ(zeph->m_pinPolicyWindow, window);
    EXPECT_EQ(text(), "Exactly 8 digits\n");
    window->close();
    // If closing has already destroyed the window, data() is null and the delete does nothing.
    delete window.data();
}

TEST_F(PinTabTest, ModesOneThreeAndFiveOpenTheirDialogs)
{
    for (const auto& [mode, name] : {std::pair{1, "frmUnblockUserPIN"}, std::pair{3, "frmChangeTransportKey"},
                                     std::pair{5, "frmChangeKeys"}}) {
        QString shown;
        // Queued before the click, because the click does not return while the dialog is open. The
        // shot runs in the dialog's event loop, notes its name and hides it, which ends the loop.
        // With no dialog, shown stays empty and the comparison fails.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal) {
                shown = modal->objectName();
                modal->hide();
            }
        });
        zeph->comChange_Click(static_cast<std::int16_t>(mode));
        EXPECT_EQ(shown, name);
    }
    EXPECT_TRUE(trapped.empty());
}

// The tab after a connection: the frames of the family, every text whole (the
// picture is kept for a look where VIDEVOV_SCREENSHOTS names a folder).
class PinTabOnCard : public PinTabTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PinTabOnCard, ShowsTheFramesOfTheCardFamily)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam()), true));
    // The editor's own system object and card object are the real ones.
    ConnectRealCard();
    const bool java = std::string(GetParam()).starts_with("java");
    // Frame 1 belongs to the Java card and frame 2 to the file card, and exactly one of them
    // shows. The buttons go the same way: 5 opens the key dialog of the Java card, 3 the transport
    // key dialog of the file card.
    EXPECT_EQ(zeph->fraPINS[1]->Visible(), java);
    EXPECT_EQ(zeph->fraPINS[2]->Visible(), !java);
    EXPECT_EQ(zeph->comChange[5]->Visible(), java);
    EXPECT_EQ(zeph->comChange[3]->Visible(), !java);
    // Button 7 and the key box have to be children of these frames, since they are shown and
    // hidden with their parent.
    EXPECT_EQ(zeph->comChange[7]->parentWidget(), zeph->fraPINS[1]);
    EXPECT_EQ(zeph->txtTransportKey[1]->parentWidget(), zeph->fraPINS[2]);
    zeph->vsTabMain->SetCurrTab(Zeph::TabPIN);
    zeph->show();
    // Lets the pending show and layout events run, so that the widgets are measured at their final
    // sizes.
    QCoreApplication::processEvents();
    EXPECT_EQ(qttesting::LayoutFaults(*zeph), std::vector<std::string>());
    const QPixmap shot = zeph->grab();
    const QString folder = qEnvironmentVariable("VIDEVOV_SCREENSHOTS");
    if (!folder.isEmpty())
        shot.save(QDir(folder).filePath(QString("PinTab-%1.png").arg(GetParam())));
    zeph->hide();
    zeph->DisconnectFromReader();
}

INSTANTIATE_TEST_SUITE_P(Models, PinTabOnCard, ::testing::Values("fs-morvalis", "java-dev-32k"));

// A change the card refuses and a card taken out leave no typed PIN in the
// tab's boxes, nor anywhere in memory.
TEST_F(PinTabTest, ARefusedChangeAndAPulledCardWipeTheBoxes)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true));
    ConnectRealCard();
    // The secrets are held as ShiftedSecret and not as plain literals, which would lie in the
    // process's memory themselves and be found by the search.
    const qtapp::testing::ShiftedSecret wrongOld("84:26579"), fresh("37159:48");
    auto typeChange = [&] {
        wrongOld.TypeInto(zeph->txtChange[0]);
        fresh.TypeInto(zeph->txtChange[1]);
        fresh.TypeInto(zeph->txtChange[2]);
    };
    auto expectEmpty = [&] {
        for (int i : {0, 1, 2}) {
            EXPECT_EQ(zeph->txtChange[static_cast<std::size_t>(i)]->Length(), 0) << i;
        }
    };
    typeChange();
    // Shows that the text reached all three boxes; without it, the later check for empty boxes
    // could pass on boxes that were never filled.
    ASSERT_TRUE(zeph->comChange[0]->Enabled());
    zeph->comChange_Click(0);
    ASSERT_EQ(Box().shown.size(), 1u);
    // Compared by its beginning, since the real card object may add its own description to the
    // text.
    EXPECT_TRUE(Box().shown[0].text.startsWith("Error: Could not change PIN")) << Box().shown[0].text.toStdString();
    expectEmpty();
    EXPECT_TRUE(zeph->m_bConnected);
    // Calls that have returned can leave copies in unused stack, so it is overwritten before each
    // search.
    ScrubDeadStack();
    for (const auto* secret : {&wrongOld, &fresh})
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{}) << (secret == &fresh ? "new" : "old");

    typeChange();
    // Taken out: the handler of the system object's removal event.
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    // The card leaves the reader before the handler is called, so the handler finds the reader as
    // it would after a real removal.
    zeph->m_sys_CardRemoved(iop::testing::kReader);
    EXPECT_FALSE(zeph->m_bConnected);
    expectEmpty();
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    ScrubDeadStack();
    for (const auto* secret : {&wrongOld, &fresh})
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{});
}

// The key boxes of a change the card refuses: the file card's transport key
// and unblocking key (the key refused, the unblocking key never sent), and the
// Java card's unblock PINs. Each is wiped from its box and from memory.
TEST_F(PinTabTest, ARefusedKeyChangeLeavesNoTypedKeyInMemory)
{
    using qtapp::testing::ShiftedSecret;
    const ShiftedSecret transportKey("5G1CB2:1E:B:662C"), unblockKey("34984:75"), currentUnblock("9:278997"),
        newUnblock("25429676");
    // A negative value cannot clash with an index of txtChange.
    constexpr int kTransportBox = -1; // txtTransportKey(1), else the txtChange index
    struct Case {
        const char* model;
        std::int16_t button;
        std::vector<std::pair<int, const ShiftedSecret*>> boxes;
        const char* refusal;
    };
    // Each refusal is just the start of the message, because the number of tries and the status
    // word follow it. The file card is refused at its transport key, the Java card at its current
    // unblock PIN.
    const Case cases[] = {
        {"fs-morvalis", 2, {{kTransportBox, &transportKey}, {7, &unblockKey}, {8, &unblockKey}},
         "Error verifying the transport key.  The card refused the transport key. "},
        {"java-dev-32k", 4, {{3, &currentUnblock}, {4, &newUnblock}, {5, &newUnblock}},
         "Error changing the Unblock PIN.  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(c.model), true));
        ConnectRealCard();
        // The transport key is typed as hex digits; for the Java card the setting has no bearing
        // on boxes 3 to 5.
        KeyMode(false);
        auto box = [&](int index) {
            return index == kTransportBox ? zeph->txtTransportKey[1] : zeph->txtChange[static_cast<std::size_t>(index)];
        };
        for (const auto& [index, secret] : c.boxes)
            secret->TypeInto(box(index));
        ASSERT_TRUE(Enabled(c.button));
        zeph->comChange_Click(c.button);
        // Exactly one message per case, although the loop runs twice: ConnectRealCard built a new
        // editor with a new box.
        ASSERT_EQ(Box().shown.size(), 1u);
        EXPECT_TRUE(Box().shown[0].text.startsWith(c.refusal)) << Box().shown[0].text.toStdString();
        for (const auto& [index, secret] : c.boxes) {
            EXPECT_EQ(box(index)->Length(), 0) << index;
        }
        zeph->DisconnectFromReader();
    }
    // The editor goes before the search, so that the result also covers what its destruction
    // leaves behind.
    zeph.reset();
    ExpectNoneInMemory({&transportKey, &unblockKey, &currentUnblock, &newUnblock});
}

} // namespace
