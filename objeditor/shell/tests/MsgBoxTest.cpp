/*
 * Runs vrlZeph::handleMsgBox against scripted message boxes and against the real control, and
 * checks the answer, the remembered record value, the log entry and the update event. Editor
 * builds a Zeph around a MsgBoxDouble and stores what its signals carry; a test queues an answer,
 * calls handleMsgBox and then reads the box's shown list and those records. RealBoxTest loads the
 * control itself and works it from timers, because the call blocks while the box is up. Record
 * values are shared between editors, so each test zeroes them before it starts.
 */
#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"

#include "vrlCMB/frmMsgBox.h"
#include "vrlCMB/ksmCustomMsgBox.h"

#include "ax/Dispatch.h"
#include "ax/Form.h"
#include "ax/Runtime.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using vrlZeph::Zeph;

// One MessageLog signal, copied by value because its arguments are references that may not outlive
// the emit.
struct Logged {
    QString title, message, action;
    bool error;
};
// One UpdateMsgRecord signal, holding the value as it arrived, before hostWrites changes it.
struct Updated {
    int parent;
    short child, value;
};

// An editor whose message boxes are doubles, with its events recorded.
class Editor {
public:
    Editor()
    {
        // The factory is in force only while Zeph is constructed, which is when it makes its box.
        // Clearing it straight after lets a Zeph built later, as in RealBoxTest, load the real
        // control.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        // Both handlers capture this, so an Editor has to stay at the address where it was
        // constructed.
        QObject::connect(zeph.get(), &Zeph::MessageLog, [this](QString& t, QString& m, QString& a, bool& e) {
            logged.push_back({t, m, a, e});
        });
        // The last argument is a reference into the caller: what the handler leaves in it is the
        // value that gets kept. The push comes first, so updated shows what was proposed and not
        // the host's replacement.
        QObject::connect(zeph.get(), &Zeph::UpdateMsgRecord, [this](int& p, short& c, short& v) {
            updated.push_back({p, c, v});
            if (hostWrites)
                v = *hostWrites;
        });
    }
    // The cast holds only because the constructor had the factory supply a MsgBoxDouble.
    MsgBoxDouble& Box() const { return static_cast<MsgBoxDouble&>(*zeph->ksmMsgBox); }

    std::unique_ptr<Zeph> zeph;
    std::vector<Logged> logged;
    std::vector<Updated> updated;
    // When set, plays a host that overrules the value about to be remembered; when empty, the
    // proposed value stands.
    std::optional<short> hostWrites;
};

class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override { vrlZeph::ZeroRecordValues(); }
    // The pointer belongs to the whole screen, and one test leaves it as an hourglass.
    void TearDown() override { ax::Screen::SetMousePointer(ax::vbDefault); }
    // Initialised with the fixture, so the application exists before a test creates its first
    // widget.
    QApplication& application = qttesting::Application();
};

// Walks each style from -1 to 6 with each record value from -1 to 5, one step outside the
// meaningful range at both ends. A single editor serves all the cases, so its records and the
// box's are cleared on every pass.
TEST_F(MsgBoxTest, EveryWindowStyleAndRecordValue)
{
    // The answer the box gives when shown (with the check box ticked), by window style.
    const int given[] = {0, 1, 1, 6, 7, 4};
    // One cell, found at table[style + 1][value + 1]. For styles 1 to 5, value 0 asks plainly, low
    // values replay a remembered answer, and the value just past the last answer asks with the
    // check box. Style 3 has two answers: 1 replays No (7), 2 replays Yes (6), 3 asks, and a
    // ticked Yes then stores 2. Other values give 0 without a box.
    struct Expect {
        int result;          // -1: the box is shown without check box, -2: with it
        const char* action;  // logged answer
        short after;         // record value afterwards
    };
    // Columns: record values -1 to 5.
    const Expect table[8][7] = {
        /* -1 */ {{0, "", -1}, {0, "", 0}, {0, "", 1}, {0, "", 2}, {0, "", 3}, {0, "", 4}, {0, "", 5}},
        /* 0 */ {},
        /* 1 */ {{0, "", -1}, {-1, "", 0}, {1, "OK", 1}, {-2, "", 1}, {0, "", 3}, {0, "", 4}, {0, "", 5}},
        /* 2 */ {{0, "", -1}, {-1, "", 0}, {2, "Cancel", 1}, {1, "OK", 2}, {-2, "OK", 2}, {0, "", 4}, {0, "", 5}},
        /* 3 */ {{0, "", -1}, {-1, "", 0}, {7, "No", 1}, {6, "Yes", 2}, {-2, "Yes", 2}, {0, "", 4}, {0, "", 5}},
        /* 4 */ {{0, "", -1}, {-1, "", 0}, {2, "Cancel", 1}, {7, "No", 2}, {6, "Yes", 3}, {-2, "No", 2}, {0, "", 5}},
        /* 5 */ {{0, "", -1}, {-1, "", 0}, {5, "Ignore", 1}, {4, "Retry", 2}, {3, "Abort", 3}, {-2, "Retry", 2},
                 {0, "", 5}},
        /* 6 */ {{0, "", -1}, {0, "", 0}, {0, "", 1}, {0, "", 2}, {0, "", 3}, {0, "", 4}, {0, "", 5}},
    };
    Editor editor;
    for (int style = -1; style <= 6; ++style) {
        for (short value = -1; value <= 5; ++value) {
            SCOPED_TRACE(testing::Message() << "window style " << style << ", record value " << value);
            editor.logged.clear();
            editor.updated.clear();
            MsgBoxDouble& box = editor.Box();
            box.shown.clear();
            int answer = style >= 1 && style <= 5 ? given[style] : 0;
            // Assigning the whole queue drops a step left over from a case that showed no box. The
            // 1 asks for a ticked check box, which the double ignores when it has no caption, so
            // record value 0 stays 0.
            box.answers = {{answer, 1}};
            short record = value;
            int result = vrlZeph::handleMsgBox(*editor.zeph, &box, style, record, vrlZeph::ErrorMsg, 4, "Message",
                                               32, 4, 256, "Zeph", "Zeph -Log", true);
            // Style 0 does nothing at all, whatever the record holds. Its table row is only
            // zero-filled, with null action pointers, so the loop must move on before the lookup.
            if (style == 0) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(box.shown.empty());
                EXPECT_TRUE(editor.logged.empty());
                EXPECT_EQ(record, value);
                continue;
            }
            const Expect& e = table[style + 1][value + 1];
            bool shown = e.result < 0;
            ASSERT_EQ(box.shown.size(), shown ? 1u : 0u);
            // Negative results are markers for a shown box; the real expectation is then the
            // scripted answer.
            EXPECT_EQ(result, shown ? answer : e.result);
            if (shown) {
                const MsgBoxDouble::Shown& s = box.shown[0];
                EXPECT_EQ(s.text, "Message");
                EXPECT_EQ(s.icon, 32);
                EXPECT_EQ(s.style, 4);
                EXPECT_EQ(s.defaultbutton, 256);
                EXPECT_EQ(s.title, "Zeph");
                // The same box is used again and again, so the empty caption also proves that one
                // set for an earlier case does not linger.
                EXPECT_EQ(s.checkboxText, e.result == -2 ? vrlZeph::kRememberText : "");
            }
            // A log entry is due even when no box appears and the result is 0, as with style 6;
            // its action is then empty.
            ASSERT_EQ(editor.logged.size(), 1u);
            EXPECT_EQ(editor.logged[0].title, "Zeph -Log");
            EXPECT_EQ(editor.logged[0].message, "Message");
            EXPECT_EQ(editor.logged[0].action, e.action);
            EXPECT_TRUE(editor.logged[0].error);
            // The host hears of a record value only when the check box was offered and ticked. A
            // replayed answer or a plain question raises no update.
            if (e.result == -2) {
                ASSERT_EQ(editor.updated.size(), 1u);
                EXPECT_EQ(editor.updated[0].parent, vrlZeph::ErrorMsg);
                EXPECT_EQ(editor.updated[0].child, 4);
                EXPECT_EQ(editor.updated[0].value, e.after);
            } else {
                EXPECT_TRUE(editor.updated.empty());
            }
            EXPECT_EQ(record, e.after);
        }
    }
}

// With 3, a yes/no question offers the check box. Answering No with it unticked returns 7 and logs
// No, but the record stays 3, so the next call would ask again.
TEST_F(MsgBoxTest, UntickedCheckBoxRemembersNothing)
{
    Editor editor;
    editor.Box().answers = {{7, 0}};
    short& record = vrlZeph::RecordValue(vrlZeph::MsgKind::TimeoutError);
    record = 3;
    EXPECT_EQ(vrlZeph::handleMsgBox(*editor.zeph, editor.zeph->ksmMsgBox, vrlZeph::mwsYesNo, record,
                                    vrlZeph::ErrorMsg, 4, "Timeout"),
              7);
    EXPECT_EQ(record, 3);
    EXPECT_TRUE(editor.updated.empty());
    EXPECT_EQ(editor.logged.at(0).action, "No");
}

TEST_F(MsgBoxTest, RecordValuesAreSharedAndTheHostMayRewriteThem)
{
    Editor first, second;
    // The property writes the shared value, which the reference from RecordValue then sees.
    first.zeph->SetMsgDeleteCardDataMsg(3);
    short& record = vrlZeph::RecordValue(vrlZeph::MsgKind::DeleteCardDataMsg);
    EXPECT_EQ(record, 3);

    // Yes with the box ticked: every editor of the thread answers Yes from now on.
    first.Box().answers = {{6, 1}};
    EXPECT_EQ(vrlZeph::handleMsgBox(*first.zeph, first.zeph->ksmMsgBox, vrlZeph::mwsYesNo, record,
                                    vrlZeph::StandardMsg, 13, "Delete?"),
              6);
    EXPECT_EQ(record, 2);
    // The record is now 2, which replays Yes, so the second editor answers 6 although its own box
    // has no step queued and never appears.
    EXPECT_EQ(vrlZeph::handleMsgBox(*second.zeph, second.zeph->ksmMsgBox, vrlZeph::mwsYesNo, record,
                                    vrlZeph::StandardMsg, 13, "Delete?"),
              6);
    EXPECT_TRUE(second.Box().shown.empty());

    // The host's handler writes the value it wants kept.
    record = 3;
    // A ticked Yes would store 2; the host puts 1 there instead, which stands for No in this
    // style.
    second.hostWrites = 1;
    second.Box().answers = {{6, 1}};
    vrlZeph::handleMsgBox(*second.zeph, second.zeph->ksmMsgBox, vrlZeph::mwsYesNo, record, vrlZeph::StandardMsg, 13,
                          "Delete?");
    EXPECT_EQ(record, 1);

    // A new instance zeroes every kind.
    ax::Form form;
    Editor third;
    form.Place(*third.zeph, 0, 0, 6000, 6810);
    EXPECT_EQ(record, 0);
    // Takes the editor off the form again, so that the unique_ptr is its only owner when both are
    // destroyed.
    third.zeph->setParent(nullptr);
}

TEST_F(MsgBoxTest, TheMousePointerComesBack)
{
    Editor editor;
    short record = 0;
    // The first style shows a box and the second shows none; the hourglass has to be back after
    // either.
    for (int style : {vrlZeph::mwsOk, vrlZeph::mwsNone}) {
        ax::Screen::SetMousePointer(ax::vbHourglass);
        editor.Box().answers = {{1, 0}};
        vrlZeph::handleMsgBox(*editor.zeph, editor.zeph->ksmMsgBox, style, record, vrlZeph::StandardMsg, 2, "Done");
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbHourglass) << style;
    }
    ASSERT_EQ(editor.Box().shown.size(), 1u);
    // While the box was up the pointer was the default one, so the user did not face an hourglass
    // over a question.
    EXPECT_EQ(editor.Box().shown[0].pointer, ax::vbDefault);
}

// A null box raises error 91 inside handleMsgBox, which passes it to the error trap and returns 0
// before anything is logged.
TEST_F(MsgBoxTest, ErrorsGoToTheTrapAndGiveNoAnswer)
{
    std::vector<long> trapped;
    auto previous = errortrap::SetDialogHook([&](const errortrap::Report& r) { trapped.push_back(r.number); });
    Editor editor;
    short record = 0;
    EXPECT_EQ(vrlZeph::handleMsgBox(*editor.zeph, nullptr, vrlZeph::mwsOk, record, vrlZeph::StandardMsg, 2, "Hi"), 0);
    // The hook refers to the local vector, so it must be replaced before the test returns.
    errortrap::SetDialogHook(previous);
    EXPECT_EQ(trapped, std::vector<long>{91});
    EXPECT_TRUE(editor.logged.empty());
}

// The real message box, loaded by ProgID, answered as a person would.
class RealBoxTest : public MsgBoxTest {
protected:
    void SetUp() override
    {
        MsgBoxTest::SetUp();
        // The path must be set before Zeph is constructed, since its constructor loads the
        // control.
        setenv("VIDEVOV_CONTROL_PATH", CONTROL_PATH, 1);
        zeph = std::make_unique<Zeph>();
        ASSERT_NE(zeph->ksmMsgBox, nullptr);
        ASSERT_STREQ(zeph->ksmMsgBox->metaObject()->className(), "vrlCMB::CustomMsgBox");
        QObject::connect(zeph.get(), &Zeph::MessageLog,
                         [this](QString&, QString&, QString& a, bool&) { actions.push_back(a); });
    }
    // Gives null when no modal window is up or when it is of another class.
    static vrlCMB::frmMsgBox* OpenBox()
    {
        return qobject_cast<vrlCMB::frmMsgBox*>(QApplication::activeModalWidget());
    }

    std::unique_ptr<Zeph> zeph;
    std::vector<QString> actions;
};

TEST_F(RealBoxTest, TickedAndAnsweredYesIsRemembered)
{
    short& record = vrlZeph::RecordValue(vrlZeph::MsgKind::VerifyPINError);
    record = 3;
    bool answered = false;
    // handleMsgBox blocks in the box's own event loop, so the zero timer set beforehand fires
    // there, once the box is open. An ASSERT in the lambda leaves only the lambda; the answered
    // flag tells the test whether the click took place.
    QTimer::singleShot(0, [&] {
        vrlCMB::frmMsgBox* box = OpenBox();
        ASSERT_NE(box, nullptr);
        QCheckBox& check = box->chkMessage();
        ASSERT_TRUE(check.isVisible());
        EXPECT_EQ(check.text(), vrlZeph::kRememberText);
        check.setFocus();
        // One key press ends up ticked, so handleMsgBox must have opened the box unticked,
        // although a new control starts ticked.
        QTest::keyClick(&check, Qt::Key_Space);
        EXPECT_TRUE(check.isChecked());
        for (int i = 0; i < box->ButtonCount(); ++i)
            if (box->cmdButton(i).Caption() == "&Yes") {
                QTest::mouseClick(&box->cmdButton(i), Qt::LeftButton, {}, QPoint(5, 5));
                answered = true;
            }
    });
    int result = vrlZeph::handleMsgBox(*zeph, zeph->ksmMsgBox, vrlZeph::mwsYesNo, record, vrlZeph::ErrorMsg, 6,
                                       "Verify Failed\n\nDo you want to try again?", 32, 4, 0, "Zeph");
    EXPECT_TRUE(answered);
    EXPECT_EQ(result, 6);
    // Yes is the second remembered answer of this style, hence 2.
    EXPECT_EQ(record, 2);
    EXPECT_EQ(actions, std::vector<QString>{"Yes"});
}

// CloseWindow ends the box with 0, which is neither Yes nor No. The caller gets that 0 and the
// record keeps its 3, yet the log entry reads No.
TEST_F(RealBoxTest, ClosedFromATimerGivesNoAnswer)
{
    short record = 3;
    QTimer::singleShot(0, [&] { ax::CallMethod(*zeph->ksmMsgBox, "CloseWindow"); });
    int result = vrlZeph::handleMsgBox(*zeph, zeph->ksmMsgBox, vrlZeph::mwsYesNo, record, vrlZeph::ErrorMsg, 6,
                                       "Try again?", 32, 4, 0, "Zeph");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record, 3);
    EXPECT_EQ(actions, std::vector<QString>{"No"});
}

} // namespace
