/*
 * Checks a range-bound up-down control with its buddy text box, and a file dialog object used for
 * saving. In the first part values come from code, which is held to the range, or from arrow
 * steps, which also write the buddy; Change handlers record the order of events. In the second
 * part the dialog is answered by an installed hook, or a real QFileDialog is opened and operated
 * from a callback while ShowSave waits.
 */
#include "ax/CommonDialog.h"
#include "ax/Error.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "testing/root.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using axtest::ErrorOf;

class UpDownTest : public ::testing::Test {
protected:
    QApplication& application = qttesting::Application();
};

TEST_F(UpDownTest, ValueHeldToTheRangeFromCode)
{
    ax::UpDown updown;
    updown.SetMin(0);
    updown.SetMax(32);
    int changes = 0;
    QObject::connect(&updown, &ax::UpDown::Change, [&] { ++changes; });
    struct Case {
        std::int32_t value;
        long error;
        std::int32_t after;
    } cases[] = {{1, 0, 1}, {32, 0, 32}, {0, 0, 0}, {33, 380, 0}, {40, 380, 0}, {-1, 380, 0}};
    for (const Case& c : cases) {
        // The rows run in order on one control, and a refused value leaves the last accepted one:
        // 33 comes after 0, so Value stays 0.
        EXPECT_EQ(ErrorOf([&] { updown.SetValue(c.value); }), c.error) << c.value;
        EXPECT_EQ(updown.Value(), c.after) << c.value;
    }
    // Only the accepted values 1, 32 and 0 raised Change.
    EXPECT_EQ(changes, 3);
    updown.SetValue(0); // unchanged: no Change
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(ErrorOf([&] { updown.SetIncrement(0); }), 380);

    // A reversed range holds the same values.
    updown.SetMin(10);
    updown.SetMax(5);
    EXPECT_EQ(ErrorOf([&] { updown.SetValue(7); }), 0);
    EXPECT_EQ(ErrorOf([&] { updown.SetValue(11); }), 380);
}

TEST_F(UpDownTest, ArrowsStepWriteTheBuddyAndStopAtTheEnds)
{
    ax::TextBox buddy;
    ax::UpDown updown;
    updown.SetMax(5);
    updown.SetIncrement(2);
    updown.SetBuddyControl(&buddy);
    QStringList seen; // the buddy's text when Change runs
    QObject::connect(&updown, &ax::UpDown::Change, [&] { seen << buddy.Text(); });

    updown.SetValue(1); // code leaves the buddy alone
    EXPECT_EQ(buddy.Text(), "");
    // The control is not shown or laid out, so it gets a size here for the click to land on an
    // arrow.
    updown.resize(13, 19);
    QTest::mouseClick(updown.UpButton(), Qt::LeftButton);
    EXPECT_EQ(updown.Value(), 3);
    EXPECT_EQ(buddy.Text(), "3");
    updown.Step(true);
    updown.Step(true); // at Max: nothing
    EXPECT_EQ(updown.Value(), 5);
    EXPECT_EQ(buddy.Text(), "5");
    QTest::mouseClick(updown.DownButton(), Qt::LeftButton);
    EXPECT_EQ(buddy.Text(), "3");
    // The buddy is written before Change runs, so each step's handler already sees the new number.
    // The first entry is empty because SetValue does not write the buddy, and the Step at Max adds
    // none.
    EXPECT_EQ(seen, (QStringList{"", "3", "5", "3"}));

    updown.SetEnabled(false);
    updown.Step(false);
    EXPECT_EQ(updown.Value(), 3);
}

TEST_F(UpDownTest, AnArrowTakesTheFocusSoTheBuddyIsLeftFirst)
{
    QWidget window;
    ax::TextBox buddy(&window);
    ax::UpDown updown(&window);
    updown.SetMax(125);
    updown.SetBuddyControl(&buddy);
    updown.setGeometry(100, 0, 16, 20);
    QStringList order;
    QObject::connect(&buddy, &ax::TextBox::LostFocus, [&] {
        order << "LostFocus";
        updown.SetValue(40); // as a range check does
    });
    QObject::connect(&updown, &ax::UpDown::Change, [&] { order << "Change " + QString::number(updown.Value()); });
    window.show();
    QApplication::setActiveWindow(&window);
    buddy.setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &buddy);
    order.clear();
    QTest::mouseClick(updown.UpButton(), Qt::LeftButton);
    // The focus moves before the step, so the step starts from the 40 set in LostFocus and gives
    // 41. The other way round the handler would overwrite the step's result.
    EXPECT_EQ(order, (QStringList{"LostFocus", "Change 40", "Change 41"}));
    EXPECT_EQ(QApplication::focusWidget(), &updown);
    EXPECT_EQ(buddy.Text(), "41");
    // A lower Max leaves Value alone; the next step comes back within the bounds.
    updown.SetMax(30);
    EXPECT_EQ(updown.Value(), 41);
    // Up from 41 gives 30: the step is brought back to Max even though that moves the value down.
    updown.Step(true);
    EXPECT_EQ(updown.Value(), 30);
    EXPECT_FALSE(updown.focusPolicy() & Qt::TabFocus);
}

class CommonDialogTest : public UpDownTest {
protected:
    // The hook outlives a test and its lambda refers to the test's locals. Clearing it here also
    // covers a test that stops early at a failed ASSERT.
    void TearDown() override { ax::SetFileDialogHook({}); }
};

TEST_F(CommonDialogTest, HookAnswersAndSeesTheSettings)
{
    std::vector<ax::FileDialogRequest> asked;
    std::optional<QString> answer = "/tmp/x/First";
    // The answer is captured by reference, so the reset further down turns the same hook into a
    // user who cancels.
    ax::SetFileDialogHook([&](const ax::FileDialogRequest& request) {
        asked.push_back(request);
        return answer;
    });
    ax::CommonDialog dialog;
    dialog.DialogTitle = "New Personalization File";
    dialog.Filter = "Personalization File (*.cpf)|*.cpf";
    dialog.InitDir = "/tmp/x";
    dialog.CancelError = true;
    dialog.ShowSave();
    EXPECT_EQ(dialog.FileName, "/tmp/x/First"); // used as chosen: no extension added

    answer.reset();
    EXPECT_EQ(ErrorOf([&] { dialog.ShowSave(); }), ax::kErrDialogCancel);
    EXPECT_EQ(dialog.FileName, "/tmp/x/First");
    dialog.CancelError = false;
    EXPECT_EQ(ErrorOf([&] { dialog.ShowSave(); }), 0);

    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, "New Personalization File");
    EXPECT_EQ(asked[0].filter, "Personalization File (*.cpf)|*.cpf");
    EXPECT_EQ(asked[0].folder, "/tmp/x");
    EXPECT_EQ(asked[0].fileName, "");
    EXPECT_EQ(asked[1].fileName, "/tmp/x/First"); // kept between uses
}

TEST_F(CommonDialogTest, NameFiltersFromPairs)
{
    EXPECT_EQ(ax::NameFilters("Personalization File (*.cpf)|*.cpf"), QStringList{"Personalization File (*.cpf)"});
    // Each pair becomes one entry, with the semicolons of the pattern turned into blanks. A text
    // that already ends in its pattern, as above, is not given it twice.
    EXPECT_EQ(ax::NameFilters("Certificates|*.crt;*.cer|All|*.*"),
              (QStringList{"Certificates (*.crt *.cer)", "All (*.*)"}));
    EXPECT_EQ(ax::NameFilters(""), QStringList{});
    EXPECT_EQ(ax::NameFilters("Odd"), QStringList{}); // a text without its pattern
}

TEST_F(CommonDialogTest, TheWindowSavesWithoutQuestionOrExtension)
{
    const QString folder = QString::fromStdString(videvov::testing::CurrentRoot().string());
    // An existing file of this name would bring up an overwrite question if the dialog asked one.
    QFile existing(folder + "/taken.cpf");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ax::CommonDialog dialog;
    dialog.DialogTitle = "New Personalization File";
    dialog.Filter = "Personalization File (*.cpf)|*.cpf";
    dialog.InitDir = folder;
    dialog.CancelError = true;

    struct Case {
        QString typed; // empty: Cancel
        QString chosen;
    } cases[] = {{"plain", folder + "/plain"}, {"taken.cpf", folder + "/taken.cpf"}, {"", ""}};
    for (const Case& c : cases) {
        QString title, shownFolder;
        // Set up before ShowSave, which does not return until the dialog closes; the callback is
        // what closes it.
        qttesting::WhenModal([&](QWidget* modal) {
            auto* window = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(window, nullptr);
            title = window->windowTitle();
            shownFolder = window->directory().absolutePath();
            if (c.typed.isEmpty()) {
                window->reject();
                return;
            }
            qttesting::SelectFile(window, c.typed);
            // accept() is protected in QFileDialog, so it is called by name through the meta
            // object.
            QMetaObject::invokeMethod(window, "accept");
        });
        const long error = ErrorOf([&] { dialog.ShowSave(); });
        EXPECT_EQ(title, "New Personalization File");
        EXPECT_EQ(shownFolder, QDir(folder).absolutePath());
        if (c.typed.isEmpty()) {
            EXPECT_EQ(error, ax::kErrDialogCancel);
        } else {
            EXPECT_EQ(error, 0) << c.typed.toStdString();
            EXPECT_EQ(dialog.FileName, c.chosen);
        }
    }
}

} // namespace
