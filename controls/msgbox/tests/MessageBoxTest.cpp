/*
 * Tests the message box in process, with the control placed on a form. MessageBox does not return
 * while its box is open, so the fixture's Show first queues a callback, which runs from the event
 * loop, checks the open form and has to close it or press a button, or the test would hang. The
 * result, the check box value copied back and the recorded change notices are checked once the
 * call has returned. Other tests look at the layout in twips and at the painted pixels.
 */
#include "vrlCMB/frmMsgBox.h"
#include "vrlCMB/ksmCustomMsgBox.h"

#include "ax/Convert.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "testing/root.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

namespace {

using vrlCMB::CustomMsgBox;
using vrlCMB::frmMsgBox;

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = &container.Place(box, 0, 0, 480, 480);
        // Keeps the names in the order they arrive, so a test can compare the whole list and
        // notice a missing or an extra notice.
        QObject::connect(&box, &ax::Control::propertyChanged,
                         [this](const QString& key) { changed.push_back(key.toStdString()); });
    }

    // Runs `answer` on the open box from the event loop while MessageBox waits.
    int Show(const std::function<void(frmMsgBox&)>& answer, const QString& message = "Go on?",
             int icon = 0, int style = 0, int defaultbutton = 0, const QString& title = "Title")
    {
        // The timer fires only when an event loop runs, which happens inside MessageBox, after
        // m_Form is set. Locals that the callback refers to stay alive, because Show does not
        // return before the box is closed.
        QTimer::singleShot(0, [this, answer] {
            ASSERT_NE(box.OpenForm(), nullptr);
            answer(*box.OpenForm());
        });
        return box.MessageBox(message, icon, style, defaultbutton, title);
    }
    // The letter x is the access key of none of the captions; the tests rely on the call pressing
    // the button whatever the letter.
    static void Press(frmMsgBox& form, int index) { form.cmdButton(index).NotifyAccessKey('x'); }
    // Gives -1 when no button is marked as the default.
    static int DefaultIndex(frmMsgBox& form)
    {
        for (int i = 0; i < 3; ++i)
            if (form.cmdButtonSite(i).Default())
                return i;
        return -1;
    }

    // Has to stay the first member: members are constructed in order, and Qt needs its application
    // object before any widget is made.
    QApplication& application = qttesting::Application();
    // Stands before box, so that box is destroyed first. A Qt parent deletes the children it still
    // has, and box is a member, not a heap object.
    ax::Form container;
    CustomMsgBox box;
    ax::Site* site = nullptr;
    std::vector<std::string> changed;
};

TEST_F(MessageBoxTest, StylesGiveTheirButtonsDefaultsAndResults)
{
    // results holds the expected return value of each button from left to right, so its length is
    // also the number of times the box is opened for that case.
    struct Case {
        int style, defaultbutton;
        QStringList captions;
        int defaultIndex;
        std::vector<int> results;
    } cases[] = {
        {0, 0, {"&OK"}, 0, {1}},
        {0, 256, {"&OK"}, 0, {1}},
        {1, 0, {"&OK", "&Cancel"}, 0, {1, 2}},
        {1, 512, {"&OK", "&Cancel"}, 1, {1, 2}},
        {2, 256, {"&Abort", "&Retry", "&Ignore"}, 1, {3, 4, 5}},
        {2, 1024, {"&Abort", "&Retry", "&Ignore"}, 0, {3, 4, 5}}, // an unknown default: the first
        {3, 512, {"&Yes", "&No", "&Cancel"}, 2, {6, 7, 2}},
        {3, 7, {"&Yes", "&No", "&Cancel"}, 0, {6, 7, 2}},
        {4, 0, {"&Yes", "&No"}, 0, {6, 7}},
        {4, 256, {"&Yes", "&No"}, 1, {6, 7}},
        {5, 0, {"&Retry", "&Cancel"}, 0, {4, 2}},
        {5, 256, {"&Retry", "&Cancel"}, 1, {4, 2}},
        // A style the control does not know: the OK box.
        {6, 0, {"&OK"}, 0, {1}},
        {7, 256, {"&OK"}, 0, {1}},
        {-1, 0, {"&OK"}, 0, {1}},
    };
    // Pressing a button ends the box, so each button needs a box of its own: three for the Yes, No
    // and Cancel style, one for OK.
    for (const Case& c : cases)
        for (std::size_t pressed = 0; pressed < c.results.size(); ++pressed) {
            int result = Show([&](frmMsgBox& form) {
                EXPECT_EQ(form.ButtonCount(), c.captions.size());
                for (int i = 0; i < c.captions.size(); ++i)
                    EXPECT_EQ(form.cmdButton(i).Caption(), c.captions[i]) << c.style;
                for (int i = static_cast<int>(c.captions.size()); i < 3; ++i) {
                    EXPECT_EQ(form.cmdButton(i).Caption(), "Command") << "untouched";
                    EXPECT_FALSE(form.cmdButton(i).isVisible()) << "out of the tab order";
                }
                EXPECT_EQ(DefaultIndex(form), c.defaultIndex) << c.style << "/" << c.defaultbutton;
                Press(form, static_cast<int>(pressed));
            }, "Go on?", 0, c.style, c.defaultbutton);
            EXPECT_EQ(result, c.results[pressed]) << c.style << " button " << pressed;
            EXPECT_EQ(box.OpenForm(), nullptr) << "the form is unloaded";
        }
}

TEST_F(MessageBoxTest, ButtonPictures)
{
    // Style 3 is the one that uses all three pictures. The type only tells icons from bitmaps, so
    // the tick and the no-entry sign are not told apart here.
    Show([](frmMsgBox& form) {
        EXPECT_EQ(form.cmdButton(0).Picture()->Type(), ole::Picture::Icon);   // the tick
        EXPECT_EQ(form.cmdButton(1).Picture()->Type(), ole::Picture::Icon);   // no entry
        EXPECT_EQ(form.cmdButton(2).Picture()->Type(), ole::Picture::Bitmap); // the cross
        form.close();
    }, "?", 0, 3);
    Show([](frmMsgBox& form) {
        EXPECT_EQ(form.cmdButton(0).Picture()->Type(), ole::Picture::None) << "Abort has none";
        form.close();
    }, "?", 0, 2);
}

TEST_F(MessageBoxTest, EnterPressesTheDefaultButton)
{
    // Style 4 with 256 makes No the default, whose result is 7. The key is sent to the form and
    // not to a button, so the form has to find the default button.
    int result = Show([](frmMsgBox& form) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QCoreApplication::sendEvent(&form, &enter);
    }, "?", 0, 4, 256);
    EXPECT_EQ(result, 7);
    // Space presses the focused button, in every style.
    for (int style : {0, 4, 6, 7}) {
        // Sends the whole keystroke, press and release, straight to the first button. That is Yes
        // in style 4, with result 6, and OK in the others, because 6 and 7 fall back to the OK
        // box.
        result = Show([](frmMsgBox& form) {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, " ");
                QCoreApplication::sendEvent(&form.cmdButton(0), &space);
            }
        }, "?", 0, style);
        EXPECT_EQ(result, style == 4 ? 6 : 1) << style;
    }
}

TEST_F(MessageBoxTest, LayoutInTwips)
{
    Show([](frmMsgBox& form) {
        EXPECT_EQ(form.lblText().left, 120);
        EXPECT_EQ(form.lblText().width, 1215) << "widened to the row";
        // The left edge 120, the row of 1215 and the right margin 240 add up to 1575. The row is
        // centred in that: (1575 - 1215) / 2 = 180.
        EXPECT_EQ(form.Width(), 1575);
        EXPECT_EQ(form.picBtnContainer().width, 1215);
        EXPECT_EQ(form.picBtnContainer().left, 180);
        // Without an icon the row follows the text directly, 210 below its rounded bottom edge.
        EXPECT_EQ(form.picBtnContainer().top, std::round(255 + form.lblText().height) + 210);
        EXPECT_EQ(form.ShownIcon(), -1);
        EXPECT_EQ(form.windowTitle(), " ");
        form.close();
    }, "Hi", 0, 0, 0, "");
    // Two buttons make a row of 2 * 1215 + 210 = 2640, to which the text is widened. With the text
    // starting at 870 beside the icon, the form is 870 + 2640 + 240 = 3750 wide.
    Show([](frmMsgBox& form) {
        EXPECT_EQ(form.lblText().left, 870);
        EXPECT_EQ(form.lblText().width, 2640);
        EXPECT_EQ(form.Width(), 3750);
        EXPECT_EQ(form.picBtnContainer().top, 640) << "below the icon";
        EXPECT_EQ(form.cmdButtonSite(1).Left(), 1425);
        EXPECT_NEAR(form.ScaleHeight(), 640 + 465 + 45, 15) << "the window is whole pixels";
        EXPECT_EQ(form.ShownIcon(), 1);
        form.close();
    }, "Save the profile?", 32, 1);
}

TEST_F(MessageBoxTest, LongMessagesWrapAtHalfTheScreen)
{
    // Has no spaces and no line feeds, so its width alone must turn wrapping on, and its unwrapped
    // height is a single line.
    QString message(400, u'x');
    Show([&](frmMsgBox& form) {
        double half = ax::Form::ScreenWidth() / 2;
        EXPECT_EQ(form.lblText().width, half);
        // Worked out from the font here instead of through TextHeight, so that the test does not
        // lean on the code it checks.
        double line = QFontMetricsF(form.font()).height() * ax::kTwipsPerPixel;
        EXPECT_DOUBLE_EQ(form.lblText().height, (form.TextWidth(message) / half + 2) * line);
        form.close();
    }, message);
}

TEST_F(MessageBoxTest, IconsByValue)
{
    // Includes values between the named icons. 8 gives 8 / 16 - 1 = -0.5, which rounds to 0 and
    // shows the first icon, while 40 gives 1.5, which rounds to 2.
    struct Case {
        int icon, shown;
    } cases[] = {{16, 0}, {8, 0}, {24, 0}, {32, 1}, {40, 2}, {48, 2}, {64, 3}};
    for (const Case& c : cases)
        Show([&](frmMsgBox& form) {
            EXPECT_EQ(form.ShownIcon(), c.shown) << c.icon;
            form.close();
        }, "?", c.icon);
    // 72 rounds to index 4 and 1 rounds to index -1; both miss the four icons and give error 9.
    // 2000000 gives 124999, which does not fit in 16 bits, hence error 6.
    for (int bad : {72, 1, 2000000}) {
        try {
            // Called without Show, because it throws before it waits. A queued callback would be
            // left over and run in a later event loop, with no form open.
            box.MessageBox("?", bad);
            ADD_FAILURE() << bad;
        } catch (const ax::RuntimeError& e) {
            EXPECT_EQ(e.Number(), bad == 2000000 ? 6 : 9) << bad;
        }
        // The exception has passed through MessageBox, so a null form here shows that it was
        // unloaded on that way out too.
        EXPECT_EQ(box.OpenForm(), nullptr);
    }
}

TEST_F(MessageBoxTest, CheckBoxStateIsCopiedBack)
{
    Show([](frmMsgBox& form) {
        EXPECT_TRUE(form.chkMessage().isHidden());
        Press(form, 0);
    });
    EXPECT_TRUE(changed.empty()) << "no check box: the value is neither read nor changed";

    box.SetCheckboxText("Do not ask again");
    // SetCheckboxText has just added its own notice, which would spoil the comparison below.
    changed.clear();
    // The long message keeps the form wide enough for the check box, so ResizeMsgbox does not
    // widen it and the check box lines up with the left edge of the button row.
    Show([](frmMsgBox& form) {
        QCheckBox& check = form.chkMessage();
        EXPECT_FALSE(check.isHidden());
        EXPECT_EQ(check.checkState(), Qt::Checked);
        EXPECT_EQ(form.chkMessagePlace().left, form.picBtnContainer().left);
        // The caption's width and the check square, or what the check box asks
        // for its caption on one line where its style and font need more.
        EXPECT_EQ(form.chkMessagePlace().width,
                  std::max(form.TextWidth("Do not ask again") + 300,
                           ax::PixelsToTwips(check.QCheckBox::sizeHint().width())));
        // 345 is the height of the check box and 40 the gap under it.
        EXPECT_EQ(form.picBtnContainer().top, form.chkMessagePlace().top + 345 + 40);
        check.setCheckState(Qt::Unchecked);
        Press(form, 0);
    }, "Do you want to go on with the next card in the reader?");
    EXPECT_EQ(box.checkboxValue(), 0);
    EXPECT_EQ(changed, std::vector<std::string>{"checkboxValue"});
    changed.clear();
    // The short message gives a form of 1575, too narrow for the check box.
    Show([](frmMsgBox& form) {
        // wider than the form: the form grows to its right edge and centres it and the row
        double width = std::max(form.TextWidth("Do not ask again") + 300,
                                ax::PixelsToTwips(form.chkMessage().QCheckBox::sizeHint().width()));
        EXPECT_EQ(form.chkMessagePlace().width, width);
        // 180 is where the row starts in the form before it is widened, and the check box starts
        // there too.
        EXPECT_NEAR(form.Width(), 180 + width, 15) << "the window is whole pixels";
        // The width cancels out, so 90 twips remain on the left of the check box, half of the
        // former 180.
        EXPECT_DOUBLE_EQ(form.chkMessagePlace().left, (180 + width - width) / 2);
        EXPECT_DOUBLE_EQ(form.picBtnContainer().left, (180 + width - 1215) / 2);
        Press(form, 0);
    }, "Go?");
    EXPECT_EQ(changed, std::vector<std::string>{"checkboxValue"}) << "marked changed even when equal";
}

TEST_F(MessageBoxTest, ClosingWithoutAButtonGivesZero)
{
    box.SetCheckboxText("Remember");
    EXPECT_EQ(Show([this](frmMsgBox& form) {
        form.chkMessage().setCheckState(Qt::Unchecked);
        // Called while MessageBox is still waiting, as a script's event handler could do it. It
        // hides the form, and the waiting call then returns.
        box.CloseWindow();
    }), 0);
    EXPECT_EQ(box.checkboxValue(), 0) << "copied back after CloseWindow";
    // Style 1 has a Cancel button, yet closing the window gives 0 and not Cancel's 2.
    EXPECT_EQ(Show([](frmMsgBox& form) { form.close(); }, "?", 0, 1), 0) << "the window's close";
    // The same call that worked above must fail now that no box is open. FAIL catches the case
    // where it returns quietly.
    try {
        box.CloseWindow();
        FAIL();
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), 91);
    }
}

TEST_F(MessageBoxTest, ASecondBoxWhileOneWaitsIsRefused)
{
    // The second call runs inside the wait of the first. It must throw before it touches m_Form,
    // which the OpenForm check confirms, and the first box must still answer afterwards: No gives
    // 7.
    int result = Show([this](frmMsgBox& form) {
        try {
            box.MessageBox("again");
            ADD_FAILURE();
        } catch (const ax::RuntimeError& e) {
            EXPECT_EQ(e.Number(), 5);
        }
        EXPECT_EQ(box.OpenForm(), &form);
        Press(form, 1);
    }, "first", 0, 4);
    EXPECT_EQ(result, 7);
}

TEST_F(MessageBoxTest, LateBindingByDispid)
{
    // Finds the name from the number and the kind of member, as a late-bound caller has to, so a
    // wrong entry in Dispids makes the test fail.
    auto name = [&](ax::DISPID id, ax::DispEntry::Kind kind) {
        return QString(ax::Lookup(box.Dispids(), id, kind).name);
    };
    ax::SetProperty(box, name(0x68030001, ax::DispEntry::Property), QString(""));
    // Queued by hand, because Show would call MessageBox directly and not through CallMethod.
    QTimer::singleShot(0, [this] { Press(*box.OpenForm(), 0); });
    // Passes one argument of five; the rest must come from the defaults of the slot.
    QVariant result = ax::CallMethod(box, name(0x60030002, ax::DispEntry::Method), {QString("Only a message")});
    EXPECT_EQ(result.toInt(), 1);
}

TEST_F(MessageBoxTest, PersistenceAndDesignSize)
{
    ax::PropertyBag bag;
    box.WriteProperties(bag);
    // Both properties still have their default values, which WriteProperties leaves out.
    EXPECT_TRUE(bag.Keys().isEmpty());
    box.SetCheckboxText("x");
    box.SetCheckboxValue(2);
    box.WriteProperties(bag);
    // This control is not placed on a form, so what it holds comes from ReadProperties.
    CustomMsgBox loaded;
    loaded.ReadProperties(bag);
    EXPECT_EQ(loaded.checkboxText(), "x");
    EXPECT_EQ(loaded.checkboxValue(), 2);
    // An empty bag must bring back the defaults and not keep the values loaded before.
    loaded.ReadProperties(ax::PropertyBag());
    EXPECT_EQ(loaded.checkboxText(), "");
    EXPECT_EQ(loaded.checkboxValue(), 1);

    // Only the width is changed; OnResize must set it back to 480.
    site->SetWidth(2000);
    EXPECT_EQ(site->Width(), 480);
    EXPECT_EQ(site->Height(), 480);
}

// What a person sees of the box: its text, buttons and check box whole, for
// every set of buttons, a short, a long and a several-line text.
TEST_F(MessageBoxTest, EveryFormShowsWhole)
{
    // Each style from 0 to 5 occurs once, and every second case has a check box, so the rows are
    // laid out both with and without one.
    const struct {
        const char* message;
        int icon, style;
        const char* checkbox;
    } cases[] = {
        {"Hi", 0, 0, ""},
        {"Save the profile?", 32, 1, "&Always do this for this card"},
        {"The card could not be read.\nTry again, or take another card.", 16, 2, ""},
        {"Remove the personalisation of this card?", 48, 3, "Do not ask again"},
        {"Replace the certificate on the card with the one in the file you chose?", 32, 4, ""},
        {"No card in the reader.", 64, 5, "&Always do this for this card"},
    };
    for (const auto& c : cases) {
        // Adds the message to a failure report, since all cases share the same check.
        SCOPED_TRACE(c.message);
        box.SetCheckboxText(c.checkbox);
        Show([&](frmMsgBox& form) {
            // Comparing with an empty list makes a failure print the faults that were found.
            EXPECT_EQ(qttesting::LayoutFaults(form), std::vector<std::string>());
            form.close();
        }, c.message, c.icon, c.style);
    }
}

// The soft buttons draw their captions themselves, moved right of their
// pictures: each caption inside its button, as whole as on a button four
// times as wide, for every style's buttons.
TEST_F(MessageBoxTest, EachButtonDrawsItsWholeCaptionInsideItself)
{
    // The pixels the caption changes, without the focus rectangle.
    auto ink = [](vrlCB::CoolButton& button) {
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(&button, &out);
        const QString caption = button.Caption();
        // The two pictures differ only in the caption, so a pixel that changes belongs to it. The
        // caption is put back afterwards because the same button is measured again at another
        // width.
        const QImage with = button.grab().toImage();
        button.SetCaption("");
        const QImage without = button.grab().toImage();
        button.SetCaption(caption);
        // Starts null and grows to the smallest rectangle around the changed pixels; it stays
        // empty when the caption draws nothing.
        QRect box;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y))
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    // Goes up to 7 to include two unknown styles, which show the OK box.
    for (int style = 0; style <= 7; ++style)
        Show([&](frmMsgBox& form) {
            for (int i = 0; i < form.ButtonCount(); ++i) {
                vrlCB::CoolButton& button = form.cmdButton(i);
                SCOPED_TRACE(button.Caption().toStdString() + " in style " + std::to_string(style));
                const QRect shown = ink(button);
                ASSERT_FALSE(shown.isEmpty());
                EXPECT_LE(shown.right(), button.width() - 3) << "inside the frame";
                // 3 pixels for the frame and 16 for the picture's width.
                EXPECT_GE(shown.left(), 3 + 16) << "clear of the picture";
                ax::Site& site = form.cmdButtonSite(i);
                const double width = site.Width();
                // At four times the width the caption has ample room, so the ink measured there is
                // its full width. A caption cut off at the normal width would come out narrower.
                site.SetWidth(4 * width);
                // The same letters, placed a fraction of a pixel apart.
                EXPECT_NEAR(ink(button).width(), shown.width(), 1) << "nothing cut off";
                site.SetWidth(width);
            }
            form.close();
        }, "?", 0, style);
}

TEST_F(MessageBoxTest, Screenshot)
{
    box.SetCheckboxText("&Always do this for this card");
    QString path = QString::fromStdString((videvov::testing::CurrentRoot() / "msgbox.png").string());
    Show([&](frmMsgBox& form) {
        EXPECT_EQ(qttesting::LayoutFaults(form), std::vector<std::string>());
        QImage shot = form.grab().toImage();
        EXPECT_TRUE(shot.save(path));
        // grab gives device pixels, so the sizes are equal only at a scale factor of 1.
        EXPECT_EQ(shot.size(), form.size());
        Press(form, 2);
    }, "The card holds a personalised profile.\nReplace it with the new one?", 32, 3, 256, "Personalize");
    // Copies the picture only when the variable names a target. QFile::copy does not overwrite, so
    // a file that already exists there stays as it is.
    if (const char* keep = std::getenv("VIDEVOV_SCREENSHOT"))
        QFile::copy(path, keep);
}

} // namespace

namespace {

// A click on the check box ticks or clears it; only the caller makes it grayed.
TEST_F(MessageBoxTest, AClickOnTheCheckBoxNeverGraysIt)
{
    // Without a text MessageBox neither shows the check box nor copies its state back.
    box.SetCheckboxText("Remember");
    struct Case {
        int before, after;
    } cases[] = {{0, 1}, {1, 0}, {2, 1}};
    for (const Case& c : cases) {
        // Each Show makes a new form, so the state before the click comes from this value alone.
        box.SetCheckboxValue(c.before);
        Show([](frmMsgBox& form) {
            form.chkMessage().click();
            Press(form, 0);
        });
        EXPECT_EQ(box.checkboxValue(), c.after) << c.before;
    }
}

} // namespace
