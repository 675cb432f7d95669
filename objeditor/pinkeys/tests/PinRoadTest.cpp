// The PIN road and the PIN dialogs: the dialogs on the card-object fake
// (which raises any number), VerifyPersKey's commands on simulated cards.
#include "../../shell/tests/MsgBoxDouble.h"

#include "vrlZeph/PinCards.h"
#include "vrlZeph/PinLimits.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmChangeUserPIN.h"
#include "vrlZeph/frmEnterPIN.h"
#include "vrlZeph/frmPINPolicy.h"
#include "vrlZeph/frmUnblockUserPIN.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qtapp/testing/MemorySearch.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using cardobjects::testing::FakeCard;
using vrlZeph::Zeph;

// The cast through 32 bits makes the code negative, -2146434965, even where long has 64 bits.
// Without it the constant would be 2148532331 there and would not equal a code held as a signed
// 32-bit number.
constexpr long kWrongChv = static_cast<std::int32_t>(0x8010006BU);
constexpr long kInvalidChv = static_cast<std::int32_t>(0x8010002AU);

// One MessageLog event, copied, because the signal passes references that need not outlive the
// call.
struct Logged {
    QString title, message, action;
    bool error;
};

// Gives each test a Zeph connected to a FakeCard of type 3, with message boxes and the error trap
// replaced by recorders. Tests script the card through its raises, raiseTexts and policyLines and
// read the outcome from logged, trapped and the card's own records. The derived fixtures swap in a
// card object that talks to a simulated card.
class PinRoadTest : public ::testing::Test {
protected:
    PinRoadTest()
    {
        vrlZeph::ZeroRecordValues();
        previousSystem = IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
        // Boxes asked of this factory are MsgBoxDouble objects. BoxOf and Box cast to that type
        // without a check and rely on this line.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        QObject::connect(zeph.get(), &Zeph::MessageLog, [this](QString& t, QString& m, QString& a, bool& e) {
            logged.push_back({t, m, a, e});
        });
        previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        // This card is made directly and handed over, whatever Zeph got from the factory while it
        // was constructed. The test keeps a second pointer to it for scripting errors.
        card = std::make_shared<FakeCard>();
        card->readers << "R";
        EXPECT_TRUE(card->Connect("R"));
        card->iop->cardType = 3;
        zeph->m_cciCard = card;
        zeph->m_bConnected = true;
        vrlZeph::g_iMaxUserPINLen = 8;
        vrlZeph::g_iMaxUnblockPINLen = 8;
    }
    // The hook captures this fixture, so it is replaced here while the fixture still exists. Zeph
    // is a member and is destroyed only after this body has run.
    ~PinRoadTest() override
    {
        vrlZeph::SetMsgBoxFactory({});
        errortrap::SetDialogHook(previousHook);
        IOPLib::SetSystemFactory(previousSystem);
        RUDEdi::SetCardFactory(previousCard);
        ax::Screen::SetMousePointer(ax::vbDefault);
        vrlZeph::g_iMaxUserPINLen = 0;
        vrlZeph::g_iMaxUnblockPINLen = 0;
    }

    // Runs the dialog modally; act works on it once it is up (and must end it).
    template <class Dialog>
    void RunModal(const std::function<void(Dialog&)>& act)
    {
        QPointer<Dialog> dialog = new Dialog(*zeph);
        dialog->Init(*zeph);
        // The timer waits for ShowModal's event loop and is dropped if the dialog is destroyed
        // first. Taking act by reference is sound because ShowModal does not return before the
        // dialog ends.
        QTimer::singleShot(0, dialog, [&] { act(*dialog); });
        dialog->ShowModal();
        delete dialog.data();
    }

    // A dialog's own message box answers from the queue.
    static MsgBoxDouble& BoxOf(vrlZeph::PinChangeDialog& d) { return static_cast<MsgBoxDouble&>(*d.ksmMsgBox); }

    // Fills the boxes in order: the old or the unblock PIN, the new PIN, and its confirmation.
    static void Type(vrlZeph::PinChangeDialog& d, const QString& a, const QString& b, const QString& c)
    {
        d.txtChange[0]->setText(a);
        d.txtChange[1]->setText(b);
        d.txtChange[2]->setText(c);
    }

    // Members are initialised before the constructor body, so the application exists by the time
    // Zeph is made there.
    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    std::shared_ptr<FakeCard> card;
    std::vector<Logged> logged;
    std::vector<long> trapped;
    errortrap::DialogHook previousHook;
    IOPLib::SystemFactory previousSystem;
    RUDEdi::CardFactory previousCard;
};

TEST_F(PinRoadTest, CardObjectTexts)
{
    using vrlZeph::pincards::HexNumber;
    // Numbers come out in hex without leading zeros, and a negative one as its 32-bit pattern, so
    // -1 gives eight Fs.
    EXPECT_EQ(HexNumber(0), "0");
    EXPECT_EQ(HexNumber(0x6982), "6982");
    EXPECT_EQ(HexNumber(-1), "FFFFFFFF");
    // The tries come from the last hex digit of the status: 63C2 means 2 left.
    EXPECT_EQ(vrlZeph::pincards::StatusText(IOPLib::Status(false, 0x63C2, "Wrong PIN")), "Wrong PIN. 2 tries left. (0x63C2)");
    EXPECT_TRUE(vrlZeph::pincards::IsExactTrue(QVariant(true)));
    // QVariant(1) and QVariant("True") would both convert to true, yet they are refused: only a
    // variant that holds the boolean true counts.
    for (const QVariant& notTrue : {QVariant(), QVariant(1), QVariant("True"), QVariant(false)}) {
        EXPECT_FALSE(vrlZeph::pincards::IsExactTrue(notTrue)) << notTrue.toString().toStdString();
    }
}

// The message tables, as MessageLog events: text, log title, logged as error
// (the answer column names the button the box gives).
struct MessageCase {
    const char* name;
    // Picks the dialog: unblock when true, change when false.
    bool unblock;
    QString first, second, third;
    // Buttons the box double gives back, in the order the boxes come up.
    std::vector<int> answers;
    // Prepares the fake before the dialog opens; an empty function leaves the card as it is.
    std::function<void(FakeCard&)> setUp;
    std::vector<Logged> logged;
    // True when the action button itself ended the dialog, false when the test had to press
    // Cancel.
    bool closed;
    // What m_strUserPIN must hold at the end. It starts as "1234" and takes the new PIN only in
    // the two cases that succeed.
    QString pinAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class PinDialogMessages : public PinRoadTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(PinDialogMessages, FollowTheTable)
{
    const MessageCase& c = GetParam();
    if (c.setUp)
        c.setUp(*card);
    zeph->m_strUserPIN = "1234";
    // Starts as true and is cleared only if the dialog is still visible after the action button.
    bool closed = true;
    std::vector<MsgBoxDouble::Shown> shown;
    // Takes the base class of both dialogs, so the same steps serve either RunModal call below.
    auto act = [&](vrlZeph::PinChangeDialog& d) {
        for (int answer : c.answers)
            BoxOf(d).answers.push_back({answer, 0});
        Type(d, c.first, c.second, c.third);
        d.cmdChange[0]->click();
        shown = BoxOf(d).shown;
        // A dialog that stays must be ended here, or ShowModal would not return.
        if (d.isVisible()) {
            closed = false;
            EXPECT_EQ(d.txtChange[1]->Text(), c.second) << "the entries stay";
            d.cmdChange[1]->click();
        }
    };
    // Taken before the dialog runs, so the check below asks for balanced transactions and not for
    // a fixed number.
    const std::int16_t depth = zeph->m_iTransCount;
    if (c.unblock)
        RunModal<vrlZeph::frmUnblockUserPIN>(act);
    else
        RunModal<vrlZeph::frmChangeUserPIN>(act);
    // The sizes must match before the loop indexes the expected list with the same i.
    ASSERT_EQ(logged.size(), c.logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].message, c.logged[i].message);
        EXPECT_EQ(logged[i].title, c.logged[i].title);
        EXPECT_EQ(logged[i].error, c.logged[i].error);
    }
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(zeph->m_strUserPIN, c.pinAfter);
    // The transactions are checked on both sides: zeph's count is back where it began, and the
    // fake card has none open.
    EXPECT_EQ(zeph->m_iTransCount, depth);
    EXPECT_EQ(card->iop->transactionDepth, 0);
    EXPECT_TRUE(trapped.empty());
}

const char* const kDiffer = "The new and confirm boxes are not the same.  Please try again.";
const char* const kSameUnblock = "The unblock PIN and new PIN are the same.  Are you sure you want to continue?";
const char* const kSameOld = "The old PIN and new PINs are the same.  Are you sure you want to continue?";
const char* const kU = "Zeph -Unblock PIN";
const char* const kC = "Zeph -Change PIN";

// The comparisons run in a fixed order. In unblock_differs_and_same_only_m1 the unblock PIN 5678
// equals the new one, but the confirmation is 5679, and only the difference is reported. The
// comparison minds case, as abcd against ABCD shows. When all three are equal the user is asked:
// No leaves the dialog open, Yes goes on to the card.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinDialogMessages,
    ::testing::Values(
        MessageCase{"unblock_case_differs", true, "87654321", "abcd", "ABCD", {1}, {}, {{kU, kDiffer, "OK", true}},
                    false, "1234"},
        MessageCase{"unblock_differs_and_same_only_m1", true, "5678", "5678", "5679", {1}, {},
                    {{kU, kDiffer, "OK", true}}, false, "1234"},
        MessageCase{"unblock_same_no", true, "5678", "5678", "5678", {ax::vbNo}, {},
                    {{kU, kSameUnblock, "No", false}}, false, "1234"},
        // A refusal shows the card's last error: a wrong unblock PIN leaves 4 of its 5 tries.
        MessageCase{"unblock_same_yes_refused", true, "5678", "5678", "5678", {ax::vbYes, 1}, {},
                    {{kU, kSameUnblock, "Yes", false},
                     {kU, "Could not change PIN: The PIN verification failed. 4 tries left. (0x)63C4", "OK", true}},
                    false, "1234"},
        MessageCase{"unblock_done", true, "87654321", "2468", "2468", {1}, {},
                    {{kU, "PIN successfully unblocked.", "OK", true}}, true, "2468"},
        MessageCase{"unblock_wrong_chv_without_description", true, "87654321", "2468", "2468", {1},
                    [](FakeCard& c) {
                        // The call raises the number with an empty text, so the message must end
                        // after "PIN", without a dangling " - ".
                        c.raises["UnblockPin"] = kWrongChv;
                        c.raiseTexts["UnblockPin"] = "";
                    },
                    {{kU, "Error: Could not unblock PIN", "OK", true}}, false, "1234"},
        // pcsc-lite has no text of its own for the three PIN codes: no " - ".
        MessageCase{"unblock_invalid_chv_pcsc_text", true, "87654321", "2468", "2468", {1},
                    [](FakeCard& c) { c.raises["UnblockPin"] = kInvalidChv; },
                    {{kU, "Error: Could not unblock PIN", "OK", true}}, false, "1234"},
        MessageCase{"unblock_wrong_chv_described", true, "87654321", "2468", "2468", {1},
                    [](FakeCard& c) {
                        // The same number with a text: the text follows the message after " - ".
                        c.raises["UnblockPin"] = kWrongChv;
                        c.raiseTexts["UnblockPin"] = "Wrong PIN.";
                    },
                    {{kU, "Error: Could not unblock PIN - Wrong PIN.", "OK", true}}, false, "1234"},
        MessageCase{"change_differs", false, "1234", "5678", "5670", {1}, {}, {{"Zeph -", kDiffer, "OK", true}},
                    false, "1234"},
        MessageCase{"change_same_no", false, "1234", "1234", "1234", {ax::vbNo}, {},
                    {{"Zeph -", kSameOld, "No", false}}, false, "1234"},
        MessageCase{"change_refused", false, "9999", "5678", "5678", {1}, {},
                    {{kC, "Error: Could not change PIN: The PIN verification failed. 2 tries left. (0x63C2)", "OK", true}},
                    false, "1234"},
        MessageCase{"change_done", false, "1234", "5678", "5678", {1}, {},
                    {{kC, "PIN successfully changed.", "OK", false}}, true, "5678"},
        MessageCase{"change_wrong_chv", false, "1234", "5678", "5678", {1},
                    [](FakeCard& c) {
                        // The change dialog treats this error as the unblock dialog does, under
                        // its own title and wording.
                        c.raises["ChangePin"] = kWrongChv;
                        c.raiseTexts["ChangePin"] = "Wrong PIN.";
                    },
                    {{kC, "Error: Could not change PIN - Wrong PIN.", "OK", true}}, false, "1234"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinRoadTest, AnotherErrorGoesToTheTrapAndTheTransactionStillEnds)
{
    // 5 is neither of the PIN codes above, so the dialog shows no message of its own for it and
    // the number reaches the trap.
    card->raises["UnblockPin"] = 5;
    RunModal<vrlZeph::frmUnblockUserPIN>([&](vrlZeph::frmUnblockUserPIN& d) {
        Type(d, "87654321", "2468", "2468");
        d.cmdChange[0]->click();
        // The trapped error leaves the dialog up, so Cancel has to end it.
        d.cmdChange[1]->click();
    });
    EXPECT_EQ(trapped, std::vector<long>{5});
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(card->iop->transactionDepth, 0);
}

TEST_F(PinRoadTest, TheLayoutFollowsTheCardType)
{
    // The expected sizes for one card type; policy says whether the third button shows. Types 3
    // and 4 have it and are taller, 1 and 2 do without.
    struct Row {
        std::int32_t type;
        bool policy;
        int unblockHeight, changeHeight, frame;
    };
    for (const Row& row : {Row{1, false, 2190, 2295, 1815}, Row{2, false, 2190, 2295, 1815},
                           Row{3, true, 2655, 2730, 2235}, Row{4, true, 2655, 2730, 2235}}) {
        // Set before the dialogs are made and initialised, because they take their layout from the
        // card's type.
        card->iop->cardType = row.type;
        vrlZeph::frmUnblockUserPIN unblock(*zeph);
        vrlZeph::frmChangeUserPIN change(*zeph);
        unblock.Init(*zeph);
        change.Init(*zeph);
        // Each size may be off by 15 either way, so 2190 accepts 2175 to 2205.
        EXPECT_NEAR(unblock.Height(), row.unblockHeight, 15) << row.type;
        EXPECT_NEAR(change.Height(), row.changeHeight, 15) << row.type;
        EXPECT_NEAR(unblock.fraPINS->Height(), row.frame, 15);
        EXPECT_EQ(unblock.cmdChange[2]->Visible(), row.policy);
        EXPECT_EQ(change.cmdChange[2]->Visible(), row.policy);
        // No button lies over a box, not even in part.
        for (vrlZeph::PinChangeDialog* d : {static_cast<vrlZeph::PinChangeDialog*>(&unblock),
                                            static_cast<vrlZeph::PinChangeDialog*>(&change)})
            for (const ax::TextBox* box : d->txtChange)
                for (const ax::CommandButton* button : d->cmdChange)
                    EXPECT_FALSE(box->geometry().intersects(button->geometry()))
                        << box->objectName().toStdString() << " under " << button->Caption().toStdString();
    }
}

TEST_F(PinRoadTest, TheUnblockBoxesTakeTheirLengthsAndTheButtonFollowsThem)
{
    // The two limits differ, so a box that took the wrong one would show: box 0 takes the unblock
    // limit, boxes 1 and 2 the user PIN's.
    vrlZeph::g_iMaxUnblockPINLen = 10;
    vrlZeph::g_iMaxUserPINLen = 6;
    vrlZeph::frmUnblockUserPIN d(*zeph);
    d.Init(*zeph);
    EXPECT_EQ(d.txtChange[0]->MaxLength(), 10);
    EXPECT_EQ(d.txtChange[1]->MaxLength(), 6);
    EXPECT_EQ(d.txtChange[2]->MaxLength(), 6);
    EXPECT_EQ(d.lblLabels[30]->ToolTipText(), "New user PIN");
    d.txtChange[0]->SetText("8765");
    // The box shows one star per character, never the text.
    EXPECT_EQ(d.txtChange[0]->displayText(), "****");
    EXPECT_FALSE(d.cmdChange[0]->isEnabled());
    // The action button needs text in all three boxes and nothing more: "2" and "3" differ, yet it
    // is enabled. The comparison comes with the click.
    d.txtChange[0]->setText("1");
    d.txtChange[1]->setText("2");
    EXPECT_FALSE(d.cmdChange[0]->isEnabled());
    d.txtChange[2]->setText("3");
    EXPECT_TRUE(d.cmdChange[0]->isEnabled());
}

TEST_F(PinRoadTest, ThePolicyButtonShowsTheLinesEachEndedByCrLf)
{
    card->hasPolicy = true;
    // Index 0 is the policy the dialog shows and the one PolicyText is asked for below.
    card->policyLines[0] = {"At least 4 characters", "At most 8 characters", "Digits only"};
    QString shownText;
    RunModal<vrlZeph::frmUnblockUserPIN>([&](vrlZeph::frmUnblockUserPIN& d) {
        // Set before the click, because the policy dialog opens modally inside it. The timer fires
        // in that inner event loop, reads the text and presses the button that lets the click
        // return.
        QTimer::singleShot(0, [&] {
            auto* policy = qobject_cast<vrlZeph::frmPINPolicy*>(QApplication::activeModalWidget());
            ASSERT_NE(policy, nullptr);
            shownText = policy->txtDescription->toPlainText();
            policy->cmdMain->click();
        });
        d.cmdChange[2]->click();
        EXPECT_TRUE(d.isVisible());
        d.cmdChange[1]->click();
    });
    // The text box reports line ends as a single \n, while PolicyText returns the \r\n that ends
    // every line, the last one included. With no lines the result is empty.
    EXPECT_EQ(shownText, "At least 4 characters\nAt most 8 characters\nDigits only\n");
    EXPECT_EQ(vrlZeph::pincards::PolicyText(card, 0), "At least 4 characters\r\nAt most 8 characters\r\nDigits only\r\n");
    card->policyLines[0].clear();
    EXPECT_EQ(vrlZeph::pincards::PolicyText(card, 0), "");
}

TEST_F(PinRoadTest, APinErrorWhileThePolicyIsReadShowsM5AndEndsNoTransaction)
{
    card->hasPolicy = true;
    // The error comes while the policy text is read, not while the PIN is unblocked.
    card->raises["Description"] = kWrongChv;
    card->raiseTexts["Description"] = "";
    bool open = false;
    RunModal<vrlZeph::frmUnblockUserPIN>([&](vrlZeph::frmUnblockUserPIN& d) {
        BoxOf(d).answers.push_back({1, 0});
        // A transaction is opened by hand so that there is one to lose. If the error path ended a
        // transaction it had not begun, the count would be 0 instead of 1. EndTransaction below
        // then balances this call.
        zeph->BeginTransaction();
        d.cmdChange[2]->click();
        open = d.isVisible();
        EXPECT_EQ(zeph->m_iTransCount, 1);
        zeph->EndTransaction();
        d.cmdChange[1]->click();
    });
    EXPECT_TRUE(open);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Error: Could not unblock PIN");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(PinRoadTest, CancelTouchesNeitherTheCardNorThePinAndEscapeOrCloseDoNothing)
{
    zeph->m_strUserPIN = "1234";
    // Drops the calls recorded so far, so the check below sees only those made from here on.
    card->calls.clear();
    RunModal<vrlZeph::frmUnblockUserPIN>([&](vrlZeph::frmUnblockUserPIN& d) {
        Type(d, "87654321", "2468", "2468");
        // Neither Escape nor close() may end this dialog, so Cancel is the way out. The entry
        // dialog in the next test differs: both of them end it there.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        EXPECT_TRUE(d.isVisible());
        d.cmdChange[1]->click();
    });
    EXPECT_FALSE(card->calls.contains("UnblockPin"));
    EXPECT_EQ(zeph->m_strUserPIN, "1234");
    EXPECT_TRUE(logged.empty());
}

TEST_F(PinRoadTest, TheEntryDialog)
{
    struct Row {
        const char* name;
        // The limit for the box; 0 stands for none, so all 15 digits of that row are kept.
        std::int16_t limit;
        QString typed;
        std::function<void(vrlZeph::frmEnterPIN&)> end;
        QString result;
    };
    auto ok = [](vrlZeph::frmEnterPIN& d) { d.comOK[0]->click(); };
    auto cancel = [](vrlZeph::frmEnterPIN& d) { d.comOK[1]->click(); };
    auto close = [](vrlZeph::frmEnterPIN& d) { d.close(); };
    auto escape = [](vrlZeph::frmEnterPIN& d) { QTest::keyClick(&d, Qt::Key_Escape); };
    // OK hands the text on as typed, blanks included. Cancel, the close box and Escape all give an
    // empty string, which callers read as a cancel.
    const Row rows[] = {
        {"ok_keeps_blanks", 8, " 12 ", ok, " 12 "},
        {"cancel_empties", 8, "1234", cancel, ""},
        {"close_box_empties", 8, "1234", close, ""},
        {"escape_cancels", 8, "1234", escape, ""},
        {"no_card_no_limit", 0, "123456789012345", ok, "123456789012345"},
        {"limit_cuts", 4, "123456", ok, "1234"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The global must be set before the dialog is made, as this dialog is shown without an
        // Init call.
        vrlZeph::g_iMaxUserPINLen = row.limit;
        // A value no row expects, so a result that was never read would fail.
        QString result = "unset";
        QPointer<vrlZeph::frmEnterPIN> d = new vrlZeph::frmEnterPIN(*zeph);
        QTimer::singleShot(0, d, [&] {
            EXPECT_FALSE(d->comOK[0]->isEnabled());
            // OK is disabled while the box is empty, so Enter must not end the dialog.
            QTest::keyClick(d, Qt::Key_Return);
            EXPECT_TRUE(d->isVisible()) << "Enter waits for a PIN";
            // Sent as key presses, so the box's length limit applies as it does to a user:
            // "123456" with limit 4 leaves "1234".
            QTest::keyClicks(d->txtPIN, row.typed);
            EXPECT_TRUE(d->comOK[0]->isEnabled());
            row.end(*d);
        });
        d->ShowModal();
        // The PIN is read after the dialog has closed but before it is deleted, since the dialog
        // holds it.
        result = qtapp::TextOf(d->strPIN());
        delete d.data();
        EXPECT_EQ(result, row.result);
    }
}

// VerifyPersKey's commands on the simulated file cards.
class PersKeyTrace : public PinRoadTest {
protected:
    // Puts a card object connected to a simulated card in place of the fake. The trace starts
    // after connecting, so it holds only the commands sent from then on.
    void Connect(const char* model)
    {
        m_image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true));
        RUDEdi::CardPtr real = RUDEdi::CreateRealCard();
        ASSERT_TRUE(real->Connect(iop::testing::kReader));
        zeph->m_cciCard = real;
        cardsim::StartTrace(m_image);
    }
    // Each command as upper-case hex without blanks, in the order sent, so a test can compare it
    // with one plain string.
    QStringList Trace() const
    {
        QStringList lines;
        for (const std::string& line : cardsim::ReadTrace(m_image))
            lines << QString::fromStdString(line).remove(' ').toUpper();
        return lines;
    }
    std::filesystem::path m_image;
};

TEST_F(PersKeyTrace, AFourCharacterPinGoesAsChvOnePaddedWithFf)
{
    Connect("fs-16k");
    zeph->txtPersoFile[1]->setText("1234");
    // Cleared first, so the flag can only be true because of the call.
    zeph->m_bPINVerified = false;
    EXPECT_TRUE(zeph->VerifyPersKey(true));
    EXPECT_TRUE(zeph->m_bPINVerified);
    // The two literals join into one: header 00 20 00 01 08, the codes 31 32 33 34, then four FF
    // to fill the 8 bytes.
    EXPECT_TRUE(Trace().contains("00200001083132333" "4FFFFFFFF"));
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

// The key's length goes out as typed, with no padding: "0102" in hex gives two bytes and length
// 02, which the card refuses. "ABCDEFGH" read as ASCII gives 41 to 48, the right length but the
// wrong key.
TEST_F(PersKeyTrace, TheTransportKeyGoesAsKey255InTheBytesTyped)
{
    Connect("fs-16k");
    struct Row {
        bool ascii;
        QString text;
        const char* command;
        bool accepted;
    };
    for (const Row& row : {Row{false, "0102", "80200000020102", false},
                           Row{false, "0102030405060708", "80200000080102030405060708", true},
                           Row{true, "ABCDEFGH", "80200000084142434445464748", false}}) {
        zeph->optAsciiHex[row.ascii ? 0 : 1]->SetValue(true);
        // Eight bytes take 8 characters in ASCII but 16 digits in hex. The limit is set before the
        // text because a text box cuts what exceeds it.
        zeph->txtTransportKey[0]->SetMaxLength(row.ascii ? 8 : 16);
        zeph->txtTransportKey[0]->setText(row.text);
        const bool pinFlag = zeph->m_bPINVerified;
        EXPECT_EQ(zeph->VerifyPersKey(false), row.accepted) << row.command;
        // The trace keeps growing from row to row; looking a command up in it still works because
        // the three commands differ.
        EXPECT_TRUE(Trace().contains(row.command)) << row.command;
        // A transport key, accepted or refused, must leave the flag for the PIN as it was.
        EXPECT_EQ(zeph->m_bPINVerified, pinFlag);
        EXPECT_EQ(zeph->m_iTransCount, 0);
    }
}

TEST_F(PersKeyTrace, NothingIsSentInUserStyle)
{
    Connect("fs-16k");
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    zeph->txtPersoFile[1]->setText("1234");
    EXPECT_FALSE(zeph->VerifyPersKey(true));
    EXPECT_FALSE(zeph->VerifyPersKey(false));
    // 7 is only a marker: in this style GetBinaryTransportKey must leave the caller's vector
    // untouched rather than empty it.
    std::vector<std::uint8_t> key{7};
    zeph->GetBinaryTransportKey(*zeph->txtTransportKey[0], *zeph->optAsciiHex[0], key);
    EXPECT_EQ(key, std::vector<std::uint8_t>{7});
    EXPECT_TRUE(Trace().isEmpty());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(PinRoadTest, TheTransportKeyBoxesTakeHexOrCodePageCharacters)
{
    struct Row {
        bool ascii;
        int key;
        int result;
    };
    for (const Row& row : {Row{false, 'a', 'A'}, Row{false, 'f', 'F'}, Row{false, 'g', 0}, Row{false, '7', '7'},
                           Row{true, 'g', 'g'}, Row{true, 0x20AC, 0x20AC}, Row{true, 0x0100, 0}, Row{false, 8, 8}}) {
        for (std::int16_t box : {0, 1}) {
            // The same pairing of options as above: 0 and 1 belong to box 0, 2 and 3 to box 1,
            // with ASCII first.
            zeph->optAsciiHex[static_cast<std::size_t>(box * 2 + (row.ascii ? 0 : 1))]->SetValue(true);
            // The handler changes the code in place, and 0 swallows the key. In hex mode 'a'
            // becomes 'A' and 'g' becomes 0, while 8, Backspace, passes. In ASCII mode 0x20AC, the
            // euro sign, is kept and 0x0100 is dropped.
            auto code = static_cast<std::int16_t>(row.key);
            zeph->txtTransportKey_KeyPress(box, code);
            EXPECT_EQ(code, row.result) << row.key << " in box " << box;
        }
    }
}

// VerifyPIN on a simulated Java card, the PIN typed into frmEnterPIN.
class VerifyPinOnCard : public PinRoadTest {
protected:
    // Runs after the base constructor, so this card replaces the fake one. No PIN is remembered
    // and the flag is cleared, so the first VerifyPIN has to ask.
    void SetUp() override
    {
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true));
        real = RUDEdi::CreateRealCard();
        ASSERT_TRUE(real->Connect(iop::testing::kReader));
        zeph->m_cciCard = real;
        zeph->m_bPINVerified = false;
        zeph->m_strUserPIN.clear();
    }
    // Each time frmEnterPIN is up, the next entry is typed and OK (or, for an empty one, the close box).
    bool Verify(QStringList pins)
    {
        // VerifyPIN blocks inside the dialog, so the entries are kept in a member where the
        // timer's function can take them one by one.
        entries = pins;
        // Looks for the dialog every 5 ms until it is up, then answers it with the next entry. It
        // names itself to set the next timer, which is why it is a member and not a local lambda.
        answer = [this] {
            auto* d = qobject_cast<vrlZeph::frmEnterPIN*>(QApplication::activeModalWidget());
            if (!d) {
                if (!entries.isEmpty())
                    QTimer::singleShot(5, &guard, answer);
                return;
            }
            ++dialogs;
            const QString pin = entries.takeFirst();
            if (pin.isEmpty()) {
                d->close();
            } else {
                QTest::keyClicks(d->txtPIN, pin);
                QTest::keyClick(d, Qt::Key_Return);
            }
            // Set again after the dialog is answered, for the dialog that follows a refusal. With
            // no entries left the chain stops.
            if (!entries.isEmpty())
                QTimer::singleShot(5, &guard, answer);
        };
        QTimer::singleShot(5, &guard, answer);
        const bool verified = zeph->VerifyPIN();
        // Unused entries are dropped, so a timer still pending finds no dialog and nothing to
        // type, and does not set itself again.
        entries.clear();
        return verified;
    }
    MsgBoxDouble& Box() const { return static_cast<MsgBoxDouble&>(*zeph->ksmMsgBox); }
    RUDEdi::CardPtr real;
    int dialogs = 0;
    QStringList entries;
    std::function<void()> answer;
    QObject guard; // last: its timers go first
};

TEST_F(VerifyPinOnCard, NoCardNoDialog)
{
    zeph->m_bConnected = false;
    // An entry is offered all the same, so a dialog opened by mistake would be answered and
    // counted instead of hanging the test.
    EXPECT_FALSE(Verify({"1234"}));
    EXPECT_EQ(dialogs, 0);
}

TEST_F(VerifyPinOnCard, AnEmptyEntryIsACancel)
{
    EXPECT_FALSE(Verify({""}));
    // The flag tells a cancel from a refusal, as both return false. A cancel brings no message box
    // either.
    EXPECT_TRUE(zeph->m_bPINCancelled);
    EXPECT_TRUE(Box().shown.empty());
}

TEST_F(VerifyPinOnCard, ARefusalAsksAgainOnYesAndEndsOnNo)
{
    // Assigning replaces the whole queue, so answers left from earlier do not count.
    Box().answers = {{ax::vbNo, 0}};
    EXPECT_FALSE(Verify({"9999"}));
    EXPECT_FALSE(zeph->m_bPINVerified);
    // Saying No to another try after a refusal does not count as a cancel.
    EXPECT_FALSE(zeph->m_bPINCancelled);
    ASSERT_EQ(Box().shown.size(), 1u);
    EXPECT_EQ(Box().shown[0].text, "Verify Failed\r\n\r\nDo you want to try again?");

    Box().answers = {{ax::vbYes, 0}};
    dialogs = 0;
    // 9999 is refused, Yes opens the dialog a second time, and 1234 is accepted there.
    EXPECT_TRUE(Verify({"9999", "1234"}));
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(zeph->m_bPINVerified);
}

TEST_F(VerifyPinOnCard, OnceVerifiedItVerifiesSilentlyUntilThePinChangesBehindIt)
{
    ASSERT_TRUE(Verify({"1234"}));
    dialogs = 0;
    // Called directly, without a timer to answer: the PIN from the first round must be enough.
    EXPECT_TRUE(zeph->VerifyPIN());
    EXPECT_EQ(dialogs, 0);

    // Another program changes the PIN.
    RUDEdi::CardPtr other = RUDEdi::CreateRealCard();
    ASSERT_TRUE(other->Connect(iop::testing::kReader));
    ASSERT_TRUE(other->ChangePin("1234", "5678"));
    // The remembered PIN is now wrong. The call fails without asking and clears the flag, and only
    // the next call opens the dialog again.
    EXPECT_FALSE(zeph->VerifyPIN());
    EXPECT_FALSE(zeph->m_bPINVerified);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(Verify({"5678"}));
    EXPECT_EQ(dialogs, 1);
}

// Refused by the card, so that only the dialogs and what they hand on could
// keep them: the wrong PIN typed into "Enter PIN", a wrong unblock PIN and
// its new PIN typed into "Unblock User PIN".
TEST_F(VerifyPinOnCard, NoTypedPinIsLeftInMemoryAfterTheDialogsClose)
{
    const qtapp::testing::ShiftedSecret wrongPin("84:26579"), wrongUnblock("6:82:564"), newPin("37159:48");
    Box().answers = {{ax::vbNo, 0}};
    // Set before VerifyPIN, which blocks until its dialog has been answered. The secrets are typed
    // through TypeInto, not through the entry list, so the fixture keeps no copy.
    QTimer::singleShot(5, &guard, [&] {
        auto* d = qobject_cast<vrlZeph::frmEnterPIN*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        wrongPin.TypeInto(d->txtPIN);
        d->comOK[0]->click();
    });
    EXPECT_FALSE(zeph->VerifyPIN());
    ASSERT_EQ(Box().shown.size(), 1u);

    RunModal<vrlZeph::frmUnblockUserPIN>([&](vrlZeph::frmUnblockUserPIN& d) {
        BoxOf(d).answers.push_back({ax::vbOK, 0});
        wrongUnblock.TypeInto(d.txtChange[0]);
        newPin.TypeInto(d.txtChange[1]);
        newPin.TypeInto(d.txtChange[2]);
        d.cmdChange[0]->click();
        EXPECT_EQ(BoxOf(d).shown.size(), 1u) << "the refusal";
        // The refusal leaves the dialog open with its three entries, and Cancel closes it.
        d.cmdChange[1]->click();
    });
    // Both PINs were refused, so Zeph has no reason to keep one.
    EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
    // Objects released with deleteLater still exist until this event is delivered. They must be
    // gone before the search, or their text could still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    for (const auto* secret : {&wrongPin, &wrongUnblock, &newPin})
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{});
}

TEST_F(PinRoadTest, TheDialogsOffscreen)
{
    // Type 4 gives the unblock dialog its tall layout. The type becomes 1 before the change
    // dialog's Init, so one run covers both layouts.
    card->iop->cardType = 4;
    // With the variable unset the folder is empty and no picture is written; the layout checks run
    // either way.
    const QString folder = QString::fromLocal8Bit(qgetenv("VRL_GRAB_DIR"));
    vrlZeph::frmEnterPIN enter(*zeph);
    vrlZeph::frmUnblockUserPIN unblock(*zeph);
    unblock.Init(*zeph);
    vrlZeph::frmChangeUserPIN change(*zeph);
    card->iop->cardType = 1;
    change.Init(*zeph);
    vrlZeph::frmPINPolicy policy(*zeph);
    policy.Init("At least 4 characters\r\nDigits only\r\n");
    // Every box shows a PIN of eight characters in full.
    for (ax::TextBox* box : unblock.txtChange)
        box->SetText("12345678");
    for (ax::TextBox* box : change.txtChange)
        box->SetText("12345678");
    // The list names its element type because the four dialogs have different classes and a plain
    // braced list could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{&enter, &unblock, &change, &policy}) {
        w->show();
        EXPECT_EQ(qttesting::LayoutFaults(*w), std::vector<std::string>());
        const QPixmap picture = w->grab();
        EXPECT_FALSE(picture.isNull());
        if (!folder.isEmpty())
            picture.save(folder + "/" + w->objectName() + ".png");
        w->hide();
    }
}

} // namespace
