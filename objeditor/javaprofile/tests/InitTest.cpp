/*
 * Fills both dialogs from variations of one valid argument set and compares their controls with
 * short expected states. Each table case changes a fresh copy of the set, Made builds a form and
 * runs Init on it, and StateOf turns a named control into text for the comparison. Expectations
 * shared by the dialogs are merged with those of the dialog under test, so a case names only the
 * controls it is about. The other test gives Init a number too large for 32 bits and checks how
 * far it got before the error trap.
 */
#include "DialogFixture.h"
#include "ProfileArgs.h"

#include "ax/Error.h"

#include <functional>
#include <map>

using namespace javaprofiletest;

namespace {

// A control's state in short: a check box "1+" (value, + enabled or - disabled),
// a text box "text+", an up-down "value+", a label "+"; "tab 1" the second tab.
QString StateOf(vrlZeph::CPFAdvancedForm& form, const QString& name)
{
    // The sign shows whether the control can be used, apart from its value, so "1-" is a ticked
    // box that is locked.
    const auto mark = [](bool enabled) { return enabled ? QString("+") : QString("-"); };
    // Answered before the lookup by object name, because this state comes from tabMain and not
    // from a control called "tab 1".
    if (name == "tab 1")
        return mark(form.tabMain->TabEnabled(1));
    QObject* object = form.findChild<QObject*>(name);
    if (auto* check = qobject_cast<ax::CheckBox*>(object))
        return QString::number(check->Value()) + mark(check->Enabled());
    if (auto* text = qobject_cast<ax::TextBox*>(object))
        return text->Text() + mark(text->Enabled());
    if (auto* updown = qobject_cast<ax::UpDown*>(object))
        return QString::number(updown->Value()) + mark(updown->Enabled());
    if (auto* label = qobject_cast<ax::Label*>(object))
        return mark(label->Enabled());
    // A misspelt name or a control of another type ends here. The text matches no expected state,
    // so the comparison fails visibly.
    return "missing";
}

using ControlStates = std::map<QString, QString>;

// One row of the Init table. The callback receives the values of ValidArgs and changes only what
// the case needs; the maps hold control names with their StateOf texts.
struct InitCase {
    const char* name;
    std::function<void(vrlZeph::JavaProfileArgs&)> args;
    ControlStates both;          // on both dialogs
    ControlStates only1024 = {}; // on frmCPFAdvanced only
    ControlStates only2048 = {}; // on frmCPFAdvanced2048 only
};

// The eight class rows of a tab with the same state, row 6 apart.
ControlStates Classes(const QString& u, const QString& box, const QString& count, const QString& count6)
{
    // The first argument is put into the control names: empty for the user PIN, "U" for the
    // unblock PIN. Classes("U", "1-", "+", "0-") expects "1-" in chkAllowU(2), "3+" in
    // txtAllowU(2) and "0-" in txtAllowU(6).
    ControlStates s;
    for (int i = 0; i < 8; ++i) {
        s[QString("chkAllow%1(%2)").arg(u).arg(i)] = box;
        s[QString("txtAllow%1(%2)").arg(u).arg(i)] = i == 6 ? count6 : QString::number(i + 1) + count;
    }
    return s;
}

ControlStates Merge(ControlStates a, const ControlStates& b)
{
    // Inserting into a map keeps the entries already there, so for a control named in both maps
    // the state in the first one counts.
    a.insert(b.begin(), b.end());
    return a;
}

class InitTest : public DialogFixture {
public:
    // Inits a new dialog of the kind with the arguments; the caller deletes it.
    vrlZeph::CPFAdvancedForm* Made(bool wide, const vrlZeph::JavaProfileArgs& args)
    {
        // The factory is set only while the constructor runs. The form's ksmMsgBox is then a
        // MsgBoxDouble, which the cast in the table test depends on, and forms built elsewhere are
        // not affected.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        // The two new expressions have different pointer types, so one is cast to the base class
        // to give the conditional a common type.
        vrlZeph::CPFAdvancedForm* form = wide ? static_cast<vrlZeph::CPFAdvancedForm*>(new vrlZeph::frmCPFAdvanced2048(*zeph))
                                              : new vrlZeph::frmCPFAdvanced(*zeph);
        vrlZeph::SetMsgBoxFactory({});
        form->Init(args);
        return form;
    }
};

// Runs each case on both dialogs. Besides the listed states it checks that Init leaves the
// arguments alone, shows no message and does not open the form.
TEST_F(InitTest, TheStateAfterInitOnBothDialogs)
{
    const InitCase cases[] = {
        {"a plain profile", [](vrlZeph::JavaProfileArgs&) {},
         {{"txtPerso(0)", "1+"}, {"updPerso(0)", "1+"}, {"txtPerso(1)", "1000+"}, {"updPerso(1)", "1000+"},
          {"txtPerso(3)", "a.cpf+"}, {"chkPerso(0)", "1+"}, {"chkPerso(1)", "1+"}, {"txtLength(0)", "4+"},
          {"updnLength(0)", "4+"}, {"txtLength(1)", "8+"}, {"updnLength(1)", "8+"}, {"chkAllow(0)", "1+"},
          {"chkAllow(1)", "1-"}, {"chkAllow(5)", "1+"}, {"chkAllow(6)", "0+"}, {"txtAllow(6)", "0-"},
          {"txtUnblock", "1-"}, {"updnUnblock", "1-"}, {"txtOffline", "5+"}, {"updnOffline", "5+"}, {"tab 1", "+"}},
         {},
         {{"txtPerso(4)", "2+"}, {"updPerso(4)", "2+"}}},
        {"All characters with every class flag 0",
         [](vrlZeph::JavaProfileArgs& a) {
             // All characters wins over the class flags: the boxes are expected ticked and locked
             // although each flag below is 0.
             a.newAllCharAllow = a.newAllCharAllowUnblock = 1;
             for (int i = 0; i < 8; ++i) {
                 // A different minimum for each row, 1 to 8, would reveal rows that got mixed up.
                 // Row 6 loses its 7 and shows a locked 0.
                 a.classes[i] = a.classesUnblock[i] = {0, QString::number(i + 1)};
             }
         },
         Merge(Classes("", "1-", "+", "0-"), Classes("U", "1-", "+", "0-"))},
        {"Non-printable with a minimum of 3",
         [](vrlZeph::JavaProfileArgs& a) { a.classes[6] = a.classesUnblock[6] = {1, "3"}; },
         {{"chkAllow(6)", "1+"}, {"txtAllow(6)", "0-"}, {"updnAllow(6)", "0-"}, {"chkAllowU(6)", "1+"},
          {"txtAllowU(6)", "0-"}, {"updnAllowU(6)", "0-"}}},
        // A class minimum holds three characters: "12abc" shows "12a", its up-down takes 12.
        {"minimums that are no whole numbers",
         [](vrlZeph::JavaProfileArgs& a) {
             // The text boxes keep the text while the up-downs take a whole number from it. Halves
             // go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; "abc" gives 0.
             const char* texts[4] = {"abc", "2.5", "3.5", "12abc"};
             for (int i = 0; i < 4; ++i)
                 a.classes[i].require = texts[i];
         },
         {{"txtAllow(0)", "abc+"}, {"updnAllow(0)", "0+"}, {"txtAllow(1)", "2.5+"}, {"updnAllow(1)", "2+"},
          {"txtAllow(2)", "3.5+"}, {"updnAllow(2)", "4+"}, {"txtAllow(3)", "12a+"}, {"updnAllow(3)", "12+"}}},
        {"key count 0", [](vrlZeph::JavaProfileArgs& a) { a.newText[0] = "0"; }, {},
         {{"txtPerso(0)", "1+"}, {"updPerso(0)", "1+"}}, // 0 is below the up-down's range
         {{"txtPerso(0)", "0+"}, {"updPerso(0)", "0+"}}},
        {"key count empty", [](vrlZeph::JavaProfileArgs& a) { a.newText[0] = ""; }, {},
         {{"txtPerso(0)", "1+"}, {"updPerso(0)", "1+"}},
         {{"txtPerso(0)", "+"}, {"updPerso(0)", "0+"}}},
        {"key count 99", [](vrlZeph::JavaProfileArgs& a) { a.newText[0] = "99"; },
         {{"txtPerso(0)", "15+"}, {"updPerso(0)", "1+"}}},
        {"2048-bit key count 20", [](vrlZeph::JavaProfileArgs& a) { a.newText[4] = "20"; }, {}, {},
         {{"txtPerso(4)", "15+"}, {"updPerso(4)", "1+"}}},
        {"2048-bit key count -2", [](vrlZeph::JavaProfileArgs& a) { a.newText[4] = "-2"; }, {}, {},
         {{"txtPerso(4)", "0+"}, {"updPerso(4)", "1+"}}},
        {"both unblock rights 0, restriction 1 with count 3",
         [](vrlZeph::JavaProfileArgs& a) {
             // With both rights gone, the restriction and its count of 3 are dropped: the box
             // shows a locked 0 and the count a locked 1.
             a.newAllowUnblock = a.newAllowOffline = 0;
             a.newRestrictUnblock = 1;
             a.newRestrictUnblockTimes = "3";
         },
         {{"chkUnblock(0)", "0+"}, {"chkUnblock(1)", "0-"}, {"txtUnblock", "1-"}, {"updnUnblock", "1-"},
          {"lblMain(9)", "-"}, {"lblMain(15)", "-"}, {"chkOffline(1)", "0-"}, {"txtOffline", "1-"},
          {"updnOffline", "1-"}, {"lblMain(32)", "-"}, {"lblMain(33)", "-"}, {"tab 1", "-"}}},
        {"offline unblocking only, restriction 1 with count 3",
         [](vrlZeph::JavaProfileArgs& a) {
             // ValidArgs leaves the offline right at 1, which is enough to keep the restriction
             // and its count of 3 usable. The second tab is still disabled, as it needs the direct
             // right.
             a.newAllowUnblock = 0;
             a.newRestrictUnblock = 1;
             a.newRestrictUnblockTimes = "3";
         },
         {{"chkUnblock(1)", "1+"}, {"txtUnblock", "3+"}, {"updnUnblock", "3+"}, {"tab 1", "-"}}},
        {"unblocking with the restriction clear",
         [](vrlZeph::JavaProfileArgs& a) { a.newRestrictUnblock = 0; },
         {{"chkUnblock(1)", "0+"}, {"txtUnblock", "1-"}, {"updnUnblock", "1-"}}},
        {"repeat switch 0 on the user PIN, 1 on the unblock PIN",
         [](vrlZeph::JavaProfileArgs& a) {
             // The count of 4 belongs to a switch that is off, so a locked 1 replaces it. The next
             // case swaps the two PINs to show that neither switch acts on the other's controls.
             a.newMaxRepeat = 0;
             a.newMaxRepeatChar = "4";
             a.newMaxRepeatUnblock = 1;
             a.newMaxRepeatCharUnblock = "3";
         },
         {{"txtRepeat", "1-"}, {"updnRepeat", "1-"}, {"txtRepeatU", "3+"}, {"updnRepeatU", "3+"}}},
        {"repeat switches reversed",
         [](vrlZeph::JavaProfileArgs& a) {
             a.newMaxRepeat = 1;
             a.newMaxRepeatChar = "3";
             a.newMaxRepeatUnblock = 0;
             a.newMaxRepeatCharUnblock = "4";
         },
         {{"txtRepeat", "3+"}, {"updnRepeat", "3+"}, {"txtRepeatU", "1-"}, {"updnRepeatU", "1-"}}},
        {"Alphabetic without Alphanumeric",
         [](vrlZeph::JavaProfileArgs& a) {
             // Row 2 comes in with flag 0 but is expected ticked and locked, like row 3, because
             // Alphabetic is on. Row 0 is clear, so its minimum of 5 becomes a locked 0.
             a.classes[0] = {0, "5"};
             a.classes[1] = {1, "2"};
             a.classes[2] = {0, "1"};
         },
         {{"chkAllow(0)", "0+"}, {"txtAllow(0)", "0-"}, {"chkAllow(1)", "1+"}, {"chkAllow(4)", "0+"},
          {"chkAllow(2)", "1-"}, {"chkAllow(3)", "1-"}, {"txtAllow(1)", "2+"}, {"txtAllow(2)", "1+"}}},
        {"no PIN change with a history of 5",
         [](vrlZeph::JavaProfileArgs& a) {
             // The history of 5 gives way to a locked 0 without the right to change the PIN. The
             // unblock PIN has its own flag, still 1, and keeps its history of 2.
             a.newAllowPINChange = 0;
             a.newHistoryPIN = "5";
         },
         {{"txtLength(2)", "0-"}, {"updnLength(2)", "0-"}, {"lblMain(3)", "-"}, {"txtLengthU(2)", "2+"}}},
        {"a minimum above the maximum",
         [](vrlZeph::JavaProfileArgs& a) {
             // Init shows the contradictory lengths as they are, 10 and 8, without correcting or
             // reporting them; that comparison is left to OK.
             a.newMinPIN = "10";
             a.newMaxPIN = "8";
         },
         {{"txtLength(0)", "10+"}, {"updnLength(0)", "10+"}, {"txtLength(1)", "8+"}}},
        {"protected mode with both interfaces (no caution while hidden)",
         [](vrlZeph::JavaProfileArgs& a) { a.newCheck[3] = 1; }, {{"chkPerso(3)", "1+"}}},
    };
    for (bool wide : {false, true}) {
        for (const InitCase& c : cases) {
            SCOPED_TRACE(std::string(wide ? "frmCPFAdvanced2048: " : "frmCPFAdvanced: ") + c.name);
            vrlZeph::JavaProfileArgs args = ValidArgs(zeph.get());
            c.args(args);
            // A text copy of the values, the CV pointer included, taken after the case's changes
            // and before Init, so a value altered by Init shows up as a difference.
            const QStringList before = Fields(args);
            std::unique_ptr<vrlZeph::CPFAdvancedForm> form(Made(wide, args));
            EXPECT_EQ(Fields(args), before);
            ControlStates expected = Merge(c.both, wide ? c.only2048 : c.only1024);
            for (const auto& [name, state] : expected) {
                EXPECT_EQ(StateOf(*form, name), state) << name.toStdString();
            }
            // Holds for the odd arguments too, such as a minimum above the maximum: Init itself
            // must not open a message box.
            EXPECT_TRUE(static_cast<MsgBoxDouble*>(form->ksmMsgBox)->shown.empty());
            EXPECT_FALSE(form->bOK);
            EXPECT_FALSE(form->isVisible());
            EXPECT_EQ(form->m_cv, zeph.get());
        }
    }
    // Checked once after both loops, so an entry from whichever case fails here without the case
    // name in the trace.
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(trapped.empty());
}

// The value 99999999999 lies above 2147483647, the largest 32-bit whole number. Init ends at that
// control, and the error reaches the trap instead of the caller.
TEST_F(InitTest, ANumberBeyond32BitsEndsInitAtTheErrorTrap)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        // Emptied for each dialog, since the first one leaves its own overflow in the list and
        // exactly one entry is expected.
        trapped.clear();
        vrlZeph::JavaProfileArgs args = ValidArgs(zeph.get());
        args.newText[1] = "99999999999";
        std::unique_ptr<vrlZeph::CPFAdvancedForm> form(Made(wide, args));
        EXPECT_EQ(trapped, std::vector<long>{ax::errOverflow});
        EXPECT_EQ(StateOf(*form, "txtPerso(1)"), "99999+"); // the box holds five characters
        EXPECT_EQ(StateOf(*form, "chkPerso(0)"), "0+");      // the steps after the error did not run
    }
}

} // namespace
