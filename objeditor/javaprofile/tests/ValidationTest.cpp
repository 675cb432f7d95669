/*
 * Presses OK on both dialogs with faulty and valid entries and checks which messages come, in
 * which order, and whether the dialog accepts. A form starts from ValidArgs, a case then changes
 * controls or values held by zeph, and cmdOK_Click runs the rules. Messages are observed twice: as
 * MessageLog events collected by the fixture, and as boxes recorded by the MsgBoxDouble, which
 * also supplies the queued answers. Further tests cover Cancel, a repeated OK and a held maximum
 * that cannot be read as a number.
 */
#include "DialogFixture.h"
#include "ProfileArgs.h"

#include "ax/Error.h"

#include <functional>

using namespace javaprofiletest;

namespace {

// The events are compared letter by letter, so the difference between "PIN length" here and "PIN
// Length" in the unblock question has to stay.
constexpr const char* kQuestionUser =
    "User PIN: Max PIN length is less than current initial PIN lengths. Do you want to continue?";
constexpr const char* kQuestionUnblock =
    "Unblock PIN: Max PIN Length is less than current initial PIN lengths. Do you want to continue?";

// A MessageLog event in short: "E message action" for an error, "Q message action" for a question.
QString E(const QString& message, const QString& action = "")
{
    // Without an action the text still ends in "|", just as the MessageLog handler in SetUp builds
    // it.
    return "E " + message + "|" + action;
}
QString Q(const QString& message, const QString& action = "")
{
    return "Q " + message + "|" + action;
}

// One row of the rule table. The entries callback changes the form after Init and before OK; the
// events and the outcome are given for each dialog because their key count rules differ.
struct RuleCase {
    const char* name;
    std::function<void(vrlZeph::CPFAdvancedForm&, vrlZeph::Zeph&)> entries;
    std::vector<QString> events1024; // MessageLog events in order
    bool ok1024;
    std::vector<QString> events2048;
    bool ok2048;
    // An error box uses up an answer too. {0, 0, 6} answers two errors with 0 and the question
    // after them with 6 for Yes; 7 stands for No.
    std::vector<int> answers = {}; // the buttons the message box answers with, in order
};

// Adds a record of the MessageLog events to the dialog fixture and builds forms that are already
// filled with valid values.
class ValidationTest : public DialogFixture {
public:
    void SetUp() override
    {
        DialogFixture::SetUp();
        // The arguments arrive as references that a receiver could change. This handler only reads
        // them, so the recorded action is not its own doing.
        QObject::connect(zeph.get(), &vrlZeph::Zeph::MessageLog, [this](QString& t, QString& m, QString& a, bool& e) {
            // The log titles and error flags of the two kinds of message.
            const bool error = e && t == "Zeph -Personalize";
            const bool question = !e && t == "Zeph";
            // An event whose title and error flag fit neither kind is marked "? ", which equals no
            // expected text and so fails the comparison.
            events.push_back(QString(error ? "E " : question ? "Q " : "? ") + m + "|" + a);
        });
    }
    vrlZeph::CPFAdvancedForm* Made(bool wide)
    {
        // Set only around the constructor, so that ksmMsgBox is a MsgBoxDouble the tests can cast
        // to, load with answers and read afterwards.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        vrlZeph::CPFAdvancedForm* form = wide ? static_cast<vrlZeph::CPFAdvancedForm*>(new vrlZeph::frmCPFAdvanced2048(*zeph))
                                              : new vrlZeph::frmCPFAdvanced(*zeph);
        vrlZeph::SetMsgBoxFactory({});
        form->Init(ValidArgs(zeph.get()));
        return form;
    }
    // Filled by the handler in SetUp. The tests empty it right before pressing a button, so that
    // only messages of that click are compared.
    std::vector<QString> events;
};

// Gives null when the form has no text box of that name, which KeyTexts uses to pass over a box
// that one dialog lacks.
ax::TextBox* TextOf(vrlZeph::CPFAdvancedForm& f, const QString& name)
{
    return f.findChild<ax::TextBox*>(name);
}
ax::CheckBox* CheckOf(vrlZeph::CPFAdvancedForm& f, const QString& name)
{
    return f.findChild<ax::CheckBox*>(name);
}
ax::UpDown* UpDownOf(vrlZeph::CPFAdvancedForm& f, const QString& name)
{
    return f.findChild<ax::UpDown*>(name);
}

using F = vrlZeph::CPFAdvancedForm;
using Z = vrlZeph::Zeph;

// The key counts as the rules may find them: written past the clamp of their
// change handler; the second only where the dialog has it.
void KeyTexts(F& f, const char* keys1024, const char* keys2048)
{
    // frmCPFAdvanced judges the first count alone, while frmCPFAdvanced2048 also takes the second
    // into account: 0 and 1 fail on the former and pass on the latter, where the total is 1.
    const std::pair<const char*, const char*> boxes[] = {{"txtPerso(0)", keys1024}, {"txtPerso(4)", keys2048}};
    for (const auto& [name, text] : boxes) {
        if (ax::TextBox* box = TextOf(f, name)) {
            // Holds back the box's signals until the end of this block, so the change handler does
            // not run and texts such as "0" or "16" stay for OK to find.
            QSignalBlocker quiet(box);
            box->SetText(text);
        }
    }
}

// Each case runs on both dialogs with a new form. The checks do not stop at the first fault, so
// the expected events list all messages of one click in order.
TEST_F(ValidationTest, TheRuleTablesOfBothDialogs)
{
    const QString attemptsHigh = "User PIN: Number of Pin Attempts cannot be greater than 15";
    const QString minOverMax = "User PIN: Min PIN length cannot be greater than Max PIN length";
    const QString noClass = "User PIN: At least one Allowable Characterset must be checked";
    // This lower limit applies to the user PIN only; a case below shows that 0 attempts pass for
    // the unblock PIN.
    const QString attemptsLow = "User PIN: Number of Pin Attempts cannot be less than 1";
    const RuleCase cases[] = {
        {"valid entries", [](F&, Z&) {}, {}, true, {}, true},
        {"attempts 20 with minimum 8 and maximum 6",
         [](F& f, Z& z) {
             // With the held maximum left at 8, the new maximum of 6 would be lower and bring up
             // the question as a third message.
             z.m_MaxPIN = "6"; // the maximum as the dialog opened
             TextOf(f, "txtLength(1)")->SetText("6");
             UpDownOf(f, "updnLength(1)")->SetValue(6);
             TextOf(f, "txtPINAttempts")->SetText("20");
             TextOf(f, "txtLength(0)")->SetText("8");
         },
         {E(attemptsHigh), E(minOverMax)}, false, {E(attemptsHigh), E(minOverMax)}, false},
        {"neither interface: the critical message first, the checks go on",
         [](F& f, Z&) {
             CheckOf(f, "chkPerso(0)")->SetValue(0);
             CheckOf(f, "chkPerso(1)")->SetValue(0);
             TextOf(f, "txtPINAttempts")->SetText("0");
         },
         {E("Either CryptoAPI or PKCS #11 must be enabled"), E(attemptsLow)}, false,
         {E("Either CryptoAPI or PKCS #11 must be enabled"), E(attemptsLow)}, false},
        {"no class and All characters clear",
         [](F& f, Z&) {
             // All characters is already clear in ValidArgs, so clearing the eight class boxes
             // leaves nothing allowed.
             for (int i = 0; i < 8; ++i)
                 CheckOf(f, QString("chkAllow(%1)").arg(i))->SetValue(0);
         },
         {E(noClass)}, false, {E(noClass)}, false},
        {"no class and All characters grey",
         [](F& f, Z&) {
             // The grey value 2 counts as set for this rule: the same eight cleared boxes now pass
             // without a message.
             CheckOf(f, "chkAll")->SetValue(2);
             for (int i = 0; i < 8; ++i)
                 CheckOf(f, QString("chkAllow(%1)").arg(i))->SetValue(0);
         },
         {}, true, {}, true},
        {"keys 0 and 1", [](F& f, Z&) { KeyTexts(f, "0", "1"); },
         {E("Number of Private Keys cannot be less than 1")}, false, {}, true},
        {"keys 0 and 0", [](F& f, Z&) { KeyTexts(f, "0", "0"); },
         {E("Number of Private Keys cannot be less than 1")}, false,
         {E("Total number of Private Keys cannot be less than 1")}, false},
        {"keys 16 and 16", [](F& f, Z&) { KeyTexts(f, "16", "16"); },
         {E("Number of Private Keys cannot be greater than 15")}, false,
         {E("Number of Private Keys cannot be greater than 15")}, false},
        {"sums: Alphanumeric 10 with Non-alphanumeric 5 over a maximum of 14",
         [](F& f, Z& z) {
             // Two sums fail here. Rows 1 and 4 make 6 + 5 = 11, above the 10 of row 0, and rows 0
             // and 5 make 10 + 5 = 15, above the maximum of 14.
             z.m_MaxPIN = "14";
             TextOf(f, "txtLength(1)")->SetText("14");
             UpDownOf(f, "updnLength(1)")->SetValue(14);
             UpDownOf(f, "updnAllow(0)")->SetValue(10);
             UpDownOf(f, "updnAllow(5)")->SetValue(5);
             UpDownOf(f, "updnAllow(1)")->SetValue(6);
             UpDownOf(f, "updnAllow(4)")->SetValue(5);
         },
         {E("User PIN: Alphabetic plus Numeric Allowable characters should be less than or equal to Alphanumeric "
            "Allowable characters."),
          E("User PIN: Allowable characters should be less than or equal to Max PIN length.")},
         false,
         {E("User PIN: Alphabetic plus Numeric Allowable characters should be less than or equal to Alphanumeric "
            "Allowable characters."),
          E("User PIN: Allowable characters should be less than or equal to Max PIN length.")},
         false},
        {"sums: the third sum without Alphanumeric and Alphabetic",
         [](F& f, Z&) {
             // With rows 0 and 1 off, rows 2 and 3 are added up instead: 5 + 4 = 9, one more than
             // the maximum of 8.
             CheckOf(f, "chkAllow(0)")->SetValue(0);
             CheckOf(f, "chkAllow(1)")->SetValue(0);
             UpDownOf(f, "updnAllow(2)")->SetValue(5);
             UpDownOf(f, "updnAllow(3)")->SetValue(4);
             UpDownOf(f, "updnAllow(0)")->SetValue(99); // not in the third sum
         },
         {E("User PIN: Allowable characters should be less than or equal to Max PIN length.")}, false,
         {E("User PIN: Allowable characters should be less than or equal to Max PIN length.")}, false},
        {"the unblock rules are skipped without either unblocking right",
         [](F& f, Z&) {
             CheckOf(f, "chkUnblock(0)")->SetValue(0);
             CheckOf(f, "chkOffline(0)")->SetValue(0);
             // The restriction box is locked once both rights are gone, so it is enabled by hand.
             // The count of 0 and the maximum of 0, below the held 8, would each bring a message
             // if the rules ran.
             CheckOf(f, "chkUnblock(1)")->setEnabled(true);
             CheckOf(f, "chkUnblock(1)")->SetValue(1);
             TextOf(f, "txtUnblock")->SetText("0");
             TextOf(f, "txtLengthU(1)")->SetText("0");
             CheckOf(f, "chkAllU")->SetValue(0);
         },
         {}, true, {}, true},
        {"only offline unblocking allowed: the unblock rules run",
         [](F& f, Z& z) {
             // The offline right stays on from ValidArgs, which is enough for the unblock rules.
             // The final Yes to the question does not make up for the two errors before it, so OK
             // is refused.
             CheckOf(f, "chkUnblock(0)")->SetValue(0);
             CheckOf(f, "chkUnblock(1)")->SetValue(1);
             TextOf(f, "txtUnblock")->SetText("0");
             TextOf(f, "txtPINAttemptsU")->SetText("16");
             z.m_MaxPINUnblock = "14";
         },
         {E("User PIN: Restricted number of successful unblocks cannot be less than 1"),
          E("Unblock PIN: Number of PIN Attempts cannot be greater than 15"), Q(kQuestionUnblock)},
         false,
         {E("User PIN: Restricted number of successful unblocks cannot be less than 1"),
          E("Unblock PIN: Number of PIN Attempts cannot be greater than 15"), Q(kQuestionUnblock)},
         false,
         {0, 0, 6}},
        {"unblock attempts 0 pass",
         [](F& f, Z&) { TextOf(f, "txtPINAttemptsU")->SetText("0"); }, {}, true, {}, true},
        {"the offline count with both offline boxes",
         [](F& f, Z&) { TextOf(f, "txtOffline")->SetText("0"); },
         {E("User PIN: Number of offline unblocks cannot be less than 1")}, false,
         {E("User PIN: Number of offline unblocks cannot be less than 1")}, false},
        {"the offline count without its restriction",
         [](F& f, Z&) {
             // Without the restriction the count is not looked at, so the 0 that fails in the case
             // above passes here.
             CheckOf(f, "chkOffline(1)")->SetValue(0);
             TextOf(f, "txtOffline")->SetText("0");
         },
         {}, true, {}, true},
        {"the question answered Yes",
         [](F&, Z& z) { z.m_MaxPIN = "14"; }, {Q(kQuestionUser)}, true, {Q(kQuestionUser)}, true, {6}},
        {"the question answered No: the checks after it still run",
         [](F& f, Z& z) {
             // Blanks around the held maximum do not matter: it is read as 14, above the dialog's
             // 8. The repeat error after the question shows that No refuses OK without ending the
             // checks.
             z.m_MaxPIN = " 14 ";
             CheckOf(f, "chkRepeat")->SetValue(1);
             TextOf(f, "txtRepeat")->SetText("0");
         },
         {Q(kQuestionUser), E("User PIN: Maximum Repeated Character cannot be less than 1")}, false,
         {Q(kQuestionUser), E("User PIN: Maximum Repeated Character cannot be less than 1")}, false, {7}},
        {"a fault before the question and then Yes",
         [](F& f, Z& z) {
             // Yes only settles the question. The attempts error found earlier still refuses OK.
             z.m_MaxPIN = "14";
             TextOf(f, "txtPINAttempts")->SetText("0");
         },
         {E(attemptsLow), Q(kQuestionUser)}, false, {E(attemptsLow), Q(kQuestionUser)}, false, {0, 6}},
        {"errors answered by the host: no box, OK still refused",
         [](F& f, Z& z) {
             // The event then carries the action "OK" and no box opens, but the error counts as
             // before.
             z.SetMsgStandardError(1);
             TextOf(f, "txtPINAttempts")->SetText("0");
         },
         {E(attemptsLow, "OK")}, false, {E(attemptsLow, "OK")}, false},
        {"questions answered Yes by the host",
         [](F&, Z& z) {
             // Setting 2 answers the question with Yes and the next case's 1 with No; either way
             // the answer appears as the event's action.
             z.SetMsgContinue(2);
             z.m_MaxPIN = "14";
         },
         {Q(kQuestionUser, "Yes")}, true, {Q(kQuestionUser, "Yes")}, true},
        {"questions answered No by the host",
         [](F&, Z& z) {
             z.SetMsgContinue(1);
             z.m_MaxPINUnblock = "14";
         },
         {Q(kQuestionUnblock, "No")}, false, {Q(kQuestionUnblock, "No")}, false},
    };
    for (bool wide : {false, true}) {
        for (const RuleCase& c : cases) {
            SCOPED_TRACE(std::string(wide ? "frmCPFAdvanced2048: " : "frmCPFAdvanced: ") + c.name);
            vrlZeph::ZeroRecordValues();
            // All cases share zeph and several change these maximums, so they are put back before
            // each form. At 8 they equal the dialogs' own maximum, and the question stays away
            // unless a case raises them or lowers the entry.
            zeph->m_MaxPIN = zeph->m_MaxPINUnblock = "8";
            std::unique_ptr<F> form(Made(wide));
            auto* msg = static_cast<MsgBoxDouble*>(form->ksmMsgBox);
            for (int answer : c.answers)
                msg->answers.push_back({answer, 0});
            c.entries(*form, *zeph);
            form->show();
            // Drops what Init and the case's own changes may have logged, leaving the events of
            // the click alone.
            events.clear();
            form->cmdOK_Click(0);
            const std::vector<QString>& expected = wide ? c.events2048 : c.events1024;
            EXPECT_EQ(events, expected);
            const bool ok = wide ? c.ok2048 : c.ok1024;
            EXPECT_EQ(form->bOK, ok);
            // An accepted OK hides the form, and a refused one leaves it open for corrections.
            EXPECT_EQ(form->isVisible(), !ok);
            // The boxes shown, with the icon of each kind.
            if (std::string(c.name).find("by the host") != std::string::npos) {
                // This branch is chosen by the words "by the host" in the case name, so renaming
                // such a case changes what is checked.
                EXPECT_TRUE(msg->shown.empty());
            } else {
                // Has to stop the test on a mismatch, because the loop reads shown at each
                // expected index. The remaining cases are then not run.
                ASSERT_EQ(msg->shown.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const bool question = expected[i].startsWith("Q ");
                    // Recognised by its wording, because its event starts with "E " like the other
                    // errors although its icon differs.
                    const bool critical = expected[i].contains("Either CryptoAPI");
                    EXPECT_EQ(msg->shown[i].icon, question ? 32 : critical ? 16 : 48) << i;
                    EXPECT_EQ(msg->shown[i].style, question ? 4 : 0) << i;
                    EXPECT_EQ(msg->shown[i].title, "Zeph") << i;
                }
            }
        }
    }
    EXPECT_TRUE(trapped.empty());
}

// Index 0 of cmdOK_Click is OK and index 1 is Cancel. The fault stays in the form throughout, so
// Cancel is tried while the checks would still fail.
TEST_F(ValidationTest, CancelHidesWithoutChecksAndARefusedOkCanBeRepeated)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        zeph->m_MaxPIN = zeph->m_MaxPINUnblock = "8";
        std::unique_ptr<F> form(Made(wide));
        TextOf(*form, "txtPINAttempts")->SetText("0");
        form->show();
        events.clear();
        form->cmdOK_Click(0);
        form->cmdOK_Click(0);
        // One fault reported by each of the two clicks: a refused OK leaves nothing behind that
        // would silence the next.
        EXPECT_EQ(events.size(), 2u);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(TextOf(*form, "txtPINAttempts")->Text(), "0"); // nothing corrected
        events.clear();
        form->cmdOK_Click(1);
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(form->bOK);
        EXPECT_FALSE(form->isVisible());
    }
}

// Unlike TextNumber, which takes 12 from "12abc", the reading of the held maximum does not accept
// "14abc". The type mismatch ends the click before the form is accepted or hidden.
TEST_F(ValidationTest, AHeldMaximumThatIsNoNumberGoesToTheErrorTrap)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        // Each dialog adds one error of its own, so the list is emptied before the next is tried.
        trapped.clear();
        zeph->m_MaxPIN = "14abc";
        std::unique_ptr<F> form(Made(wide));
        form->show();
        form->cmdOK_Click(0);
        EXPECT_EQ(trapped, std::vector<long>{ax::errTypeMismatch});
        EXPECT_FALSE(form->bOK);
        EXPECT_TRUE(form->isVisible());
    }
}

} // namespace
