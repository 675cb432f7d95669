/*
 * Drives the dialog's check boxes from code and compares the control states that follow with
 * tables. ControlState turns a control into a short string, StateOf and Snapshot look such strings
 * up by name, and a Transition row holds the set-up, the change and the expected strings. Every
 * row runs on a fresh dialog, so no row depends on the one before it. A second test changes one
 * tab and compares the other tab's controls before and after. A third follows the protected mode
 * cautions through the log and the message box double.
 */
#include "DialogFixture.h"

#include <functional>
#include <map>

using namespace javaprofiletest;

namespace {

// A control's state in short: a check box "1+" (value, + enabled or - disabled),
// a text box "text+", an up-down "value+", a label "+".
QString ControlState(QObject* object)
{
    const auto mark = [](bool enabled) { return enabled ? QString("+") : QString("-"); };
    // The value is printed as a number so that grey (2) stays apart from checked (1): "2+" is a
    // grey box that is enabled.
    if (auto* check = qobject_cast<ax::CheckBox*>(object))
        return QString::number(check->Value()) + mark(check->Enabled());
    if (auto* text = qobject_cast<ax::TextBox*>(object))
        return text->Text() + mark(text->Enabled());
    if (auto* updown = qobject_cast<ax::UpDown*>(object))
        return QString::number(updown->Value()) + mark(updown->Enabled());
    if (auto* label = qobject_cast<ax::Label*>(object))
        return mark(label->Enabled());
    // Snapshot takes this answer as the sign to leave the widget out.
    return "?";
}

class BehaviourTest : public DialogFixture {
public:
    QString StateOf(const QString& name) const
    {
        // A name that is not on the form gives "missing", which equals no expected state, so a
        // misspelt table entry fails its comparison instead of dereferencing null.
        QObject* object = dialog->findChild<QObject*>(name);
        return object ? ControlState(object) : QString("missing");
    }
    // Every check box, text box, up-down and label of the form by name.
    std::map<QString, QString> Snapshot() const
    {
        std::map<QString, QString> all;
        for (QWidget* widget : dialog->findChildren<QWidget*>())
            if (!widget->objectName().isEmpty() && ControlState(widget) != "?")
                all[widget->objectName()] = ControlState(widget);
        // Whether a tab is enabled is not the state of a named control, so it gets a key of its
        // own. The blank in "tab 1" sets it apart from the control names.
        all["tab 1"] = dialog->tabMain->TabEnabled(1) ? "+" : "-";
        return all;
    }
    // SetValue works on a disabled box as well, which several rows need to reach states that a
    // click could not.
    void Set(const QString& name, int value) const { Check(name)->SetValue(static_cast<std::int16_t>(value)); }
    // Text and up-down are set one after the other because text set by code does not move the
    // up-down until the box is left. The up-down's name comes from the box's: "txtAllow(3)" gives
    // "updnAllow(3)". The txtPerso boxes do not fit this scheme, as their up-downs begin with
    // "upd".
    void Write(const QString& name, const QString& text, std::int32_t value) const
    {
        Text(name)->SetText(text);
        UpDown("updn" + name.mid(3))->SetValue(value);
    }
};

// One row of the table. Only the controls named in after are compared, so a row says nothing about
// the rest of the form.
struct Transition {
    const char* name;
    std::function<void(BehaviourTest&)> before; // brings the form into the state
    std::function<void(BehaviourTest&)> change;
    std::map<QString, QString> after;           // the controls that the case looks at
    // Rows that leave this out expect an empty list, so they also check that no class handler ran.
    std::vector<int> clicks = {};               // class handlers finished, in order (tab 1: 100 + i)
};

// The class names of one tab, i = 0 to 7.
QString Allow(const char* stem, int i)
{
    return QString("%1(%2)").arg(stem).arg(i);
}

TEST_F(BehaviourTest, CheckBoxTransitions)
{
    using T = BehaviourTest;
    // The expected clicks follow from the values a box starts with, since setting a box to the
    // value it has runs nothing. In a fresh dialog classes 0 to 5 are checked and 6 and 7 are not,
    // so checking All characters changes just the last two and gives {6, 7}. Class 6 never gets a
    // count: its text box and up-down stay "0-" in whatever state its check box is.
    const std::vector<Transition> cases = {
        {"All characters checked, classes 6 and 7 unchecked", [](T&) {}, [](T& t) { t.Set("chkAll", 1); },
         {{"chkAllow(0)", "1-"}, {"chkAllow(1)", "1-"}, {"chkAllow(4)", "1-"}, {"chkAllow(5)", "1-"},
          {"chkAllow(6)", "1-"}, {"chkAllow(7)", "1-"}, {"txtAllow(1)", "0+"}, {"txtAllow(6)", "0-"},
          {"updnAllow(6)", "0-"}, {"txtAllow(7)", "0+"}, {"updnAllow(7)", "0+"}},
         {6, 7}},
        {"All characters checked keeps the counts", [](T& t) { t.Write("txtAllow(3)", "2", 2); },
         [](T& t) { t.Set("chkAll", 1); }, {{"txtAllow(3)", "2+"}, {"updnAllow(3)", "2+"}}, {6, 7}},
        {"All characters unchecked checks every class",
         [](T& t) {
             // Checking All characters leaves all eight class boxes at 1. Clearing 6 and 2
             // afterwards makes these the two that unchecking All characters has to set again,
             // hence the clicks {2, 6}.
             t.Set("chkAll", 1);
             t.Set("chkAllow(6)", 0); // code may still clear a disabled box
             t.Set("chkAllow(2)", 0);
         },
         [](T& t) { t.Set("chkAll", 0); },
         {{"chkAllow(0)", "1+"}, {"chkAllow(1)", "1-"}, {"chkAllow(2)", "1-"}, {"chkAllow(3)", "1-"},
          {"chkAllow(4)", "1-"}, {"chkAllow(5)", "1+"}, {"chkAllow(6)", "1+"}, {"chkAllow(7)", "1+"},
          {"txtAllow(2)", "0+"}, {"txtAllow(6)", "0-"}},
         {2, 6}},
        {"Alphanumeric unchecked", [](T& t) { t.Write("txtAllow(0)", "5", 5); }, [](T& t) { t.Set("chkAllow(0)", 0); },
         {{"chkAllow(1)", "1+"}, {"chkAllow(4)", "1+"}, {"chkAllow(2)", "1-"}, {"chkAllow(3)", "1-"},
          {"txtAllow(0)", "0-"}, {"updnAllow(0)", "5-"}, {"txtAllow(1)", "0+"}, {"txtAllow(4)", "0+"}},
         {0}},
        {"Alphabetic unchecked", [](T& t) { t.Set("chkAllow(0)", 0); }, [](T& t) { t.Set("chkAllow(1)", 0); },
         {{"chkAllow(2)", "1+"}, {"chkAllow(3)", "1+"}, {"txtAllow(1)", "0-"}, {"updnAllow(1)", "0-"}}, {1}},
        {"Lowercase unchecked resets its count", [](T& t) {
             // Unchecking Alphanumeric enables Alphabetic and Numeric, and unchecking Alphabetic
             // enables Lowercase and Uppercase. This is the way to an enabled Lowercase box.
             t.Set("chkAllow(0)", 0);
             t.Set("chkAllow(1)", 0);
             // Text and up-down both start at 3, so the expected zeros show that both are reset.
             // The Alphanumeric row above differs: its text goes to 0 while its up-down keeps the
             // 5.
             t.Write("txtAllow(2)", "3", 3);
         },
         [](T& t) { t.Set("chkAllow(2)", 0); }, {{"txtAllow(2)", "0-"}, {"updnAllow(2)", "0-"}}, {2}},
        {"Alphanumeric re-checked after Alphabetic and Lowercase",
         [](T& t) {
             // Classes 0, 1 and 2 are now at 0 while 3 and 4 are still checked. Checking 0 again
             // therefore changes 1 and 2 but not 3 or 4, and 3 and 4 are missing from the expected
             // clicks.
             t.Set("chkAllow(0)", 0);
             t.Set("chkAllow(1)", 0);
             t.Set("chkAllow(2)", 0);
             // Uppercase is never unchecked in this row, so its count of 4 must outlast the
             // disabling of its check box.
             t.Write("txtAllow(3)", "4", 4);
         },
         [](T& t) { t.Set("chkAllow(0)", 1); },
         {{"chkAllow(1)", "1-"}, {"chkAllow(2)", "1-"}, {"chkAllow(3)", "1-"}, {"chkAllow(4)", "1-"},
          {"txtAllow(0)", "0+"}, {"txtAllow(1)", "0+"}, {"txtAllow(2)", "0+"}, {"updnAllow(2)", "0+"},
          {"txtAllow(3)", "4+"}, {"updnAllow(3)", "4+"}, {"txtAllow(4)", "0+"}},
         {2, 1, 0}}, // finished innermost first: 0 runs 1, which runs 2; box 2 is then checked
        {"Non-printable checked stays without a count", [](T& t) { t.Text("txtAllow(6)")->SetText("9"); },
         [](T& t) { t.Set("chkAllow(6)", 1); }, {{"txtAllow(6)", "0-"}, {"updnAllow(6)", "0-"}}, {6}},
        {"A class box unchecked under All characters", [](T& t) { t.Set("chkAll", 1); },
         [](T& t) { t.Set("chkAllow(0)", 0); },
         {{"chkAll", "1+"}, {"chkAllow(1)", "1+"}, {"chkAllow(4)", "1+"}, {"chkAllow(0)", "0-"}}, {0}},
        {"A grey class box takes the uncheck path", [](T&) {}, [](T& t) { t.Set("chkAllow(5)", 2); },
         {{"chkAllow(5)", "2+"}, {"txtAllow(5)", "0-"}, {"updnAllow(5)", "0-"}}, {5}},
        {"A grey Alphanumeric takes the uncheck path", [](T&) {}, [](T& t) { t.Set("chkAllow(0)", 2); },
         {{"txtAllow(0)", "0-"}, {"chkAllow(1)", "1+"}, {"chkAllow(4)", "1+"}}, {0}},
        {"A grey All characters takes the uncheck path", [](T&) {}, [](T& t) { t.Set("chkAll", 2); },
         {{"chkAllow(6)", "1+"}, {"chkAllow(7)", "1+"}, {"chkAllow(1)", "1-"}, {"txtAllow(7)", "0+"},
          {"txtAllow(6)", "0-"}},
         {6, 7}},
        {"The same value runs nothing", [](T&) {}, [](T& t) { t.Set("chkAllow(0)", 1); }, {{"chkAllow(1)", "1-"}}, {}},
        {"Unblock PIN tab: All characters", [](T&) {}, [](T& t) { t.Set("chkAllU", 1); },
         {{"chkAllowU(6)", "1-"}, {"txtAllowU(7)", "0+"}, {"txtAllowU(6)", "0-"}, {"chkAllow(6)", "0+"}},
         {106, 107}},

        // Option boxes.
        {"Offline unblock unchecked while unblocking is allowed",
         [](T& t) {
             // Both restrictions are on, with the counts 5 and 9 unlike the 1 that a reset writes.
             // Afterwards the offline count is 1 and the unblock count still 5, so the change
             // reached one group alone.
             t.Set("chkUnblock(1)", 1);
             t.Write("txtUnblock", "5", 5);
             t.Write("txtOffline", "9", 9);
         },
         [](T& t) { t.Set("chkOffline(0)", 0); },
         {{"chkOffline(1)", "0-"}, {"txtOffline", "1-"}, {"updnOffline", "1-"}, {"lblMain(32)", "-"},
          {"lblMain(33)", "-"}, {"chkUnblock(1)", "1+"}, {"txtUnblock", "5+"}, {"updnUnblock", "5+"},
          {"lblMain(9)", "+"}, {"lblMain(15)", "+"}, {"tab 1", "+"}}},
        {"Unblocking unchecked while offline unblock is allowed", [](T& t) { t.Set("chkUnblock(1)", 1); },
         [](T& t) { t.Set("chkUnblock(0)", 0); },
         {{"tab 1", "-"}, {"chkUnblock(1)", "1+"}, {"txtUnblock", "1+"}, {"lblMain(9)", "+"}}},
        {"The second unblock right unticked",
         [](T& t) {
             // With Unblocking off but Offline unblock still on, the restriction and its 5 stay.
             // They are cleared and reset to 1 only when the second right goes too.
             t.Set("chkUnblock(1)", 1);
             t.Write("txtUnblock", "5", 5);
             t.Set("chkUnblock(0)", 0);
         },
         [](T& t) { t.Set("chkOffline(0)", 0); },
         {{"chkUnblock(1)", "0-"}, {"txtUnblock", "1-"}, {"updnUnblock", "1-"}, {"lblMain(9)", "-"},
          {"lblMain(15)", "-"}, {"chkOffline(1)", "0-"}, {"tab 1", "-"}}},
        {"The second unblock right unticked, the other way round",
         [](T& t) {
             // The same two rights as in the row above, unticked in the opposite order, must lead
             // to the same cleared restriction.
             t.Set("chkUnblock(1)", 1);
             t.Set("chkOffline(0)", 0);
         },
         [](T& t) { t.Set("chkUnblock(0)", 0); },
         {{"chkUnblock(1)", "0-"}, {"txtUnblock", "1-"}, {"lblMain(9)", "-"}, {"lblMain(15)", "-"}, {"tab 1", "-"}}},
        {"Offline unblock checked again with both unblock rights off",
         [](T& t) {
             // Losing Offline unblock clears its restriction from 1 to 0 and the count from 15 to
             // 1. Checking it again enables the restriction box but does not bring the old tick or
             // count back.
             t.Set("chkOffline(0)", 0);
             t.Set("chkUnblock(0)", 0);
         },
         [](T& t) { t.Set("chkOffline(0)", 1); },
         {{"chkOffline(1)", "0+"}, {"txtOffline", "1-"}, {"lblMain(32)", "+"}, {"lblMain(33)", "+"},
          {"chkUnblock(1)", "0+"}, {"txtUnblock", "1-"}, {"lblMain(9)", "+"}, {"lblMain(15)", "+"}, {"tab 1", "-"}}},
        {"Unblocking checked again with both unblock rights off",
         [](T& t) {
             // The unblock restriction comes back with either right, whereas the offline
             // restriction and tab 1 each follow their own right. So the offline labels stay
             // disabled here although tab 1 is enabled.
             t.Set("chkOffline(0)", 0);
             t.Set("chkUnblock(0)", 0);
         },
         [](T& t) { t.Set("chkUnblock(0)", 1); },
         {{"tab 1", "+"}, {"chkUnblock(1)", "0+"}, {"lblMain(9)", "+"}, {"chkOffline(1)", "0-"},
          {"lblMain(32)", "-"}}},
        {"A grey unblock right does not count as unchecked",
         [](T& t) {
             t.Set("chkUnblock(1)", 1);
             // Grey disables tab 1 just as unchecked does, yet it is not 0, so the unblock
             // restriction stays ticked and enabled when Offline unblock goes.
             t.Set("chkUnblock(0)", 2);
         },
         [](T& t) { t.Set("chkOffline(0)", 0); }, {{"chkUnblock(1)", "1+"}, {"lblMain(9)", "+"}, {"tab 1", "-"}}},
        {"A restrict box set by code enables its count in a disabled group",
         [](T& t) {
             t.Set("chkOffline(0)", 0);
             t.Set("chkUnblock(0)", 0);
         },
         [](T& t) {
             // Both restriction boxes are disabled and at 0 by now. Setting them still runs their
             // handlers, which enable the counts, so the result is "1-" for the box beside "1+"
             // for its text.
             t.Set("chkUnblock(1)", 1);
             t.Set("chkOffline(1)", 1);
         },
         {{"chkUnblock(1)", "1-"}, {"txtUnblock", "1+"}, {"updnUnblock", "1+"}, {"txtOffline", "1+"}}},
        {"PIN change unchecked", [](T& t) { t.Write("txtLength(2)", "5", 5); }, [](T& t) { t.Set("chkPIN(0)", 0); },
         {{"txtLength(2)", "0-"}, {"updnLength(2)", "0-"}, {"lblMain(3)", "-"}, {"txtLengthU(2)", "0+"}}},
        {"PIN change checked again keeps the 0", [](T& t) { t.Set("chkPIN(0)", 0); },
         [](T& t) { t.Set("chkPIN(0)", 1); }, {{"txtLength(2)", "0+"}, {"updnLength(2)", "0+"}, {"lblMain(3)", "+"}}},
        {"Unblock PIN change unchecked", [](T& t) { t.Write("txtLengthU(2)", "7", 7); },
         [](T& t) { t.Set("chkPINU(0)", 0); },
         {{"txtLengthU(2)", "0-"}, {"updnLengthU(2)", "0-"}, {"lblMain(12)", "-"}, {"lblMain(3)", "+"}}},
        {"Repeat limit checked keeps its contents", [](T& t) { t.Write("txtRepeat", "3", 3); },
         [](T& t) { t.Set("chkRepeat", 1); }, {{"txtRepeat", "3+"}, {"updnRepeat", "3+"}, {"txtRepeatU", "1-"}}},
        {"Repeat limit unchecked resets it",
         [](T& t) {
             // A fresh repeat box is unchecked, and setting 0 on it would run nothing. It has to
             // be checked first for the uncheck path to run.
             t.Set("chkRepeatU", 1);
             t.Write("txtRepeatU", "3", 3);
         },
         [](T& t) { t.Set("chkRepeatU", 0); }, {{"txtRepeatU", "1-"}, {"updnRepeatU", "1-"}}},
        {"A grey repeat limit takes the uncheck path", [](T& t) { t.Set("chkRepeat", 1); },
         [](T& t) { t.Set("chkRepeat", 2); }, {{"txtRepeat", "1-"}, {"updnRepeat", "1-"}}},
    };
    for (const Transition& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture holds a plain pointer and its TearDown deletes the last dialog, so the old
        // one has to be deleted before the pointer is replaced.
        delete dialog;
        dialog = MakeDialog(*zeph);
        c.before(*this);
        std::vector<int> clicks;
        // The recorders are connected after before() has run, so they count the clicks of the
        // change alone. Qt calls slots in the order they were connected, so a recorder notes its
        // index after the form's own handler has returned; a box changed inside that handler is
        // therefore noted first. The slots refer to this round's vector, and they end with the
        // dialog.
        for (int i = 0; i < 8; ++i) {
            QObject::connect(Check(Allow("chkAllow", i)), &ax::CheckBox::Click, [&clicks, i] { clicks.push_back(i); });
            QObject::connect(Check(Allow("chkAllowU", i)), &ax::CheckBox::Click,
                             [&clicks, i] { clicks.push_back(100 + i); });
        }
        c.change(*this);
        for (const auto& [name, state] : c.after) {
            EXPECT_EQ((name == "tab 1" ? Snapshot()[name] : StateOf(name)), state) << name.toStdString();
        }
        EXPECT_EQ(clicks, c.clicks);
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(BehaviourTest, TheTwoTabsStayApart)
{
    // The tab is read off the name before the bracket: "txtAllowU(3)" gives "txtAllowU" and so tab
    // 1, "txtLength(0)" gives tab 0. Labels carry no such ending, which is why they are not
    // compared below.
    const auto tabOf = [](const QString& name) {
        const QString stem = name.section('(', 0, 0);
        return stem.endsWith('U') ? 1 : 0;
    };
    for (int changed : {0, 1}) {
        SCOPED_TRACE(changed);
        delete dialog;
        dialog = MakeDialog(*zeph);
        const std::map<QString, QString> before = Snapshot();
        const QString u = changed ? "U" : "";
        // Checking and then unchecking All characters runs both of its paths and ends with
        // Alphanumeric checked and enabled, so that the next change to it runs its uncheck path.
        Set("chkAll" + u, 1);
        Set("chkAll" + u, 0);
        Set("chkAllow" + u + "(0)", 0);
        Set("chkRepeat" + u, 1);
        Set("chkPIN" + u + "(0)", 0);
        UpDown("updnLength" + u + "(1)")->SetValue(9);
        const std::map<QString, QString> after = Snapshot();
        for (const auto& [name, state] : before) {
            const bool checked = name.startsWith("chk") || name.startsWith("txt") || name.startsWith("updn");
            // The card settings and the option boxes for unblocking belong to neither policy and
            // are left out. The count boxes txtUnblock and txtOffline are still compared when tab
            // 1 is the one changed.
            if (checked && tabOf(name) != changed && !name.startsWith("txtPerso") && !name.startsWith("chkPerso") &&
                !name.startsWith("chkUnblock") && !name.startsWith("chkOffline")) {
                EXPECT_EQ(after.at(name), state) << name.toStdString();
            }
        }
        const QString other = changed ? "" : "U";
        // Bounds are not part of a control's state string, so they are read separately. The
        // maximum length of 9 must have become the upper bound of the minimum length and repeat
        // limit on its own tab, while the other tab keeps 125.
        EXPECT_EQ(UpDown("updnLength" + other + "(0)")->Max(), 125);
        EXPECT_EQ(UpDown("updnLength" + u + "(0)")->Max(), 9);
        EXPECT_EQ(UpDown("updnRepeat" + u)->Max(), 9);
    }
}

TEST_F(BehaviourTest, ProtectedModeCautions)
{
    const QString a = vrlZeph::CPFAdvancedForm::kCautionA, b = vrlZeph::CPFAdvancedForm::kCautionB;
    for (bool visible : {false, true})
        for (int pkcs11 : {0, 1})
            for (int capi : {0, 1}) {
                SCOPED_TRACE(QString("visible %1 PKCS11 %2 CAPI %3").arg(visible).arg(pkcs11).arg(capi).toStdString());
                logged.clear();
                box->shown.clear();
                // The round before ended at grey with the dialog hidden. Going to 0 from there
                // logs nothing because the dialog is hidden, and it makes the 1 further down a
                // real change. Without the hide() at the end of the round, this line could add a
                // caution to the cleared log.
                Set("chkPerso(3)", 0);
                Set("chkPerso(1)", pkcs11);
                Set("chkPerso(0)", capi);
                dialog->setVisible(visible);
                Set("chkPerso(3)", 1);
                std::vector<QString> expected;
                // Checking the box brings caution A if PKCS #11 is on, and unchecking it brings
                // caution B if CryptoAPI is on, both only while the dialog is visible. With all
                // three true, the log grows to A, then A B, then A B A.
                if (visible && pkcs11)
                    expected.push_back(a);
                EXPECT_EQ(logged, expected);
                Set("chkPerso(3)", 0);
                if (visible && capi)
                    expected.push_back(b);
                EXPECT_EQ(logged, expected);
                Set("chkPerso(3)", 2); // grey: neither
                Set("chkPerso(3)", 1);
                if (visible && pkcs11)
                    expected.push_back(a);
                Set("chkPerso(3)", 2);
                EXPECT_EQ(logged, expected);
                // The cautions inform and do not undo: the box keeps the value it was given.
                EXPECT_EQ(Check("chkPerso(3)")->Value(), 2);
                // An ASSERT, because the loop below looks only at boxes that were shown and would
                // pass on an empty list.
                ASSERT_EQ(box->shown.size(), expected.size());
                for (const MsgBoxDouble::Shown& shown : box->shown) {
                    EXPECT_EQ(shown.icon, 48);
                    EXPECT_EQ(shown.style, 0);
                    EXPECT_EQ(shown.defaultbutton, 0);
                    EXPECT_EQ(shown.title, "Zeph");
                }
                dialog->hide();
            }
    // The header flags' own boxes run the handler and change nothing; a remembered answer shows no box.
    dialog->show();
    // PKCS #11 and CryptoAPI are both on, so checking box 3 calls for caution A and unchecking it
    // for caution B.
    Set("chkPerso(1)", 1);
    Set("chkPerso(0)", 1);
    Set("chkPerso(2)", 1);
    logged.clear();
    box->shown.clear();
    // The remembered answer suppresses the message box but not the log entry. It is kept outside
    // the dialog, and ZeroRecordValues in SetUp clears it for the next test.
    vrlZeph::RecordValue(vrlZeph::MsgKind::StandardError) = 1;
    Set("chkPerso(3)", 1);
    Set("chkPerso(3)", 0);
    EXPECT_EQ(logged, (std::vector<QString>{a, b}));
    EXPECT_TRUE(box->shown.empty());
    EXPECT_EQ(Check("chkPerso(3)")->Value(), 0);
    EXPECT_TRUE(trapped.empty());
}

} // namespace
