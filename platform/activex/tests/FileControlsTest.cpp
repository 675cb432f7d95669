/*
 * Drives the drive, folder and file list boxes from code, mouse and keyboard, and checks which
 * button of a modal form Enter and Esc press. The file and folder lists read real files and
 * folders that the tests make under CurrentRoot(). Lambdas connected to Change and Click count or
 * record the signals, so a test can tell one event from none, and ErrorOf turns a refused call
 * into its number. Each test asks for the application first, since no widget can be made without
 * it.
 */
#include "ax/Error.h"
#include "ax/FileControls.h"
#include "ax/Form.h"
#include "ax/StdControls.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "testing/root.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using axtest::ErrorOf;

TEST(FileControls, SelectionFromCodeClicksAndRefreshClearsIt)
{
    qttesting::Application();
    const QString folder = QString::fromStdString(videvov::testing::CurrentRoot().string());
    // Written out of order, so index 1 for b.cpf also shows that the list sorts by name.
    for (const char* name : {"b.cpf", "a.cpf", "c.txt"})
        std::ofstream((folder + "/" + name).toStdString()) << "x";
    ax::FileListBox list;
    list.SetPattern("*.cpf");
    list.SetPath(folder);
    int clicks = 0;
    QObject::connect(&list, &ax::FileListBox::Click, [&] { ++clicks; });
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.FileName(), "");

    // Each assignment raises Click exactly once, also where it clears the selection.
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
    // Refresh reads the folder again: only b.cpf is left, and as the selected file is gone,
    // nothing is selected.
    list.Refresh();
    EXPECT_EQ(list.ListCount(), 1);
    EXPECT_EQ(list.FileName(), "");
}

// A person's way through the lists: a click selects, a double click or Enter
// opens a folder, ".." goes up; the keys move the file selection; what another
// program adds shows without a change of folder, the selection kept.
// A pattern's filters, ";"-separated, match names ignoring case; "*.*" is every file.
TEST(FileControls, FoldersOpenAndGoUpFilesSelectAndTheListsFollowTheFolder)
{
    qttesting::Application();
    const QString folder = QString::fromStdString(videvov::testing::CurrentRoot().string()) + "/profiles";
    ASSERT_TRUE(QDir().mkpath(folder + "/java"));
    ASSERT_TRUE(QDir().mkpath(folder + "/file"));
    ax::DirListBox dirs;
    dirs.resize(200, 300);
    dirs.show();
    dirs.SetPath(folder);
    QStringList changes;
    QObject::connect(&dirs, &ax::DirListBox::Change, [&] { changes << dirs.Path(); });
    // The rows are "..", file and java. Row numbers run one ahead of the List() indexes, which
    // leave the parent entry out.
    ASSERT_EQ(dirs.count(), 3);
    EXPECT_EQ(dirs.item(0)->text(), "..");
    EXPECT_EQ(dirs.ListCount(), 2); // the parent entry is no subfolder
    EXPECT_EQ(dirs.List(0), folder + "/file");
    auto at = [&](int row) { return dirs.visualItemRect(dirs.item(row)).center(); };

    QTest::mouseClick(dirs.viewport(), Qt::LeftButton, {}, at(2));
    EXPECT_EQ(dirs.currentRow(), 2);
    EXPECT_TRUE(changes.isEmpty()) << "a click only selects";
    QTest::mouseDClick(dirs.viewport(), Qt::LeftButton, {}, at(2));
    EXPECT_EQ(changes, QStringList{folder + "/java"});
    EXPECT_EQ(dirs.ListCount(), 0);
    dirs.setCurrentRow(0);
    QTest::keyClick(&dirs, Qt::Key_Return);
    EXPECT_EQ(changes, (QStringList{folder + "/java", folder}));
    dirs.SetPath("/");
    EXPECT_NE(dirs.item(0)->text(), "..") << "no parent above the root";
    dirs.SetPath(folder);

    for (const char* name : {"a.cpf", "b.cpf"})
        std::ofstream((folder + "/" + name).toStdString()) << "x";
    ax::FileListBox files;
    files.SetPattern("*.cpf");
    files.SetPath(folder);
    files.show();
    int clicks = 0;
    QObject::connect(&files, &ax::FileListBox::Click, [&] { ++clicks; });
    files.setFocus();
    // Down with nothing selected takes the first entry. Enter counts as a click too, which makes
    // three with the two moves.
    QTest::keyClick(&files, Qt::Key_Down);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(files.FileName(), "a.cpf");
    QTest::keyClick(&files, Qt::Key_Down);
    EXPECT_EQ(files.FileName(), "b.cpf");
    QTest::keyClick(&files, Qt::Key_Return);
    EXPECT_EQ(clicks, 3);

    // Sorts before the others, so b.cpf moves from row 1 to row 2; the selection has to follow the
    // name, not the row.
    std::ofstream((folder + "/0-new.cpf").toStdString()) << "x";
    ASSERT_TRUE(QDir().mkpath(folder + "/keys"));
    // The change is noticed through the event loop, so the count is tried again until it fits; a
    // plain comparison would come too early.
    QTRY_COMPARE(files.ListCount(), 3);
    EXPECT_EQ(files.List(0), "0-new.cpf");
    EXPECT_EQ(files.FileName(), "b.cpf") << "the selection stays";
    EXPECT_EQ(clicks, 3) << "a refresh is no click";
    QTRY_COMPARE(dirs.ListCount(), 3);
    EXPECT_EQ(dirs.List(2), folder + "/keys");
}

// Every pattern lists what QDir's own name filters list, in QDir's order.
TEST(FileControls, PatternsListWhatTheFolderFiltersList)
{
    qttesting::Application();
    const QString folder = QString::fromStdString(videvov::testing::CurrentRoot().string()) + "/patterns";
    ASSERT_TRUE(QDir().mkpath(folder + "/dir.cpf"));
    // The last two names end in the Kelvin sign and the long s, which fold to k and s when case is
    // ignored; "*.k" and "*.s" below try them. The folder dir.cpf must never be listed, though its
    // name fits.
    for (const char* name : {"a.cpf", "B.CPF", "c.Cpf", "d.cpf.bak", "cpf", "e.cpfx", ".hidden.cpf", "f.c1", "g.txt",
                             "h.ciF", "x.cpf", "m.\u212a", "n.\u017f"})
        std::ofstream(folder.toStdString() + "/" + name) << "x";
    ax::FileListBox list;
    list.SetPath(folder);
    // Both halves of "*.cpf;a*" match a.cpf, which must still be listed once.
    for (const char* pattern : {"*.cpf", "*.CPF", "*.CpF", "*.c1", "*cpf", "*.cpf;*.txt", "*.cpf;a*", "*.*", "a*", "*.c?f",
                                "*.c[p]f", "*", "*.k", "*.s", "*.none"}) {
        list.SetPattern(pattern);
        QStringList filters = QString(pattern).split(';');
        // To QDir "*.*" would demand a dot and leave out the file named cpf, so it is widened to
        // "*" for the expected list.
        for (QString& filter : filters)
            if (filter == "*.*")
                filter = "*";
        QStringList listed;
        for (int i = 0; i < list.ListCount(); ++i)
            listed << list.List(i);
        EXPECT_EQ(listed, QDir(folder).entryList(filters, QDir::Files, QDir::Name)) << pattern;
    }
}

TEST(FileControls, AddedDrivesHaveNoFolders)
{
    qttesting::Application();
    ax::DriveListBox drives;
    ax::DirListBox folders;
    drives.AddDrive("e: [backup]");
    int changes = 0;
    QObject::connect(&drives, &ax::DriveListBox::Change, [&] { ++changes; });
    // The letter alone picks the entry, in either case, and Drive() gives back the entry's whole
    // text. That text is no folder, so SetPath refuses it with 76.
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
        // Set up beforehand because ShowModal returns only once a button's handler has hidden the
        // form. The key goes to the window, not to a button, so the form itself has to pick the
        // button.
        qttesting::WhenModal([key](QWidget* w) { QTest::keyClick(w, key); });
        form.ShowModal();
        EXPECT_EQ(pressed, key == Qt::Key_Return ? "ok" : "cancel");
    }
}

} // namespace
