/*
 * Checks which events the button raises, and in what order, for mouse, keyboard and timer input.
 * An event sink on the button appends the name of each event to a list, and Take returns that list
 * and empties it, so each expectation covers just the steps since the last call. Alongside the
 * events the tests read the pressed and hover state that decides between Click, DropDownClick and
 * neither. For hover, pointerOver must be set before the move or clock step that is to notice it.
 */
#include "ButtonFixture.h"

#include "ax/Dispatch.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

using Events = std::vector<std::string>;

class Input : public ButtonTest {
protected:
    void SetUp() override
    {
        ButtonTest::SetUp();
        button->resize(100, 30);
        // Created after the base SetUp, because it attaches to the button made there.
        sink = std::make_unique<ax::EventSink>(*button, button->Dispids(),
                                               [this](const ax::DispEntry& e, QVariantList& args) {
                                                   std::string name = e.name;
                                                   if (name == "KeyPress") {
                                                       // The key code is recorded before it is cleared, so
                                                       // the log shows what arrived: "KeyPress 32" for the
                                                       // space bar. The arguments are passed by reference,
                                                       // which lets a host change them.
                                                       name += " " + args[0].toString().toStdString();
                                                       args[0] = 0; // the host clears the key
                                                   }
                                                   events.push_back(name);
                                               });
    }
    void Mouse(QEvent::Type type, float x, Qt::MouseButton b = Qt::LeftButton,
               Qt::MouseButtons held = Qt::LeftButton)
    {
        QMouseEvent event(type, QPointF(x, 10), QPointF(x, 10), b, held, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &event);
    }
    void Press(float x, Qt::MouseButton b = Qt::LeftButton) { Mouse(QEvent::MouseButtonPress, x, b, b); }
    void Release(float x, Qt::MouseButton b = Qt::LeftButton) { Mouse(QEvent::MouseButtonRelease, x, b, Qt::NoButton); }
    void Move(float x, Qt::MouseButtons held = Qt::NoButton) { Mouse(QEvent::MouseMove, x, Qt::NoButton, held); }
    // Leaves an empty list behind for the next step.
    Events Take() { return std::exchange(events, {}); }

    Events events;
    // Declared after events, and in the derived class, so it is destroyed before the list it
    // writes to and before the form that owns the button.
    std::unique_ptr<ax::EventSink> sink;
};

// The part decided at the press and the place of the release must agree before a click follows. A
// press at 90 already belongs to the drop-down part, but a release there does not yet count for
// it: 90 to 90 gives no click, 90 to 91 gives DropDownClick. Pressing at 89 and releasing at 91
// crosses the parts and gives neither.
TEST_F(Input, PressAndReleaseBoundariesOfTheDropDownPart)
{
    button->SetDropDown(true);
    struct Case {
        float press, release;
        std::int16_t part;
        Events expected;
    } cases[] = {
        {89, 89, 0, {"MouseDown", "MouseUp", "Click"}},
        {90, 90, 1, {"MouseDown", "MouseUp"}},
        {90, 91, 1, {"MouseDown", "MouseUp", "DropDownClick"}},
        {89, 91, 0, {"MouseDown", "MouseUp"}},
        {89, 100, 0, {"MouseDown", "MouseUp"}},
    };
    for (const Case& c : cases) {
        Press(c.press);
        EXPECT_EQ(button->RuntimeState().PressedPart, c.part) << c.press;
        Release(c.release);
        EXPECT_EQ(Take(), c.expected) << c.press << " " << c.release;
        // A release puts the part back to -1, whether or not it clicked.
        EXPECT_EQ(button->RuntimeState().PressedPart, -1);
    }
    button->SetDropDown(false);
    Press(95);
    Release(99);
    EXPECT_EQ(Take(), (Events{"MouseDown", "MouseUp", "Click"})) << "without the part, the right edge clicks";
}

// Dragging outside with the right button held leaves MainPressed set, where the left button would
// clear it, so coming back and releasing still clicks.
TEST_F(Input, RightButtonClicksButDoesNotTrackThePress)
{
    Press(50, Qt::RightButton);
    Move(150, Qt::RightButton);
    EXPECT_TRUE(button->RuntimeState().MainPressed);
    Move(50, Qt::RightButton);
    Release(50, Qt::RightButton);
    EXPECT_EQ(Take(), (Events{"MouseDown", "MouseMove", "MouseMove", "MouseUp", "Click"}));
}

TEST_F(Input, DragOutAndBack)
{
    button->SetDropDown(true);
    pointerOver = true;
    Move(50);
    EXPECT_EQ(Take(), (Events{"MouseEnter", "MouseMove"}));
    EXPECT_TRUE(button->HasExitTimer());
    Press(50);
    pointerOver = false;
    // Leaving with the left button held raises MouseExit before MouseMove, drops the pressed part
    // to -1 and stops the exit timer.
    Move(150, Qt::LeftButton);
    EXPECT_EQ(Take(), (Events{"MouseDown", "MouseExit", "MouseMove"}));
    EXPECT_FALSE(button->RuntimeState().MainPressed);
    EXPECT_EQ(button->RuntimeState().PressedPart, -1);
    EXPECT_FALSE(button->HasExitTimer());

    pointerOver = true;
    // Coming back does not restore the main press. The release at 50 then clicks nothing, since
    // the part is no longer the main one and 50 is not in the drop-down part.
    Move(50, Qt::LeftButton);
    EXPECT_EQ(Take(), (Events{"MouseEnter", "MouseMove"}));
    EXPECT_TRUE(button->RuntimeState().DropDownPressed) << "no part counts as the drop-down part";
    Release(50);
    EXPECT_EQ(Take(), (Events{"MouseUp"})) << "never Click after the reset";

    Press(50);
    pointerOver = false;
    Move(150, Qt::LeftButton);
    pointerOver = true;
    // With the part at -1, a release over the drop-down part gives DropDownClick although the
    // press began on the main face.
    Move(95, Qt::LeftButton);
    Take();
    Release(95);
    EXPECT_EQ(Take(), (Events{"MouseUp", "DropDownClick"}));
}

// The double click takes the place of the second press, so it brings DblClick and no MouseDown.
// Its release repeats DropDownClick in the drop-down part, but on the main face it gives no second
// Click.
TEST_F(Input, DoubleClick)
{
    button->SetDropDown(true);
    Press(95);
    Release(95);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(95, 10), QPointF(95, 10), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &dbl);
    Release(95);
    EXPECT_EQ(Take(), (Events{"MouseDown", "MouseUp", "DropDownClick", "DblClick", "MouseUp", "DropDownClick"}));
    button->SetDropDown(false);
    Press(50);
    Release(50);
    // The reused event still carries x 95, which is part of the main face now that DropDown is
    // false.
    QCoreApplication::sendEvent(button, &dbl);
    Release(50);
    EXPECT_EQ(Take(), (Events{"MouseDown", "MouseUp", "Click", "DblClick", "MouseUp"}));
}

// No move event tells the button that the pointer has left; the exit timer asks the pointer hook
// on each tick. The first 50 ms find the pointer still there, the next 50 ms end the hover and
// stop the timer.
TEST_F(Input, HoverEndsWithinOneTickOfTheExitTimer)
{
    pointerOver = true;
    Move(50);
    Take();
    clock.Advance(50);
    EXPECT_TRUE(Take().empty()) << "still over the control";
    EXPECT_TRUE(button->RuntimeState().MouseOver);
    pointerOver = false; // the pointer left without a move reaching the control
    clock.Advance(50);
    EXPECT_EQ(Take(), (Events{"MouseExit"}));
    EXPECT_FALSE(button->RuntimeState().MouseOver);
    EXPECT_FALSE(button->HasExitTimer());
    EXPECT_EQ(clock.Running(), 0u);
    // Ten more intervals must stay silent, or the timer would still be running.
    clock.Advance(500);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Input, SpaceAccessKeyAndTheDefaultButtonClick)
{
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(button, &space);
    // Space clicks between KeyDown and KeyPress, so a host that clears the key in KeyPress comes
    // too late to prevent the click.
    EXPECT_EQ(Take(), (Events{"KeyDown", "Click", "KeyPress 32"}));
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(button, &a);
    EXPECT_EQ(Take(), (Events{"KeyDown", "KeyPress 97"}));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(Take(), (Events{"KeyDown", "KeyPress 13"})) << "Enter clicks only as the default";
    // Called directly with a letter, since AccessKeys is still empty on a button whose caption was
    // never set.
    button->NotifyAccessKey('c');
    EXPECT_EQ(Take(), (Events{"Click"}));
    // As the default button, it answers Enter with Click alone; KeyDown and KeyPress no longer
    // appear.
    site->SetDefault(true);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(Take(), (Events{"Click"}));
}

} // namespace
