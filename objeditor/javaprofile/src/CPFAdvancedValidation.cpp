// OK and Cancel of the Java-card profile dialogs: one validator over the
// dialog's rule table (one key count, or the two of the 2048-bit dialog).
#include "vrlZeph/CPFAdvancedForm.h"

#include "Procedure.h"

#include "vrlZeph/TextNumber.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/Error.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"

#include <string>
#include <vector>

namespace vrlZeph {
namespace {

using Form = CPFAdvancedForm;
using Tab = CPFAdvancedForm::PinTab;

// A rule's condition or fault, on the form and the policy tab the rule is about.
using Test = bool (*)(const Form&, const Tab&);

// Error and Critical both make the validation fail and differ only in a number given to the
// message box. Question leaves the decision to the user.
enum class Kind { Error, Critical, Question };

// One line of the table. Both tests are plain function pointers that get the form and the tab on
// each call, so a rule holds no state of its own.
struct Rule {
    Kind kind;
    // Runs only while unblocking of either kind is allowed; a policy rule
    // among these is the unblock PIN's.
    bool unblocking;
    Test applies;    // null: always
    Test fails;
    std::string message;
};

// Reads the typed text, not the up-down; the class sums and MaxLength read the up-downs instead.
double V(const ax::TextBox* box)
{
    return TextNumber(box->Text());
}

// Only the value 1 counts as ticked; any other state of the box does not.
bool Ticked(const ax::CheckBox* box)
{
    return box->Value() == 1;
}

// Spinner values added as 32-bit integers (error 6 on overflow).
std::int32_t Sum(const Tab& t, std::initializer_list<int> classes)
{
    std::int32_t sum = 0;
    for (int i : classes)
        if (__builtin_add_overflow(sum, t.updnAllow[static_cast<std::size_t>(i)]->Value(), &sum))
            throw ax::RuntimeError(ax::errOverflow, kModuleName);
    return sum;
}

// Taken from the up-down, so that the sums compare up-down values with each other.
std::int32_t MaxLength(const Tab& t)
{
    return t.updnLength[1]->Value();
}

// Fails only when none of the class boxes is at 1 and the box for all is at 0 as well.
bool NoClassAllowed(const Tab& t)
{
    bool any = false;
    for (const ax::CheckBox* box : t.chkAllow)
        any = any || box->Value() == 1;
    return !any && t.chkAll->Value() == 0;
}

bool Alphanumeric(const Form&, const Tab& t)
{
    return Ticked(t.chkAllow[0]);
}

bool Alphabetic(const Form&, const Tab& t)
{
    return Ticked(t.chkAllow[1]);
}

// Init ticks box 1 whenever it ticks box 0, so box 1 alone does not prove this case. Ruling out
// box 0 keeps the three sum cases exclusive.
bool AlphabeticOnly(const Form& f, const Tab& t)
{
    return !Alphanumeric(f, t) && Alphabetic(f, t);
}

bool NeitherNode(const Form& f, const Tab& t)
{
    return !Alphanumeric(f, t) && !Alphabetic(f, t);
}

// The parts may not ask for more than their node: minimums of 3 and 4 under an Alphabetic minimum
// of 6 give 7 > 6, a fault. Equality passes.
bool LowerUpperOverAlphabetic(const Form&, const Tab& t)
{
    return Sum(t, {2, 3}) > t.updnAllow[1]->Value();
}

bool AlphabeticNumericOverAlphanumeric(const Form&, const Tab& t)
{
    return Sum(t, {1, 4}) > t.updnAllow[0]->Value();
}

// Count 0 already covers classes 1 to 4, so adding those too would count them twice. Counts of 4,
// 2, 0 and 1 make 7, which fits a maximum of 8.
bool FirstSumOverMax(const Form&, const Tab& t)
{
    return Sum(t, {0, 5, 6, 7}) > MaxLength(t);
}

// Without the Alphanumeric node, Alphabetic stands for classes 2 and 3, and Numeric is added
// separately.
bool SecondSumOverMax(const Form&, const Tab& t)
{
    return Sum(t, {1, 4, 5, 6, 7}) > MaxLength(t);
}

// With neither node ticked, each of the single classes adds its own count.
bool ThirdSumOverMax(const Form&, const Tab& t)
{
    return Sum(t, {2, 3, 4, 5, 6, 7}) > MaxLength(t);
}

// The one sum that the Alphanumeric and Alphabetic boxes choose.
bool ChosenSumOverMax(const Form& f, const Tab& t)
{
    if (Alphanumeric(f, t))
        return FirstSumOverMax(f, t);
    return Alphabetic(f, t) ? SecondSumOverMax(f, t) : ThirdSumOverMax(f, t);
}

// The maximum length the control holds, as a whole text, above the new one.
bool ShorterMax(const Form& f, const Tab& t)
{
    // The policy is recognised by the address of the tab, so t must be the form's own member; a
    // copy of the user tab would be compared with the unblock value. A held "8" against a new 6
    // raises the question, while equal lengths do not.
    if (!f.m_cv)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    const QString& held = &t == &f.user ? f.m_cv->m_MaxPIN : f.m_cv->m_MaxPINUnblock;
    return StrictNumber(held) > V(t.txtLength[1]);
}

// The lambda captures nothing, which lets it convert to a Test pointer. The expression may use f
// and t; a comma outside parentheses would split it into two macro arguments.
#define RULE(expr) [](const Form& f, const Tab& t) -> bool { (void)f; (void)t; return expr; }

// The rules of one PIN policy from its attempts to its repeat limit, with the
// three sums as one rule or as three.
void PolicyRules(std::vector<Rule>& rules, bool u, bool splitSums)
{
    // The flag u selects the wording and also goes into each rule, where it selects the tab and
    // the condition for running.
    const char* p = u ? "Unblock PIN: " : "User PIN: ";
    auto text = [p](const char* rest) { return std::string(p) + rest; };
    if (u) {
        // Zero attempts are accepted here, whereas the user PIN needs at least 1. Both stop at 15.
        rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtPINAttempts) < 0),
                         "Unblock PIN: Number of PIN Attempts cannot be less than 0"});
        rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtPINAttempts) > 15),
                         "Unblock PIN: Number of PIN Attempts cannot be greater than 15"});
    } else {
        rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtPINAttempts) < 1),
                         "User PIN: Number of Pin Attempts cannot be less than 1"});
        rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtPINAttempts) > 15),
                         "User PIN: Number of Pin Attempts cannot be greater than 15"});
    }
    // The length rules are independent and can fail together: a minimum of 5 with a maximum of 0
    // brings both the order message and the one for a maximum below 1.
    rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtLength[0]) < 1), text("Min PIN length cannot be less than 1")});
    rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtLength[1]) < V(t.txtLength[0])),
                     text("Min PIN length cannot be greater than Max PIN length")});
    rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtLength[1]) < 1), text("Max PIN length cannot be less than 1")});
    rules.push_back({Kind::Error, u, nullptr, RULE(V(t.txtLength[1]) > 125),
                     text("Max PIN Length cannot be greater than 125")});
    rules.push_back({Kind::Error, u, nullptr, RULE(NoClassAllowed(t)),
                     text("At least one Allowable Characterset must be checked")});
    rules.push_back({Kind::Error, u, Alphabetic, LowerUpperOverAlphabetic,
                     text("Lowercase plus Uppercase Allowable characters should be less than or equal to Alphabetic "
                          "Allowable characters")});
    rules.push_back({Kind::Error, u, Alphanumeric, AlphabeticNumericOverAlphanumeric,
                     text("Alphabetic plus Numeric Allowable characters should be less than or equal to "
                          "Alphanumeric Allowable characters.")});
    const std::string sumText = text("Allowable characters should be less than or equal to Max PIN length.");
    // The three conditions exclude each other, so at most one of these rules reports, with the
    // same outcome as the single rule.
    if (splitSums) {
        rules.push_back({Kind::Error, u, Alphanumeric, FirstSumOverMax, sumText});
        rules.push_back({Kind::Error, u, AlphabeticOnly, SecondSumOverMax, sumText});
        rules.push_back({Kind::Error, u, NeitherNode, ThirdSumOverMax, sumText});
    } else {
        rules.push_back({Kind::Error, u, nullptr, ChosenSumOverMax, sumText});
    }
    rules.push_back({Kind::Question, u, nullptr, ShorterMax,
                     u ? "Unblock PIN: Max PIN Length is less than current initial PIN lengths. Do you want to continue?"
                       : "User PIN: Max PIN length is less than current initial PIN lengths. Do you want to continue?"});
    rules.push_back({Kind::Error, u, RULE(Ticked(t.chkRepeat)), RULE(V(t.txtRepeat) < 1),
                     text("Maximum Repeated Character cannot be less than 1")});
}

// The order of the pushes is the order in which the user sees the messages.
std::vector<Rule> MakeTable(Form::KeyRules keys)
{
    const bool two = keys == Form::KeyRules::TwoCounts;
    std::vector<Rule> rules;
    rules.push_back({Kind::Critical, false, nullptr, RULE(f.chkPerso[0]->Value() == 0 && f.chkPerso[1]->Value() == 0),
                     "Either CryptoAPI or PKCS #11 must be enabled"});
    if (two) {
        rules.push_back({Kind::Error, false, nullptr, RULE(V(f.txtPerso[0]) > 15 || V(f.txtPerso[4]) > 15),
                         "Number of Private Keys cannot be greater than 15"});
        // One of the two counts may be 0 as long as the other is not: 0 and 3 pass.
        rules.push_back({Kind::Error, false, nullptr, RULE(V(f.txtPerso[4]) + V(f.txtPerso[0]) == 0),
                         "Total number of Private Keys cannot be less than 1"});
    } else {
        rules.push_back({Kind::Error, false, nullptr, RULE(V(f.txtPerso[0]) < 1),
                         "Number of Private Keys cannot be less than 1"});
        rules.push_back({Kind::Error, false, nullptr, RULE(V(f.txtPerso[0]) > 15),
                         "Number of Private Keys cannot be greater than 15"});
    }
    rules.push_back({Kind::Error, false, nullptr, RULE(V(f.txtPerso[2]) < 1), "Public Space cannot be less than 1"});
    rules.push_back({Kind::Error, false, nullptr, RULE(V(f.txtPerso[1]) < 1), "Private Space cannot be less than 1"});
    PolicyRules(rules, false, two);
    rules.push_back({Kind::Error, true, RULE(Ticked(f.chkUnblock[1])), RULE(V(f.txtUnblock) < 1),
                     "User PIN: Restricted number of successful unblocks cannot be less than 1"});
    PolicyRules(rules, true, two);
    // Not marked as an unblocking rule, because that mark is also satisfied by the ordinary
    // unblock right alone; the offline box is therefore tested here.
    rules.push_back({Kind::Error, false, RULE(Ticked(f.chkOffline[0]) && Ticked(f.chkOffline[1])),
                     RULE(V(f.txtOffline) < 1), "User PIN: Number of offline unblocks cannot be less than 1"});
    return rules;
}

#undef RULE

// Both tables are built on the first call and then shared by all forms, which works because the
// rules hold no form. The returned reference stays valid for later calls.
const std::vector<Rule>& Table(Form::KeyRules keys)
{
    static const std::vector<Rule> one = MakeTable(Form::KeyRules::OneCount);
    static const std::vector<Rule> two = MakeTable(Form::KeyRules::TwoCounts);
    return keys == Form::KeyRules::TwoCounts ? two : one;
}

} // namespace

// Runs through the whole table without stopping at the first fault, so the user gets a message for
// each failing rule. The result is true only if no Error or Critical rule failed and each question
// was answered with 6.
bool CPFAdvancedForm::ValidDataInput()
{
    return Procedure("ValidDataInput", [&] {
        // Checked before the loop because the message boxes and ShorterMax dereference it.
        if (!m_cv)
            throw ax::RuntimeError(ax::errNoObject, kModuleName);
        bool result = true;
        int allowed = -1; // unblocking of either kind: tested once, at the first rule that needs it
        for (const Rule& rule : Table(m_keyRules)) {
            if (rule.unblocking) {
                if (allowed < 0)
                    allowed = chkUnblock[0]->Value() == 1 || chkOffline[0]->Value() == 1;
                if (!allowed)
                    continue;
            }
            const PinTab& tab = rule.unblocking ? unblock : user;
            // The condition comes first, so a count whose box is unticked is not judged.
            if (rule.applies && !rule.applies(*this, tab))
                continue;
            if (!rule.fails(*this, tab))
                continue;
            if (rule.kind == Kind::Question) {
                const std::int32_t answer =
                    handleMsgBox(*m_cv, ksmMsgBox, mwsYesNo, RecordValue(MsgKind::Continue), StandardMsg, 17,
                                 QString::fromStdString(rule.message), 32, 4, 0, "Zeph", "Zeph", false);
                // An answer can only lower the result. After an earlier fault the question is
                // still shown, but a yes does not restore true.
                if (result)
                    result = answer == 6;
            } else {
                result = false;
                handleMsgBox(*m_cv, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1,
                             QString::fromStdString(rule.message), rule.kind == Kind::Critical ? 16 : 48, 0, 0, "Zeph", "Zeph -Personalize", true);
            }
        }
        return result;
    });
}

// Index 0 confirms and any other index cancels. When validation fails, the form stays open and bOK
// keeps its former value.
void CPFAdvancedForm::cmdOK_Click(std::int16_t Index)
{
    Procedure("cmdOK_Click", [&] {
        if (Index == 0) {
            if (!ValidDataInput())
                return;
            // Set before hide(), so that code reading it once the form is gone finds the final
            // choice.
            bOK = true;
        } else {
            bOK = false;
        }
        hide();
    });
}

} // namespace vrlZeph
