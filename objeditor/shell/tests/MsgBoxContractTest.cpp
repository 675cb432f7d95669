// What the editor relies on of a message box, through late binding by dispatch
// id, held against the real box (loaded by ProgID) and the tests' double.
#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Loader.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using axtest::ErrorOf;

constexpr ax::DISPID kMessageBox = 0x60030002, kCloseWindow = 0x60030007;
constexpr ax::DISPID kCheckboxText = 0x68030001, kCheckboxValue = 0x68030000;

enum class Kind { Real, Double };

class MsgBoxContract : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        qttesting::Application();
        MsgBoxDouble::Reset();
        if (GetParam() == Kind::Real) {
            QStringList folders = QString(CONTROL_PATH).split(':');
            box.reset(ax::LoadControl(vrlZeph::Zeph::kMsgBoxProgId, folders, nullptr));
            ASSERT_NE(box, nullptr);
            ASSERT_STREQ(box->metaObject()->className(), "vrlCMB::CustomMsgBox");
        } else {
            box = std::make_unique<MsgBoxDouble>();
        }
    }
    void TearDown() override { MsgBoxDouble::Reset(); }

    QString Method(ax::DISPID id) const { return ax::Lookup(box->Dispids(), id, ax::DispEntry::Method).name; }
    QString Property(ax::DISPID id) const { return ax::Lookup(box->Dispids(), id, ax::DispEntry::Property).name; }
    QVariant Show(const QString& text = "Go on?")
    {
        return ax::CallMethod(*box, Method(kMessageBox), {text, 32, 4, 0, QString("Title")});
    }
    void CloseWindow() { ax::CallMethod(*box, Method(kCloseWindow)); }
    // Shows a box that waits, and runs action while it is up.
    QVariant ShowWhile(std::function<void()> action)
    {
        if (GetParam() == Kind::Double)
            MsgBoxDouble::script.push_back(MsgBoxDouble::WaitAfter(std::move(action)));
        else
            QTimer::singleShot(0, std::move(action));
        return Show();
    }

    std::unique_ptr<ax::Control> box;
};

TEST_P(MsgBoxContract, CloseWindowWithoutAnOpenBoxHasNoObject)
{
    EXPECT_EQ(ErrorOf([&] { CloseWindow(); }), 91);
    // Nor after a box was closed.
    EXPECT_EQ(ShowWhile([&] { CloseWindow(); }).toInt(), 0);
    EXPECT_EQ(ErrorOf([&] { CloseWindow(); }), 91);
    if (GetParam() == Kind::Double) {
        // Nor after an answer at once, from the box's own queue or the shared one.
        static_cast<MsgBoxDouble&>(*box).answers.push_back(7);
        EXPECT_EQ(Show().toInt(), 7);
        MsgBoxDouble::script.push_back(6);
        EXPECT_EQ(Show().toInt(), 6);
        EXPECT_EQ(ErrorOf([&] { CloseWindow(); }), 91);
    }
}

TEST_P(MsgBoxContract, ASecondBoxWhileOneWaitsIsRefusedAndTheFirstStays)
{
    long second = 0;
    const QVariant first = ShowWhile([&] {
        second = ErrorOf([&] { Show("again"); });
        CloseWindow();
    });
    EXPECT_EQ(second, 5);
    EXPECT_EQ(first.toInt(), 0);
}

TEST_P(MsgBoxContract, TheCheckBoxCaptionIsAPropertyByItsId)
{
    ax::SetProperty(*box, Property(kCheckboxText), QString("Remember"));
    EXPECT_EQ(ax::GetProperty(*box, Property(kCheckboxText)).toString(), "Remember");
}

// A new box (as the editor makes each) has no caption and its check box ticked;
// a box closed with the check box untouched leaves the value as it was.
TEST_P(MsgBoxContract, ANewBoxIsTickedAndAnUntouchedCheckBoxKeepsItsValue)
{
    ax::SetProperty(*box, Property(kCheckboxText), QString("Remember"));
    ax::SetProperty(*box, Property(kCheckboxValue), 0);
    box->InitProperties();
    EXPECT_EQ(ax::GetProperty(*box, Property(kCheckboxText)).toString(), "");
    EXPECT_EQ(ax::GetProperty(*box, Property(kCheckboxValue)).toInt(), 1);

    ax::SetProperty(*box, Property(kCheckboxText), QString("Remember"));
    for (int value : {0, 1}) {
        ax::SetProperty(*box, Property(kCheckboxValue), value);
        ShowWhile([&] { CloseWindow(); });
        EXPECT_EQ(ax::GetProperty(*box, Property(kCheckboxValue)).toInt(), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, MsgBoxContract, ::testing::Values(Kind::Real, Kind::Double),
                         [](const auto& info) { return info.param == Kind::Real ? "Real" : "Double"; });

} // namespace
