// What the editor relies on of a message box, through late binding by dispatch
// id, held against the real box (loaded by ProgID) and the tests' two doubles:
// the scripted box and the queue box that answers at once.
#include "../../shell/tests/MsgBoxDouble.h"
#include "ScriptedBox.h"

#include "vrlZeph/Zeph.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Loader.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The tests look members up by these dispatch ids, so the three boxes must agree on the ids, not
// on how a member is named.
constexpr ax::DISPID kMessageBox = 0x60030002, kCloseWindow = 0x60030007;
constexpr ax::DISPID kCheckboxText = 0x68030001;

enum class Kind { Real, Scripted, Queue };

class MsgBoxContract : public ::testing::TestWithParam<Kind> {
protected:
    // Runs per test: the application object exists before a box is made, and the scripted box's
    // shared script is reset here and again in TearDown, so no step carries over to the next test.
    void SetUp() override
    {
        qttesting::Application();
        ScriptedBox::Reset();
        if (GetParam() == Kind::Real) {
            QStringList folders = QString(CONTROL_PATH).split(':');
            box.reset(ax::LoadControl(vrlZeph::Zeph::kMsgBoxProgId, folders, nullptr));
            // A fatal failure here leaves SetUp before the null box is used on the next line, and
            // gtest then skips the test body.
            ASSERT_NE(box, nullptr);
            ASSERT_STREQ(box->metaObject()->className(), "vrlCMB::CustomMsgBox");
        } else if (GetParam() == Kind::Scripted) {
            box = std::make_unique<ScriptedBox>();
        } else {
            box = std::make_unique<MsgBoxDouble>();
        }
    }
    void TearDown() override { ScriptedBox::Reset(); }

    QString Method(ax::DISPID id) const { return ax::Lookup(box->Dispids(), id, ax::DispEntry::Method).name; }
    QVariant Show(const QString& text = "Go on?")
    {
        return ax::CallMethod(*box, Method(kMessageBox), {text, 32, 4, 0, QString("Title")});
    }
    void CloseWindow() { ax::CallMethod(*box, Method(kCloseWindow)); }
    // Turns a raised runtime error into its number, and a step that raises none into 0. Other
    // exception types pass through.
    static long ErrorOf(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const ax::RuntimeError& e) {
            return e.Number();
        }
        return 0;
    }
    // Shows a box that waits, and runs action while it is up.
    QVariant ShowWhile(std::function<void()> action)
    {
        // The function returns a value, so gtest's ASSERT macros can't be used here; the failure
        // is recorded and an invalid QVariant returned.
        if (GetParam() == Kind::Queue) {
            ADD_FAILURE() << "the queue box never waits";
            return {};
        }
        if (GetParam() == Kind::Scripted) {
            ScriptedBox::script.push_back(ScriptedBox::WaitAfter(std::move(action)));
        } else {
            // Both kinds of action are set up before Show, which returns after the box has closed.
            // The zero timer fires from the event loop that runs while the real box waits.
            QTimer::singleShot(0, std::move(action));
        }
        return Show();
    }

    std::unique_ptr<ax::Control> box;
};

TEST_P(MsgBoxContract, CloseWindowWithoutAnOpenBoxHasNoObject)
{
    EXPECT_EQ(ErrorOf([&] { CloseWindow(); }), 91);
    // The queue box leaves the test early, since ShowWhile would record a failure for it.
    if (GetParam() == Kind::Queue) {
        EXPECT_EQ(Show().toInt(), 0) << "an unscripted answer";
        EXPECT_EQ(ErrorOf([&] { CloseWindow(); }), 91) << "nor after it answered";
        return;
    }
    // Nor after a box was closed.
    EXPECT_EQ(ShowWhile([&] { CloseWindow(); }).toInt(), 0);
    EXPECT_EQ(ErrorOf([&] { CloseWindow(); }), 91);
}

TEST_P(MsgBoxContract, ASecondBoxWhileOneWaitsIsRefusedAndTheFirstStays)
{
    if (GetParam() == Kind::Queue)
        GTEST_SKIP() << "the queue box answers at once: no box waits";
    // Starts at 0, the value ErrorOf gives for no error, so the check for 5 also fails if the
    // action never ran.
    long second = 0;
    const QVariant first = ShowWhile([&] {
        second = ErrorOf([&] { Show("again"); });
        // Ends the first box so that the outer Show can return. Had the refused call closed it,
        // this would raise error 91.
        CloseWindow();
    });
    EXPECT_EQ(second, 5);
    EXPECT_EQ(first.toInt(), 0);
}

TEST_P(MsgBoxContract, TheCheckBoxCaptionIsAPropertyByItsId)
{
    const QString name = ax::Lookup(box->Dispids(), kCheckboxText, ax::DispEntry::Property).name;
    ax::SetProperty(*box, name, QString("Remember"));
    EXPECT_EQ(ax::GetProperty(*box, name).toString(), "Remember");
}

INSTANTIATE_TEST_SUITE_P(Both, MsgBoxContract, ::testing::Values(Kind::Real, Kind::Scripted, Kind::Queue),
                         [](const auto& info) {
                             // Becomes the suffix of each test's name, so a failure tells which
                             // box broke the contract.
                             return info.param == Kind::Real ? "Real" : info.param == Kind::Scripted ? "Scripted" : "Queue";
                         });

} // namespace
