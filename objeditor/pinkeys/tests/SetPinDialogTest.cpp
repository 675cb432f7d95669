// The retry dialog of a refused PIN: what Init shows, Retry and Abort, the
// keys, the PIN box's limit.
#include "EditorFixture.h"

#include "vrlZeph/frmSetPIN.h"

#include "ax/Runtime.h"
#include "qttesting/Layout.h"

#include <QKeyEvent>
#include <QTimer>

#include <memory>

namespace {

using vrlZeph::frmSetPIN;

// Each test gets a fresh dialog built on the fixture's editor, and message boxes are collected in
// boxes instead of being shown.
class SetPinDialogTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        MakeEditor();
        dialog = std::make_unique<frmSetPIN>(*zeph);
        // The hook answers vbOK at once, so a box raised from inside the modal dialog cannot hold
        // up a test. An entry joins prompt, buttons and title, as in "Error: Invalid PIN|16|Zeph
        // Personalization".
        m_previousBox = ax::SetMsgBoxHook([this](const QString& prompt, std::int32_t buttons, const QString& title) {
            boxes << QString("%1|%2|%3").arg(prompt).arg(buttons).arg(title);
            return ax::vbOK;
        });
    }
    void TearDown() override
    {
        // The hook captures this, so it has to be taken out before the fixture goes. The dialog
        // was built on *zeph and is destroyed before the base class cleans up.
        ax::SetMsgBoxHook(m_previousBox);
        dialog.reset();
        EditorTest::TearDown();
    }
    // The user PIN's Init with a policy whose every value differs from the design.
    void InitUser(const QString& pin, const QString& maxPin = "10", std::int16_t repeat = 1)
    {
        // After the repeat limit "3" and the 1 for all characters come eight pairs of flag and
        // count, from 0, "1" to 1, "8". Then follow the attempts "5", the chkPIN flag 0, the
        // length "2" and the unblocking values 0, 1 and "9".
        dialog->Init(true, pin, "4", maxPin, repeat, "3", 1, 0, "1", 1, "2", 1, "3", 0, "4", 1, "5", 0, "6", 1, "7",
                     1, "8", "5", 0, "2", 0, 1, "9");
    }
    void Key(int key)
    {
        // A line edit inserts the event's text, not its key code, so Key_A has to carry "a". This
        // suits keys whose code is a character, not Return or Escape.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(key).toLower()));
        QApplication::sendEvent(dialog->txtPIN, &press);
    }
    // Shows the dialog modally; action runs once it is up.
    void ShowWith(std::function<void()> action)
    {
        // The zero timer fires only once ShowModal runs its event loop. Hiding the dialog
        // afterwards lets ShowModal return even when the action left it open, as an empty Retry
        // does.
        QTimer::singleShot(0, dialog.get(), [this, action] {
            action();
            if (dialog->isVisible())
                dialog->hide();
        });
        dialog->ShowModal();
    }

    std::unique_ptr<frmSetPIN> dialog;
    QStringList boxes;

private:
    ax::MsgBoxHook m_previousBox;
};

TEST_F(SetPinDialogTest, InitShowsThePolicyOfEachPin)
{
    // Both cases pass Init the same closing values 0, 1 and "9". The user PIN shows them; for the
    // unblock PIN they are ignored and 1, 0 and "1" stand.
    struct Case {
        const char* name;
        bool user;
        QString error, boxLabel, unblockTimes;
        std::int16_t allowUnblock, restrict;
    } cases[] = {
        {"user PIN", true, "Error User PIN", "User PIN:", "9", 0, 1},
        {"unblock PIN keeps the unblocking frame's design", false, "Error Unblock PIN", "Unblock PIN:", "1", 1, 0},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, or the unblock PIN would be checked against what the user
        // PIN's Init left in the frame.
        dialog = std::make_unique<frmSetPIN>(*zeph);
        dialog->Init(c.user, "abcd", "4", "10", 1, "3", 1, 0, "1", 1, "2", 1, "3", 0, "4", 1, "5", 0, "6", 1, "7", 1,
                     "8", "5", 0, "2", 0, 1, "9");
        EXPECT_EQ(dialog->lblError[0]->Caption(), c.error) << c.name;
        EXPECT_EQ(dialog->lblError[1]->Caption(), c.boxLabel) << c.name;
        EXPECT_EQ(dialog->chkUnblock[0]->Value(), c.allowUnblock) << c.name;
        EXPECT_EQ(dialog->chkUnblock[1]->Value(), c.restrict) << c.name;
        EXPECT_EQ(dialog->txtUnblock->Text(), c.unblockTimes) << c.name;
        EXPECT_EQ(dialog->txtLength[0]->Text(), "4");
        EXPECT_EQ(dialog->txtLength[1]->Text(), "10");
        EXPECT_EQ(dialog->chkRepeat->Value(), 1);
        EXPECT_EQ(dialog->txtRepeat->Text(), "3");
        // "All characters" with classes cleared is shown exactly so.
        EXPECT_EQ(dialog->chkAll->Value(), 1);
        const std::int16_t allow[8] = {0, 1, 1, 0, 1, 0, 1, 1};
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(dialog->chkAllow[i]->Value(), allow[i]) << i;
            EXPECT_EQ(dialog->txtAllow[i]->Text(), QString::number(i + 1)) << i;
        }
        EXPECT_EQ(dialog->txtPINAttempts->Text(), "5");
        EXPECT_EQ(dialog->chkPIN[0]->Value(), 0);
        EXPECT_EQ(dialog->txtLength[2]->Text(), "2");
        EXPECT_EQ(dialog->txtPIN->Text(), "abcd");
        // Init changes no enabled state.
        EXPECT_FALSE(dialog->txtRepeat->Enabled());
        EXPECT_FALSE(dialog->chkAllow[1]->Enabled());
        EXPECT_FALSE(dialog->txtAllow[6]->Enabled());
        // This box is enabled although its flag came in as 0, while txtAllow(6) above is disabled
        // although its flag came in as 1.
        EXPECT_TRUE(dialog->txtAllow[0]->Enabled());
        for (ax::Frame* frame : dialog->frmePIN) {
            EXPECT_FALSE(frame->isEnabled());
        }
    }
}

TEST_F(SetPinDialogTest, AnUntickedRepeatBoxShowsOne)
{
    // InitUser still passes a limit of "3"; with the repeat flag at 0 the box has to show 1
    // instead.
    InitUser("1234", "10", 0);
    EXPECT_EQ(dialog->chkRepeat->Value(), 0);
    EXPECT_EQ(dialog->txtRepeat->Text(), "1");
}

TEST_F(SetPinDialogTest, ThePinBoxIsMaskedAndTakesTheMaximumLength)
{
    // A maximum of "0" or an empty one sets no limit that 20 characters reach, and "6.6" is
    // rounded to 7, not cut to 6.
    struct Case {
        QString maxPin;
        int typed; // characters that stay of 20 typed
    } cases[] = {{"14", 14}, {"0", 20}, {"6.6", 7}, {"", 20}};
    for (const Case& c : cases) {
        // The same dialog serves all cases, so Init also has to lift an earlier limit: "0" follows
        // 14 and the empty maximum follows 7.
        InitUser("", c.maxPin);
        dialog->txtPIN->setFocus();
        for (int i = 0; i < 20; ++i)
            Key(Qt::Key_A);
        EXPECT_EQ(dialog->txtPIN->Text().size(), c.typed) << c.maxPin.toStdString();
        // Shown masked, never as typed.
        EXPECT_FALSE(dialog->txtPIN->displayText().contains('a'));
    }
}

TEST_F(SetPinDialogTest, RetryAndAbort)
{
    // The button is an index into cmdMain, 0 for Retry and 1 for Abort. Only a truly empty box is
    // refused; the PIN is not trimmed first, so " " passes.
    struct Case {
        const char* name;
        QString pin;
        int button;
        bool retry;
        QStringList boxes;
        bool staysOpen;
    } cases[] = {
        {"retry with the refused PIN", "1234", 0, true, {}, false},
        {"a single blank counts as typed", " ", 0, true, {}, false},
        {"retry with an empty box", "", 0, false, {"Error: Invalid PIN|16|Zeph Personalization"}, true},
        {"abort", "1234", 1, false, {}, false},
    };
    for (const Case& c : cases) {
        dialog = std::make_unique<frmSetPIN>(*zeph);
        InitUser(c.pin);
        boxes.clear();
        bool open = false;
        // Visibility is read inside the action because ShowWith hides the dialog as soon as the
        // action returns.
        ShowWith([&] {
            dialog->cmdMain[static_cast<std::size_t>(c.button)]->click();
            open = dialog->isVisible();
        });
        EXPECT_EQ(dialog->bRetry(), c.retry) << c.name;
        EXPECT_EQ(boxes, c.boxes) << c.name;
        EXPECT_EQ(open, c.staysOpen) << c.name;
        EXPECT_EQ(dialog->txtPIN->Text(), c.pin) << c.name;
    }
}

TEST_F(SetPinDialogTest, EmptyRetryThenATypedPin)
{
    InitUser("");
    ShowWith([&] {
        dialog->cmdMain[0]->click();
        EXPECT_TRUE(dialog->isVisible());
        // The refused Retry must leave the dialog usable: the second click, in the same showing,
        // succeeds and adds no second box.
        dialog->txtPIN->setText("9");
        dialog->cmdMain[0]->click();
    });
    EXPECT_TRUE(dialog->bRetry());
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(SetPinDialogTest, EnterRetriesEscapeAbortsNoCloseBox)
{
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog->windowTitle(), "Set PIN Failure");
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        dialog = std::make_unique<frmSetPIN>(*zeph);
        InitUser("5678");
        ShowWith([&] {
            // The key goes to the dialog itself, not to the PIN box, so the dialog has to turn it
            // into Retry or Abort.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(dialog.get(), &press);
        });
        EXPECT_EQ(dialog->bRetry(), key == Qt::Key_Return) << key;
    }
}

TEST_F(SetPinDialogTest, Screenshot)
{
    InitUser("12");
    dialog->show();
    // Pending show and layout events have to run first, so that the check and the picture see the
    // finished dialog.
    QApplication::processEvents();
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    EXPECT_TRUE(dialog->grab().save(QString(SCREENSHOTS) + "/frmSetPIN.png"));
    dialog->hide();
}

} // namespace
