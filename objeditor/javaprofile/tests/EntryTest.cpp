/*
 * Types, pastes and clicks in the shown dialog to test how its number boxes take input. Three
 * stages are kept apart: the key filter lets digits through, the key count is also clamped while
 * it changes, and the range check runs when a box loses the focus. That last check corrects the
 * text, moves the up-down and beeps, so most tests enter a box, change its text and then move the
 * focus away. Since focus changes need an active window, a test that rebuilds the dialog has to
 * call ShowActive again.
 */
#include "DialogFixture.h"

using namespace javaprofiletest;

namespace {

class EntryTest : public DialogFixture {
public:
    void SetUp() override
    {
        // The base class builds the dialog, so it must run before the dialog can be shown.
        DialogFixture::SetUp();
        ShowActive();
    }
    // Gives box the focus with its whole text selected, as a click and select-all would.
    void Enter(ax::TextBox* box)
    {
        box->setFocus();
        // With the whole text selected, the first key typed replaces the old contents instead of
        // adding to them.
        box->selectAll();
        // An ASSERT in a helper returns from the helper alone; the test that called it goes on.
        ASSERT_EQ(QApplication::focusWidget(), box);
    }
    // Runs posted events (the Tab that Enter posts).
    static void Settle() { QCoreApplication::processEvents(); }
};

TEST_F(EntryTest, TheDigitFilterDropsEveryOtherKeySilently)
{
    for (const char* name : {"txtPerso(1)", "txtLength(0)", "txtAllowU(3)", "txtOffline", "txtPINAttemptsU"}) {
        SCOPED_TRACE(name);
        // Among these five names a capital U followed by nothing but an index or the end marks a
        // box on tab 1.
        dialog->tabMain->SetCurrTab(QString(name).contains('U') ? 1 : 0);
        ax::TextBox* box = Text(name);
        Enter(box);
        box->clear();
        // Letters, blank, minus, point and comma are dropped, so the digits 1 and 2 remain and
        // make "12". The control keys after it must leave that text alone, while Backspace still
        // works.
        QTest::keyClicks(box, "a1 -.,Z2");
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(box->Text(), "12");
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->Text(), "1");
        EXPECT_EQ(QApplication::focusWidget(), box);
    }
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(logged.empty());
}

TEST_F(EntryTest, EnterMovesTheFocusAndChecksTheBoxLeft)
{
    ax::TextBox* box = Text("txtPINAttempts");
    Enter(box);
    // 16 is one above the limit of 15 and may stand while it is typed. Leaving the box turns it
    // into 15 with one beep.
    QTest::keyClicks(box, "16");
    bool okPressed = false;
    // Return must act as Tab in these boxes and not press the OK button.
    QObject::connect(dialog->cmdOK, &ax::CommandButton::Click, [&] { okPressed = true; });
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->Text(), "16"); // the Tab is posted, not yet handled
    Settle();
    EXPECT_FALSE(okPressed);
    EXPECT_EQ(QApplication::focusWidget(), Check("chkPIN(0)"));
    EXPECT_EQ(box->Text(), "15");
    EXPECT_EQ(beeps, 1);

    // The read-only file name box too: unchanged, focus on.
    ax::TextBox* file = Text("txtPerso(3)");
    file->SetText("card.cpf");
    Enter(file);
    QTest::keyClick(file, Qt::Key_Return);
    Settle();
    EXPECT_EQ(file->Text(), "card.cpf");
    EXPECT_NE(QApplication::focusWidget(), file);
    EXPECT_FALSE(okPressed);
}

TEST_F(EntryTest, TheKeyCountIsClampedWhileTyped)
{
    ax::TextBox* box = Text("txtPerso(0)");
    Enter(box);
    QTest::keyClick(box, Qt::Key_2);
    EXPECT_EQ(box->Text(), "2");
    // 2 and 0 would make 20, which is above 15, so the box shows 15 at once and without a beep.
    QTest::keyClick(box, Qt::Key_0);
    EXPECT_EQ(box->Text(), "15");
    // The 2048-bit dialog's range starts at 0: the box may be emptied or hold 0.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->Text(), For2048() ? "" : "1");
    box->selectAll();
    QTest::keyClick(box, Qt::Key_0);
    EXPECT_EQ(box->Text(), For2048() ? "0" : "1");
    // The texts pass through the clamp one after another; the last one, 7, is in range and must
    // stand unaffected by those before it.
    for (const char* text : {"0", "", "99", "-4", "abc", "7"})
        box->SetText(text);
    EXPECT_EQ(box->Text(), "7");
    box->SetText("99");
    EXPECT_EQ(box->Text(), "15");
    EXPECT_EQ(UpDown("updPerso(0)")->Value(), 1); // never touched
    // The space boxes are not clamped while typed.
    ax::TextBox* space = Text("txtPerso(1)");
    Enter(space);
    // Six digits are typed, but the box holds at most five characters, so the text ends at 99999.
    QTest::keyClicks(space, "999999");
    EXPECT_EQ(space->Text(), "99999");
    EXPECT_EQ(beeps, 0);
}

TEST_F(EntryTest, RangeChecksOnLeavingABox)
{
    // An empty before is skipped. The text and the up-down's value are given separately because
    // the check rewrites the text only when its value is out of range: "007" stays as typed while
    // the up-down goes to 7.
    struct Case {
        const char* name;
        std::function<void(EntryTest&)> before;
        const char* box;
        const char* text; // put in as pasted text
        const char* after;
        std::int32_t value; // of the box's up-down afterwards
        int beeps;
    };
    // The values agree with TextWholeNumber: blanks are skipped, so "1 2" is 12; reading stops at
    // a letter, so "2e1" is 2; and 1.5 and 2.5 both round to 2. An empty text counts as 0, which
    // stays where the minimum is 0 and becomes "1" with a beep where it is 1.
    const std::vector<Case> cases = {
        {"attempts 15", {}, "txtPINAttempts", "15", "15", 15, 0},
        {"attempts 16", {}, "txtPINAttempts", "16", "15", 15, 1},
        {"attempts 0", {}, "txtPINAttempts", "0", "1", 1, 1},
        {"attempts empty", {}, "txtPINAttemptsU", "", "1", 1, 1},
        {"class count empty", {}, "txtAllow(2)", "", "", 0, 0},
        {"history empty", {}, "txtLengthU(2)", "", "", 0, 0},
        {"007", {}, "txtAllowU(1)", "007", "007", 7, 0},
        {"pasted 1.5", {}, "txtAllow(0)", "1.5", "1.5", 2, 0},
        {"pasted 2.5", {}, "txtAllow(0)", "2.5", "2.5", 2, 0},
        {"pasted -3", {}, "txtOffline", "-3", "1", 1, 1},
        {"blank between digits", {}, "txtLength(0)", "1 2", "1 2", 12, 0},
        {"an exponent ends the number", {}, "txtLength(1)", "2e1", "2e1", 2, 0},
        {"offline 99", {}, "txtOffline", "99", "15", 15, 1},
        {"class minimum 200 is saved as its bound", {}, "txtAllow(4)", "200", "125", 125, 1},
        {"maximum length 10, then minimum length 12",
         [](EntryTest& t) {
             t.Enter(t.Text("txtLength(1)"));
             // The 10 takes effect when the loop moves the focus to txtLength(0). Being in range
             // it makes no sound, so the one beep expected belongs to the 12.
             t.Text("txtLength(1)")->SetText("10");
         },
         "txtLength(0)", "12", "10", 10, 1},
        {"maximum length 10 bounds the repeat limit",
         [](EntryTest& t) {
             // The repeat count is disabled until its check box is checked, and a disabled box
             // cannot take the focus.
             t.Check("chkRepeat")->SetValue(1);
             t.Enter(t.Text("txtLength(1)"));
             t.Text("txtLength(1)")->SetText("10");
         },
         "txtRepeat", "11", "10", 10, 1},
        {"maximum length 200", {}, "txtLength(1)", "200", "125", 125, 1},
        {"unblock PIN's maximum length leaves the user PIN's bounds",
         [](EntryTest& t) {
             // A maximum of 10 for the unblock PIN must not lower the user PIN's bound, so 12 is
             // accepted there without a beep.
             t.Enter(t.Text("txtLengthU(1)"));
             t.Text("txtLengthU(1)")->SetText("10");
         },
         "txtLength(0)", "12", "12", 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete dialog;
        dialog = MakeDialog(*zeph);
        ShowActive();
        if (c.before)
            c.before(*this);
        beeps = 0;
        ax::TextBox* box = Text(c.box);
        Enter(box);
        // Text set this way does not pass the key filter, so "1.5" and "-3" can reach the range
        // check.
        box->SetText(QString::fromUtf8(c.text));
        Check("chkPerso(0)")->setFocus(); // leave the box
        EXPECT_EQ(box->Text(), c.after);
        EXPECT_EQ(UpDown("updn" + QString(c.box).mid(3))->Value(), c.value);
        EXPECT_EQ(beeps, c.beeps);
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(EntryTest, LeavingTheMaximumLengthMovesTheBoundsOfItsPolicy)
{
    ax::TextBox* max = Text("txtLength(1)");
    Enter(max);
    max->SetText("200");
    Check("chkPerso(0)")->setFocus();
    // The bound written also became the value, and the propagation followed it.
    EXPECT_EQ(UpDown("updnLength(0)")->Max(), 125);
    EXPECT_EQ(UpDown("updnRepeat")->Max(), 125);
    EXPECT_EQ(UpDown("updnLengthU(0)")->Max(), 125);
    Enter(max);
    // 8 is in range and becomes the upper bound of the minimum length and repeat limit of the user
    // PIN. The unblock PIN's bound stays at 125.
    max->SetText("8");
    Check("chkPerso(0)")->setFocus();
    EXPECT_EQ(UpDown("updnLength(0)")->Max(), 8);
    EXPECT_EQ(UpDown("updnRepeat")->Max(), 8);
    EXPECT_EQ(UpDown("updnLengthU(0)")->Max(), 125);
    EXPECT_EQ(UpDown("updnLength(0)")->Value(), 1); // values and texts stay
    EXPECT_EQ(Text("txtLength(0)")->Text(), "1");
}

TEST_F(EntryTest, TheBoxLeftForOkOrCancelIsCheckedFirst)
{
    for (int button : {0, 1}) {
        SCOPED_TRACE(button);
        delete dialog;
        dialog = MakeDialog(*zeph);
        // Fields that pass OK's checks.
        dialog->m_cv = zeph.get();
        zeph->m_MaxPIN = zeph->m_MaxPINUnblock = "14";
        Check("chkPerso(0)")->SetValue(1);
        Text("txtPerso(1)")->SetText("1");
        Text("txtPerso(2)")->SetText("1");
        ShowActive();
        beeps = 0;
        ax::TextBox* box = Text("txtLength(2)");
        Enter(box);
        // The history length goes up to 50, so 99 has to be corrected to 50.
        box->SetText("99");
        QString seen;
        auto* target = Find<ax::CommandButton>(QString("cmdOK(%1)").arg(button));
        // Text and value are read while Click runs. They show that the box was left and checked
        // before the button acted, for Cancel as well as for OK.
        QObject::connect(target, &ax::CommandButton::Click,
                         [&] { seen = box->Text() + " " + QString::number(UpDown("updnLength(2)")->Value()); });
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_EQ(seen, "50 50");
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(dialog->bOK, button == 0);
    }
}

TEST_F(EntryTest, AnArrowClickChecksTheBuddyFirst)
{
    ax::TextBox* box = Text("txtLength(1)");
    ax::UpDown* updown = UpDown("updnLength(1)");
    Enter(box);
    // The up-down still stands at 14. The click must first take over the typed 20 and then step,
    // giving 21 and not 15.
    box->SetText("20");
    QTest::mouseClick(updown->UpButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), updown);
    EXPECT_EQ(updown->Value(), 21);
    EXPECT_EQ(box->Text(), "21");
    EXPECT_EQ(UpDown("updnLength(0)")->Max(), 21);
    EXPECT_EQ(beeps, 0);
    // Stepping down lowers the bounds and leaves the minimum length alone.
    ax::UpDown* minimum = UpDown("updnLength(0)");
    Enter(Text("txtLength(0)"));
    Text("txtLength(0)")->SetText("4");
    // The click takes the focus from the minimum length, whose 4 is taken over, and steps the
    // maximum length from 21 to 20. The bound of 20 lies above 4, so the minimum length stays.
    QTest::mouseClick(updown->DownButton(), Qt::LeftButton);
    EXPECT_EQ(minimum->Value(), 4);
    EXPECT_EQ(minimum->Max(), 20);
}

} // namespace
