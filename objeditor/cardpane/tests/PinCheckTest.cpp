// The PIN check on connect: card PIN states, the answers of the questions
// and dialogs, the message-kind presets, the style and the switches.
#include "CardStateFixture.h"

namespace {

using vrlZeph::AdminStyle;
using vrlZeph::UserStyle;

// The texts are compared character by character with what the message boxes showed, so the double
// space in the unblock question and the \r\n pairs count.
constexpr const char* kChangeQuestion = "The Initial PIN is set. Do you want to change the PIN?";
constexpr const char* kInitialNotice = "Initial PIN is set -- disconnecting from card";
constexpr const char* kUnblockQuestion = "Unable to verify PIN.  Would you like to attempt an unblock?";
constexpr const char* kCouldNotVerify = "Could not verify PIN -- disconnecting from card";
constexpr const char* kRetry = "Verify Failed\r\n\r\nDo you want to try again?";
constexpr const char* kChanged = "PIN successfully changed.";
constexpr const char* kUnblocked = "PIN successfully unblocked.";

// The card's PIN state before connecting. Readable has the PIN already verified on the card;
// Initial reports pinStatus 1, the others 2; Blocked has 0 tries left, the others 3.
enum Pins { Readable, Normal, Initial, Blocked };

// The cases fill this by position, so a field added or moved in the middle shifts the values of
// each case below. The first fields arrange the card, the editor and the person's answers; those
// from shown on are compared after the connection attempt.
struct PinCase {
    const char* name;
    bool fileSystem;
    Pins pins;
    // In the cases, AdminStyle is offered the PIN change and the unblock even with the switches
    // below off, while UserStyle needs the matching switch on.
    std::int32_t style;
    bool changePIN, unblockPIN;
    // What happens on an initial PIN: 0 asks whether to change it, 1 disconnects without asking, 2
    // opens the change dialog without asking.
    std::int16_t initialPinPreset;
    std::vector<int> answers;                 // the message boxes' answers, in order
    std::vector<DialogScript::Action> dialogs; // the dialogs' answers, in order
    // Expected:
    QStringList shown;
    // Class names of the dialogs opened, in order. Message boxes are not among them; their texts
    // are in shown.
    QStringList seen;
    bool connected, verified;
    int triesLeft;
    QString cardPin;
};

// gtest finds this by argument-dependent lookup and prints the case's name with a failure. The
// suite has no name generator, so the test names themselves carry just an index.
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the existing fixture through the interface, so the same class serves
// TEST_P and the TEST_F tests below. GetParam must not be called in the latter, which have no
// parameter.
class PinCheckTest : public CardStateTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinCheckTest, EndsVerifiedOrDisconnected)
{
    const PinCase& c = GetParam();
    // Type 1 stands for the file-system card and 3 for the Java card. The difference matters: with
    // the PIN readable, the first connects without a dialog, the second still asks.
    iop.cardType = c.fileSystem ? 1 : 3;
    SetPinVerifiedOnCard(c.pins == Readable);
    card.pinStatus = c.pins == Initial ? 1 : 2;
    card.triesLeft = c.pins == Blocked ? 0 : 3;
    for (int answer : c.answers)
        MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(answer));
    for (const auto& action : c.dialogs)
        dialogs.actions.push_back(action);
    MakeEditor(c.style);
    zeph->SetChangePIN(c.changePIN);
    zeph->SetUnblockPIN(c.unblockPIN);
    zeph->SetMsgInitialPINSet(c.initialPinPreset);
    // Cleared after the editor is made and its switches are set, so the checks below see what the
    // connection alone showed and raised.
    MsgBoxDouble::allShown.clear();
    events.clear();
    zeph->ConnectToReader("Test Reader");

    EXPECT_EQ(ShownTexts(), c.shown);
    EXPECT_EQ(dialogs.seen, c.seen);
    EXPECT_EQ(zeph->m_bConnected, c.connected);
    EXPECT_EQ(zeph->m_bPINVerified, c.verified);
    // The card state follows the outcome: 2 when connected, 0 when the check ended in a
    // disconnect.
    EXPECT_EQ(zeph->m_CardState, c.connected ? 2 : 0);
    EXPECT_EQ(card.triesLeft, c.triesLeft);
    EXPECT_EQ(card.userPin, c.cardPin);
    // Transactions must balance on both sides, in the fake card layer and in the editor's own
    // count, on success and on refusal alike.
    EXPECT_EQ(iop.transactionDepth, 0);
    EXPECT_EQ(zeph->m_iTransCount, 0);
    // Whatever the outcome, the connect button has to be enabled again as the last event, or the
    // person could not try once more.
    EXPECT_EQ(events.last(), "ButtonConnect True");
    // A refused connection must keep no typed PIN and must give the mouse pointer back.
    if (!c.connected) {
        EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    }
    EXPECT_TRUE(zeph->m_forms.empty());
}

using D = DialogScript;
constexpr int Yes = ax::vbYes, No = ax::vbNo;

// Tries show the path taken. In wrong_then_right, 9999 takes the count from 3 to 2, Yes reopens
// the entry, and 1234 is accepted and restores 3. In unblock_declined_asks_again, 9999 and 8888
// leave 1; the unblock is offered after the first failure, and declining it leads back to the
// entry, but it is not offered after the second. A blocked card refuses even the right 1234. After
// an unblock the file-system card verifies silently, while the Java card asks for the new PIN.
INSTANTIATE_TEST_SUITE_P(
    States, PinCheckTest,
    ::testing::Values(
        PinCase{"fs_table_readable_no_dialog", true, Readable, UserStyle, false, false, 0, {}, {}, {}, {}, true,
                true, 3, "1234"},
        PinCase{"java_has_no_precheck", false, Readable, AdminStyle, false, false, 0, {}, {D::EnterPin("1234")},
                {}, {"frmEnterPIN"}, true, true, 3, "1234"},
        PinCase{"right_pin", true, Normal, AdminStyle, false, false, 0, {}, {D::EnterPin("1234")}, {},
                {"frmEnterPIN"}, true, true, 3, "1234"},
        PinCase{"wrong_then_right", true, Normal, UserStyle, false, false, 0, {Yes},
                {D::EnterPin("9999"), D::EnterPin("1234")}, {kRetry}, {"frmEnterPIN", "frmEnterPIN"}, true, true,
                3, "1234"},
        PinCase{"entry_left_empty_no_unblock_offer", true, Normal, AdminStyle, false, true, 0, {}, {D::Close()},
                {kCouldNotVerify}, {"frmEnterPIN"}, false, false, 3, "1234"},
        PinCase{"java_entry_cancelled", false, Normal, AdminStyle, false, false, 0, {}, {D::Close()},
                {kCouldNotVerify}, {"frmEnterPIN"}, false, false, 3, "1234"},
        PinCase{"wrong_user_style_unblock_off", true, Normal, UserStyle, false, false, 0, {No},
                {D::EnterPin("9999")}, {kRetry, kCouldNotVerify}, {"frmEnterPIN"}, false, false, 2, "1234"},
        PinCase{"unblock_declined_asks_again", true, Normal, AdminStyle, false, false, 0, {No, No, No},
                {D::EnterPin("9999"), D::EnterPin("8888")}, {kRetry, kUnblockQuestion, kRetry, kCouldNotVerify},
                {"frmEnterPIN", "frmEnterPIN"}, false, false, 1, "1234"},
        PinCase{"unblock_declined_then_right", false, Normal, UserStyle, false, true, 0, {No, No},
                {D::EnterPin("9999"), D::EnterPin("1234")}, {kRetry, kUnblockQuestion},
                {"frmEnterPIN", "frmEnterPIN"}, true, true, 3, "1234"},
        PinCase{"fs_blocked_unblocked_verifies_silently", true, Blocked, AdminStyle, false, false, 0, {No, Yes},
                {D::EnterPin("1234"), D::ThreePins("87654321", "4321", "4321")},
                {kRetry, kUnblockQuestion, kUnblocked}, {"frmEnterPIN", "frmUnblockUserPIN"}, true, true, 3,
                "4321"},
        PinCase{"java_blocked_unblocked_asks_again", false, Blocked, AdminStyle, false, false, 0, {No, Yes},
                {D::EnterPin("1234"), D::ThreePins("87654321", "4321", "4321"), D::EnterPin("4321")},
                {kRetry, kUnblockQuestion, kUnblocked}, {"frmEnterPIN", "frmUnblockUserPIN", "frmEnterPIN"}, true,
                true, 3, "4321"},
        PinCase{"blocked_wrong_unblock_key", true, Blocked, UserStyle, false, true, 0, {No, Yes, 0, No},
                {D::EnterPin("1234"), D::ThreePins("11111111", "4321", "4321"), D::Cancel(), D::EnterPin("1234")},
                {kRetry, kUnblockQuestion, "Could not change PIN: The PIN verification failed. 9 tries left. (0x)63C9", kRetry,
                 kCouldNotVerify},
                {"frmEnterPIN", "frmUnblockUserPIN", "frmUnblockUserPIN", "frmEnterPIN"}, false, false, 0, "1234"},
        PinCase{"initial_pin_user_style_not_allowed", true, Initial, UserStyle, false, false, 0, {}, {},
                {kInitialNotice}, {}, false, false, 3, "1234"},
        PinCase{"initial_pin_no", true, Initial, AdminStyle, false, false, 0, {No}, {}, {kChangeQuestion}, {},
                false, false, 3, "1234"},
        PinCase{"initial_pin_change_cancelled", false, Initial, UserStyle, true, false, 0, {Yes}, {D::Cancel()},
                {kChangeQuestion, kInitialNotice}, {"frmChangeUserPIN"}, false, false, 3, "1234"},
        PinCase{"initial_pin_changed_verifies_silently", true, Initial, AdminStyle, false, false, 0, {Yes},
                {D::ThreePins("1234", "5678", "5678")}, {kChangeQuestion, kChanged}, {"frmChangeUserPIN"}, true,
                true, 3, "5678"},
        PinCase{"java_initial_pin_changed", false, Initial, UserStyle, true, false, 0, {Yes},
                {D::ThreePins("1234", "5678", "5678")}, {kChangeQuestion, kChanged}, {"frmChangeUserPIN"}, true,
                true, 3, "5678"},
        PinCase{"initial_preset_2_opens_the_dialog_unasked", true, Initial, AdminStyle, false, false, 2, {},
                {D::ThreePins("1234", "5678", "5678")}, {kChanged}, {"frmChangeUserPIN"}, true, true, 3, "5678"},
        PinCase{"initial_preset_1_disconnects_unasked", false, Initial, AdminStyle, false, false, 1, {}, {}, {},
                {}, false, false, 3, "1234"}));

TEST_F(PinCheckTest, APinChangedOrUnblockedVerifiesOnAFreshConnection)
{
    // Both passes share one fixture, so the card's PIN, status and tries are set anew each time;
    // the first pass leaves the PIN at 2468.
    for (Pins pins : {Initial, Blocked}) {
        SCOPED_TRACE(pins == Initial ? "changed" : "unblocked");
        card.userPin = "1234"; // a new card's PIN, not verified
        SetPinVerifiedOnCard(false);
        card.pinStatus = pins == Initial ? 1 : 2;
        card.triesLeft = pins == Blocked ? 0 : 3;
        if (pins == Initial) {
            MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(ax::vbYes));
            dialogs.actions.push_back(D::ThreePins("1234", "2468", "2468"));
        } else {
            // No to the retry question leads to the unblock question, which Yes accepts. The
            // entry's 1234 fails here because no tries are left.
            MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(ax::vbNo));
            MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(ax::vbYes));
            dialogs.actions.push_back(D::EnterPin("1234"));
            dialogs.actions.push_back(D::ThreePins("87654321", "2468", "2468"));
        }
        ConnectIn(AdminStyle);
        ASSERT_TRUE(zeph->m_bConnected);
        // Disconnecting drops the kept PIN, so the next connection cannot verify with it and has
        // to ask.
        ASSERT_TRUE(zeph->DisconnectFromReader());
        EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
        EXPECT_EQ(card.userPin, "2468");
        card.pinStatus = 0; // the card no longer reports its initial PIN
        card.RemoveCard();  // taken out and put back: the card forgets the verified PIN

        // Reset so that the checks below cover the second connection alone: one PIN entry and no
        // message means 2468 was accepted at the first try and no change was offered.
        dialogs.seen.clear();
        dialogs.actions.push_back(D::EnterPin("2468"));
        MsgBoxDouble::allShown.clear();
        zeph->ConnectToReader("Test Reader");
        EXPECT_TRUE(zeph->m_bConnected);
        EXPECT_TRUE(zeph->m_bPINVerified);
        EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
        EXPECT_TRUE(ShownTexts().isEmpty());
    }
}

// After the file-system pre-check, the flag is set with no PIN kept: the
// first PIN-guarded action asks for the PIN instead of failing unseen.
TEST_F(PinCheckTest, AVerifiedFlagWithoutAKeptPinAsksForIt)
{
    SetPinVerifiedOnCard(true);
    ConnectIn(AdminStyle);
    ASSERT_TRUE(zeph->m_bPINVerified);
    ASSERT_TRUE(zeph->m_strUserPIN.isEmpty());
    // Queued after the connection, which had no need of a dialog, so that VerifyPIN is what uses
    // it.
    dialogs.actions.push_back(D::EnterPin("1234"));
    EXPECT_TRUE(zeph->VerifyPIN());
    EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
    EXPECT_EQ(zeph->m_strUserPIN, "1234");
    // With the PIN kept, the next call verifies it again without asking.
    EXPECT_TRUE(zeph->VerifyPIN());
    EXPECT_EQ(dialogs.seen.size(), 1);
}

TEST_F(PinCheckTest, VerifyPinWithoutAConnectionAnswersFalseAtOnce)
{
    MakeEditor();
    // Set to something other than the default beforehand; otherwise a pointer merely reset to the
    // default would look the same as one restored.
    ax::Screen::SetMousePointer(ax::vbHourglass);
    EXPECT_FALSE(zeph->VerifyPIN());
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbHourglass); // restored
}

TEST_F(PinCheckTest, APinTheCardCannotTakeIsReportedAndCountsAsFailed)
{
    // The card's VerifyPin raises an error instead of answering that the PIN is wrong. The editor
    // shows the error's text first, then goes on to the usual retry question.
    card.raises["VerifyPin"] = static_cast<std::int32_t>(0x8010006BU);
    card.raiseTexts["VerifyPin"] = "Simulated failure";
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(0));        // the error notice
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(ax::vbYes)); // try again
    dialogs.actions.push_back(D::EnterPin("1234"));
    // Clears the simulated failure just before typing, while the second entry is open, so the
    // first attempt fails and the second reaches a working card with the same PIN.
    dialogs.actions.push_back([this](QWidget* w) {
        card.raises.clear();
        D::EnterPin("1234")(w);
    });
    ConnectIn(AdminStyle);
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(MsgBoxDouble::allShown.size(), 2u);
    EXPECT_EQ(MsgBoxDouble::allShown[0].text, "Error: Could not verify PIN - Simulated failure");
    EXPECT_EQ(MsgBoxDouble::allShown[0].title, "Verify PIN");
    EXPECT_EQ(MsgBoxDouble::allShown[1].text, kRetry);
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_TRUE(zeph->m_bPINVerified);
}

TEST_F(PinCheckTest, TheEntryBoxTakesTheCardsUserPinLength)
{
    iop.cardType = 3;
    // The limit expected in the entry box comes from this policy, so 6 here must reappear as the
    // text box's MaxLength.
    card.policies[0].maxLength = 6;
    // The checks run inside the answer, while the dialog is open. The fatal assertion leaves just
    // this lambda, before the null pointer would be used; the test body itself goes on.
    dialogs.actions.push_back([](QWidget* w) {
        auto* dialog = qobject_cast<vrlZeph::frmEnterPIN*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Enter PIN");
        EXPECT_EQ(dialog->txtPIN->MaxLength(), 6);
        EXPECT_EQ(dialog->txtPIN->echoMode(), QLineEdit::Password);
        dialog->txtPIN->setText("1234");
        dialog->comOK[0]->click();
    });
    ConnectIn(AdminStyle);
    EXPECT_TRUE(zeph->m_bConnected);
}

} // namespace
