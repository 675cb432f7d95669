#include "ax/Error.h"
#include "ax/FileControls.h"
#include "ax/Form.h"
#include "ax/StdControls.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "testing/root.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

long ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ax::RuntimeError& error) {
        return error.Number();
    }
    return 0;
}

TEST(FileControls, SelectionFromCodeClicksAndRefreshClearsIt)
{
    qttesting::Application();
    const QString folder = QString::fromStdString(videvov::testing::CurrentRoot().string());
    for (const char* name : {"b.cpf", "a.cpf", "c.txt"})
        std::ofstream((folder + "/" + name).toStdString()) << "x";
    ax::FileListBox list;
    list.SetPattern("*.cpf");
    list.SetPath(folder);
    int clicks = 0;
    QObject::connect(&list, &ax::FileListBox::Click, [&] { ++clicks; });
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.FileName(), "");

    const struct {
        std::function<void()> set;
        int index;
        const char* name;
    } steps[] = {
        {[&] { list.SetFileName("b.cpf"); }, 1, "b.cpf"},
        {[&] { list.SetFileName("c.txt"); }, -1, ""}, // not listed: nothing selected
        {[&] { list.SetListIndex(0); }, 0, "a.cpf"},
        {[&] { list.SetListIndex(-1); }, -1, ""},
    };
    for (const auto& step : steps) {
        const int before = clicks;
        step.set();
        EXPECT_EQ(clicks, before + 1);
        EXPECT_EQ(list.ListIndex(), step.index);
        EXPECT_EQ(list.FileName(), step.name);
    }
    EXPECT_EQ(ErrorOf([&] { list.SetListIndex(2); }), 380);

    list.SetFileName("a.cpf");
    ax::Kill(folder + "/a.cpf");
    EXPECT_EQ(ErrorOf([&] { ax::Kill(folder + "/a.cpf"); }), 53);
    list.Refresh();
    EXPECT_EQ(list.ListCount(), 1);
    EXPECT_EQ(list.FileName(), "");
}

TEST(FileControls, AddedDrivesHaveNoFolders)
{
    qttesting::Application();
    ax::DriveListBox drives;
    ax::DirListBox folders;
    drives.AddDrive("e: [backup]");
    int changes = 0;
    QObject::connect(&drives, &ax::DriveListBox::Change, [&] { ++changes; });
    drives.SetDrive("E:");
    EXPECT_EQ(drives.Drive(), "e: [backup]");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ErrorOf([&] { folders.SetPath(drives.Drive()); }), 76);
    EXPECT_EQ(ErrorOf([&] { drives.SetDrive("f:"); }), 68);
    drives.SetDrive("c:");
    EXPECT_EQ(drives.Drive(), "c:");
    EXPECT_EQ(changes, 2);
}

TEST(FileControls, FormButtonsForEnterAndEsc)
{
    qttesting::Application();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ax::Form form;
        ax::CommandButton ok(&form), cancel(&form);
        form.SetDefaultButton(&ok);
        form.SetCancelButton(&cancel);
        QString pressed;
        QObject::connect(&ok, &ax::CommandButton::Click, [&] { pressed = "ok"; form.hide(); });
        QObject::connect(&cancel, &ax::CommandButton::Click, [&] { pressed = "cancel"; form.hide(); });
        qttesting::WhenModal([key](QWidget* w) { QTest::keyClick(w, key); });
        form.ShowModal();
        EXPECT_EQ(pressed, key == Qt::Key_Return ? "ok" : "cancel");
    }
}

} // namespace
