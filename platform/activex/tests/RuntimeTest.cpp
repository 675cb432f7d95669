/*
 * Checks the ax runtime functions and the standard controls, using real widgets on one
 * QApplication. Controls are driven both by their setters and by simulated key events, while
 * lambdas connected to their signals count or record what comes out. Tests that depend on the
 * keyboard focus show a window and activate it first. The message box hook, beep hook and override
 * cursor outlive a test, so a test that sets one puts it back before it ends.
 */
#include "ax/Control.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

namespace {

using axtest::ErrorOf;

class Runtime : public ::testing::Test {
protected:
    QApplication& application = qttesting::Application();
};

// Reading skips blanks, tabs and newlines anywhere and stops at the first character that cannot
// continue the number. So "\t7\n8" gives 78, "1.2.3" ends at its second point as 1.2, and
// "-3.5e2x" is -3.5 times 100. An exponent letter with no digits after it is ignored ("1e" gives
// 1), D serves as well as e, and text with no number gives 0.
TEST_F(Runtime, Val)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"90", 90},      {" 1 2 3", 123}, {"12abc", 12}, {"-3.5e2x", -350}, {"2D1", 20},  {"&HFF", 255},
                 {"&o17", 15},    {"", 0},         {"abc", 0},    {".5", 0.5},       {"1e", 1},    {"\t7\n8", 78},
                 {"+4", 4},       {"1.2.3", 1.2}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ax::Val(c.text), c.value) << c.text;
    }
}

TEST_F(Runtime, TrimTakesOnlyBlanks)
{
    EXPECT_EQ(ax::Trim("  a b  "), "a b");
    EXPECT_EQ(ax::Trim("\ta\t"), "\ta\t");
    EXPECT_EQ(ax::Trim("   "), "");
}

TEST_F(Runtime, ScreenPointerIsTheOverrideCursor)
{
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    ax::Screen::SetMousePointer(ax::vbHourglass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt stacks override cursors, so the second pointer has to replace the first: were it pushed
    // on top, a single restore for vbDefault would uncover the hourglass and the last check would
    // fail.
    ax::Screen::SetMousePointer(ax::vbIbeam);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    ax::Screen::SetMousePointer(ax::vbDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Runtime, MsgBoxHookAndSendKeys)
{
    QString seen;
    auto previous = ax::SetMsgBoxHook([&](const QString& prompt, std::int32_t buttons, const QString& title) {
        seen = QString("%1|%2|%3").arg(prompt).arg(buttons).arg(title);
        return ax::vbYes;
    });
    EXPECT_EQ(ax::MsgBox("Go?", ax::vbYesNo | ax::vbQuestion, "T"), ax::vbYes);
    // The hook gets the buttons as one sum: vbYesNo is 4 and vbQuestion 32, hence 36.
    EXPECT_EQ(seen, "Go?|36|T");
    // The hook writes to a local by reference, so it must not stay installed after the test
    // returns.
    ax::SetMsgBoxHook(previous);

    QWidget window;
    ax::TextBox first(&window), second(&window);
    window.show();
    first.setFocus();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::focusWidget(), &first);
    ax::SendKeys("{TAB}");
    ax::DoEvents();
    EXPECT_EQ(QApplication::focusWidget(), &second);
    EXPECT_EQ(ErrorOf([] { ax::SendKeys("a"); }), ax::errInvalidCall);
}

TEST_F(Runtime, TextBox)
{
    ax::TextBox box;
    int changes = 0;
    QObject::connect(&box, &ax::TextBox::Change, [&] { ++changes; });
    // The handler gets the key by reference: what it leaves there is what is typed, and 0 drops
    // the key. For 'b', 98 - 32 = 66 types 'B'.
    QObject::connect(&box, &ax::TextBox::KeyPress, [](std::int16_t& key) {
        if (key == 'x')
            key = 0;
        else if (key >= 'a' && key <= 'z')
            key = static_cast<std::int16_t>(key - 32);
    });
    box.SetText("A");
    EXPECT_EQ(changes, 1);
    QTest::keyClicks(&box, "bxc");
    EXPECT_EQ(box.Text(), "ABC");
    // SetText made one Change and the typed B and C one each; the dropped x makes none.
    EXPECT_EQ(changes, 3);
    box.SetMaxLength(2);
    box.SetText("12345");
    EXPECT_EQ(box.Text(), "12");
    box.SetMaxLength(0);
    box.SetText("12345");
    EXPECT_EQ(box.Text(), "12345");
    box.SetPasswordChar("*");
    EXPECT_EQ(box.echoMode(), QLineEdit::Password);
    EXPECT_EQ(box.displayText(), "*****"); // the character set, not the style's own
    box.SetPasswordChar("#");
    EXPECT_EQ(box.displayText(), "#####");
    box.SetPasswordChar("");
    EXPECT_EQ(box.displayText(), "12345");
    box.SetLocked(true);
    QTest::keyClicks(&box, "z");
    EXPECT_EQ(box.Text(), "12345");
}

// Password boxes of one character share how they show it: each box keeps its
// own character while another changes or goes.
TEST_F(Runtime, PasswordBoxesKeepTheirCharacterWhileOthersChangeOrGo)
{
    auto first = std::make_unique<ax::TextBox>();
    ax::TextBox second, third;
    for (ax::TextBox* box : {first.get(), &second, &third}) {
        box->SetText("abc");
        box->SetPasswordChar("*");
    }
    third.SetPasswordChar("#");
    first->SetPasswordChar("%");
    EXPECT_EQ(first->displayText(), "%%%");
    EXPECT_EQ(second.displayText(), "***");
    EXPECT_EQ(third.displayText(), "###");
    // The only box showing % goes, then a new one asks for %: whatever the boxes share for a
    // character must still work after its last user is gone.
    first.reset();
    ax::TextBox fourth;
    fourth.SetText("ab");
    fourth.SetPasswordChar("%");
    // New text makes the box build its masks afresh, so a character lost to the other boxes'
    // changes would show here.
    second.SetText("abcd");
    EXPECT_EQ(fourth.displayText(), "%%");
    EXPECT_EQ(second.displayText(), "****");
    EXPECT_EQ(third.displayText(), "###");
    // What each box's style answers, as a new polish of the box asks it.
    auto shown = [](ax::TextBox& box) {
        return QChar(box.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &box));
    };
    EXPECT_EQ(shown(second), u'*');
    EXPECT_EQ(shown(third), u'#');
    EXPECT_EQ(shown(fourth), u'%');
}

TEST_F(Runtime, TextBoxControlCodesAndLostFocus)
{
    QWidget window;
    ax::TextBox box(&window), other(&window);
    std::vector<int> seen;
    bool drop = true;
    QObject::connect(&box, &ax::TextBox::KeyPress, [&](std::int16_t& key) {
        // Recorded before the handler may zero it, so dropped keys are listed too. Backspace (8)
        // is let through even while the others are dropped.
        seen.push_back(key);
        if (drop && key != 8)
            key = 0;
    });
    int lost = 0;
    QObject::connect(&box, &ax::TextBox::LostFocus, [&] { ++lost; });
    window.show();
    QApplication::setActiveWindow(&window);
    box.setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &box);
    box.SetText("12");
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_X, Qt::ControlModifier); // dropped: no cut
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClick(&box, Qt::Key_Tab); // dropped: the focus stays
    EXPECT_EQ(QApplication::focusWidget(), &box);
    EXPECT_EQ(box.Text(), "12");
    // End removes the selection, so Backspace takes only the 2 and not the whole text.
    QTest::keyClick(&box, Qt::Key_End);
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.Text(), "1");
    // Ctrl with a letter arrives as the letter's place in the alphabet: C is 3, X 24, V 22. Return
    // is 13, Tab 9 and Backspace 8; End raises no KeyPress.
    EXPECT_EQ(seen, (std::vector<int>{3, 24, 22, 13, 9, 8}));
    EXPECT_EQ(lost, 0);

    // Passed on, the keys do their usual work.
    drop = false;
    box.SetText("ab");
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(box.Text(), "");
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.Text(), "ab");
    QTest::keyClick(&box, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &other);
    EXPECT_EQ(lost, 1);
    // The window losing the activation is not a LostFocus.
    box.setFocus();
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    EXPECT_EQ(lost, 1);
}

TEST_F(Runtime, CheckBoxClicksWhileDisabledAndShowsGreyAsPartial)
{
    ax::CheckBox check;
    int clicks = 0;
    QObject::connect(&check, &ax::CheckBox::Click, [&] { ++clicks; });
    // A disabled button ignores QAbstractButton::click(), so Click for a value set by code cannot
    // depend on it.
    check.SetEnabled(false);
    check.SetValue(1);
    check.SetValue(2);
    EXPECT_EQ(check.checkState(), Qt::PartiallyChecked);
    check.SetValue(2);
    check.SetValue(0);
    // The values 1, 2 and 0 each count once; setting 2 again changes nothing and raises no Click.
    EXPECT_EQ(clicks, 3);
}

TEST_F(Runtime, BeepHook)
{
    int beeps = 0;
    ax::BeepHook previous = ax::SetBeepHook([&] { ++beeps; });
    ax::Beep();
    ax::Beep();
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(previous);
    EXPECT_TRUE(ax::SetBeepHook(previous)); // gives back the counting hook
}

TEST_F(Runtime, ButtonsAndLists)
{
    QWidget frame;
    ax::CheckBox check(&frame);
    int clicks = 0;
    QObject::connect(&check, &ax::CheckBox::Click, [&] { ++clicks; });
    check.SetValue(1);
    check.SetValue(2);
    EXPECT_EQ(check.Value(), 2);
    // A click on grey leads to 1, not to 0, and counts as the third Click.
    check.click();
    EXPECT_EQ(check.Value(), 1);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(ErrorOf([&] { check.SetValue(3); }), 380);

    ax::OptionButton a(&frame), b(&frame);
    int selected = 0;
    QObject::connect(&b, &ax::OptionButton::Click, [&] { ++selected; });
    a.SetValue(true);
    b.SetValue(true);
    EXPECT_FALSE(a.Value());
    EXPECT_EQ(selected, 1);

    ax::ListBox list(&frame);
    list.AddItem("b");
    list.AddItem("a", 0);
    EXPECT_EQ(ErrorOf([&] { list.AddItem("z", 3); }), ax::errInvalidCall);
    EXPECT_EQ(list.ListCount(), 2);
    EXPECT_EQ(list.List(0), "a");
    EXPECT_EQ(list.ListIndex(), -1);
    list.SetListIndex(1);
    EXPECT_EQ(list.ListIndex(), 1);
    list.Clear();
    EXPECT_EQ(list.ListCount(), 0);

    // Visible and Enabled are the control's own flags.
    frame.hide();
    check.SetEnabled(true);
    frame.setEnabled(false);
    EXPECT_TRUE(check.Visible());
    EXPECT_TRUE(check.Enabled());
    check.SetName("chkGina", 2);
    EXPECT_EQ(check.Name(), "chkGina(2)");
    check.Move(150, 300, 1500, 300);
    // Move takes twips, 15 to the pixel: 150/15 = 10, 300/15 = 20, 1500/15 = 100. Top answers in
    // twips again.
    EXPECT_EQ(check.geometry(), QRect(10, 20, 100, 20));
    EXPECT_EQ(check.Top(), 300);
}

// A control with key preview sees its children's keys first.
class Previewing : public ax::Control {
public:
    Previewing() : Control("Previewing") { SetKeyPreview(true); }
    ax::DispTable Dispids() const override { return {}; }
    QString keys;

protected:
    void OnKeyPress(std::int16_t& key) override
    {
        // Noted before the key may be dropped, so q is in keys though it does not reach the text
        // box.
        keys += QChar(key);
        if (key == 'q')
            key = 0;
    }
};

TEST_F(Runtime, KeyPreview)
{
    Previewing control;
    ax::TextBox box(&control);
    control.show();
    box.setFocus();
    QApplication::setActiveWindow(&control);
    QTest::keyClicks(&box, "aqb");
    EXPECT_EQ(control.keys, "aqb");
    EXPECT_EQ(box.Text(), "ab");
}

} // namespace
