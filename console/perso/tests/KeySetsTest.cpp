// The key-set dialog over its file: reading, choosing, the editor's checks
// and the writer that never loses the old file.
#include <gtest/gtest.h>

#include "Helpers.h"
#include "KeySets.h"
#include "MyApp.h"
#include "Registry.h"

#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qttesting/Modal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace ksvtest;

namespace {

// Exercises the key-set dialog and its editor against real XML files in a scratch folder. The
// dialog loads its file when it is made, so each test writes the file and the CardKeys setting
// first. Opening the editor blocks until it closes, so the steps inside it are handed to WhenModal
// before the click that opens it. Error boxes are collected through a hook, and tests compare the
// list, the dialog's document and the file, which have to stay in step.
const QString kAuth1 = "000102030405060708090A0B0C0D0E0F";
const QString kMac1 = "101112131415161718191A1B1C1D1E1F";
const QString kKek1 = "202122232425262728292A2B2C2D2E2F";
// The second set is in lower case and the first in upper case. The comparisons are case-sensitive,
// so a dialog that changed the case would fail.
const QString kAuth2 = "404142434445464748494a4b4c4d4e4f";
const QString kMac2 = "505152535455565758595a5b5c5d5e5f";
const QString kKek2 = "606162636465666768696a6b6c6d6e6f";

// Must hold the same keys as the constants above, in the order auth, mac, kek.
const char* const kTwoSets = R"(<?xml version="1.0" encoding="UTF-8"?>
<keysets>
     <cardkeyset>
          <name>Test keys</name>
          <auth-key>000102030405060708090A0B0C0D0E0F</auth-key>
          <mac-key>101112131415161718191A1B1C1D1E1F</mac-key>
          <kek-key>202122232425262728292A2B2C2D2E2F</kek-key>
     </cardkeyset>
     <cardkeyset>
          <name>Factory</name>
          <auth-key>404142434445464748494a4b4c4d4e4f</auth-key>
          <mac-key>505152535455565758595a5b5c5d5e5f</mac-key>
          <kek-key>606162636465666768696a6b6c6d6e6f</kek-key>
     </cardkeyset>
</keysets>
)";

// Reads the exact bytes, so two results can be compared to prove that a file was not touched. A
// file that cannot be opened gives an empty text.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using qttesting::WhenModal;

class KeySets : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        // Only the path is set here, no file is written: the load-failure test needs a start
        // without file or setting.
        m_file = std::filesystem::path(std::getenv("VIDEVOV_ROOT")) / "cardkeys.xml";
    }
    void TearDown() override
    {
        // The write hook is static and would otherwise carry over into the next test.
        ImplSelectKeys::SetWriteHook({});
        ImplSelectKeys::ReleaseInstance();
        SetMessageBoxHook({});
    }

    void Write(const std::string& content, const std::filesystem::path& path)
    {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the setting points to it.
        std::ofstream(path, std::ios::binary) << content;
        PutText(kUserKey, "CardKeys", path.string());
    }
    void Write(const std::string& content) { Write(content, m_file); }

    QStringList Names(ImplSelectKeys& dialog)
    {
        QStringList names;
        for (int i = 0; i < dialog.KeyMgrOpen_LB->count(); ++i)
            names << dialog.KeyMgrOpen_LB->item(i)->text();
        return names;
    }
    // The names of the document's key sets, as the list should show them.
    QStringList DocumentNames(ImplSelectKeys& dialog)
    {
        QStringList names;
        QDomNodeList sets = dialog.Document().elementsByTagName("cardkeyset");
        // Takes the first child whatever its tag, matching the dialog's reading by position.
        for (int i = 0; i < sets.count(); ++i)
            names << sets.item(i).firstChild().toElement().text();
        return names;
    }

    // Opens the editor in new mode, types the fields and presses Save; the
    // editor is left open when Save refused, and then cancelled.
    bool SaveNew(ImplSelectKeys& dialog, const QString& name, const QString& auth, const QString& mac, const QString& kek)
    {
        // The lambda changes this local by reference, which works because the click below returns
        // only after the editor has closed.
        bool stayedOpen = false;
        WhenModal([&](QWidget*) {
            // Fetched only now, since a reload of the file drops the old editor and a pointer
            // taken earlier could be stale.
            ImplKeyEdDlg* editor = dialog.Editor();
            editor->NameLineEdit->setText(name);
            editor->AuthKeyLineEdit->setText(auth);
            editor->MacKeyLineEdit->setText(mac);
            editor->KekKeyLineEdit->setText(kek);
            editor->KeyEdDlg_SavePushButton->click();
            // Save closes the editor when it accepts the input, so one still visible has refused
            // it. It must then be cancelled, or the click that opened it would not return.
            stayedOpen = editor->isVisible();
            if (stayedOpen)
                editor->KeyEdDlg_CancelPushButton->click();
        });
        dialog.KeyMgrDlg_NewPushButton->click();
        return !stayedOpen;
    }

    std::vector<std::pair<QString, int>> m_boxes;
    std::filesystem::path m_file;
};

TEST_F(KeySets, TwoSetsAreListedInFileOrderAndSelectGivesAuthMacKek)
{
    Write(kTwoSets);
    ImplSelectKeys& dialog = *ImplSelectKeys::Instance();
    EXPECT_EQ(&dialog, ImplSelectKeys::Instance());
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.windowTitle(), "Select the Card Key Set");
    EXPECT_EQ(Names(dialog), QStringList({"Test keys", "Factory"}));
    // The first row is current after loading, yet Edit stays disabled until the list has been
    // clicked.
    EXPECT_EQ(dialog.KeyMgrOpen_LB->currentRow(), 0);
    EXPECT_FALSE(dialog.KeyMgrDlg_EditPushButton->isEnabled());
    EXPECT_TRUE(dialog.CheckKeyFile());
    QStringList keys;
    EXPECT_FALSE(dialog.GetKeys(keys)); // nothing chosen yet

    // Moving the row does not choose a set; Select does, and GetKeys then returns that set's keys.
    dialog.KeyMgrOpen_LB->setCurrentRow(1);
    dialog.KeyMgrDlg_SelectPushButton->click();
    ASSERT_TRUE(dialog.GetKeys(keys));
    EXPECT_EQ(keys, QStringList({kAuth2, kMac2, kKek2}));

    // Enter in the list is Select too; the window's own close keeps the choice.
    dialog.show();
    dialog.KeyMgrOpen_LB->setCurrentRow(0);
    dialog.KeyMgrOpen_LB->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers the key at once, so the result can be checked on the next line without an
    // event loop.
    QApplication::sendEvent(dialog.KeyMgrOpen_LB, &enter);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(dialog.GetKeys(keys));
    EXPECT_EQ(keys, QStringList({kAuth1, kMac1, kKek1}));
    dialog.show();
    dialog.close();
    EXPECT_TRUE(dialog.GetKeys(keys));
    // With a set chosen by hand this stays false, although GetKeys succeeds.
    EXPECT_FALSE(dialog.UseDefaultKeys(keys));

    // Unlike the window's own close, the Close button drops the choice.
    dialog.KeyMgrDlg_ClosePushButton->click();
    EXPECT_FALSE(dialog.GetKeys(keys));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(KeySets, ReadingIsPositional)
{
    // Names anywhere in the document, children whatever their tags.
    Write("<r><cardkeyset><name>A</name><x>1</x><y>2</y><z>3</z></cardkeyset>"
          "<cardkeyset><name>B</name><a>4</a><b>5</b><c>6</c></cardkeyset></r>");
    ImplSelectKeys dialog;
    EXPECT_EQ(Names(dialog), QStringList({"A", "B"}));
    dialog.KeyMgrOpen_LB->setCurrentRow(1);
    // Calls the slot directly, without going through the button.
    dialog.onSelectClickedSlot();
    QStringList keys;
    ASSERT_TRUE(dialog.GetKeys(keys));
    // The children after the name become auth, mac and kek by position, so a, b and c give 4, 5
    // and 6. Reading applies no check for 32 hexadecimal characters either.
    EXPECT_EQ(keys, QStringList({"4", "5", "6"}));
}

// GetKeys returns true here although the texts are empty, so its result tells only that Select was
// pressed, not that there are keys.
TEST_F(KeySets, SelectOnAnEmptyListGivesThreeEmptyTexts)
{
    Write("<keysets/>");
    ImplSelectKeys dialog;
    dialog.KeyMgrDlg_SelectPushButton->click();
    QStringList keys;
    ASSERT_TRUE(dialog.GetKeys(keys));
    EXPECT_EQ(keys, QStringList({"", "", ""}));
}

TEST_F(KeySets, LoadFailuresAreReportedAtEveryUse)
{
    const std::filesystem::path missing = m_file.parent_path() / "missing.xml";
    struct Case {
        const char* what;
        // The case without a setting has to stay first: the later ones store CardKeys, and nothing
        // in the loop takes it away again.
        std::function<void()> prepare;
        QString text;
    } cases[] = {
        {"no setting", [] {}, "Unable to find the card keys file."},
        {"missing file", [&] { PutText(kUserKey, "CardKeys", missing.string()); },
         "Cannot open file " + QString::fromStdString(missing.string())},
        {"malformed", [&] { Write("<keysets><cardkeyset><name>x</cardkeyset>"); },
         "Parsing error for file " + QString::fromStdString(m_file.string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Cleared before the dialog is made, so a box raised while loading would be counted too.
        m_boxes.clear();
        ImplSelectKeys dialog;
        EXPECT_EQ(dialog.KeyMgrOpen_LB->count(), 0);
        QStringList keys;
        EXPECT_FALSE(dialog.CheckKeyFile());
        EXPECT_FALSE(dialog.GetKeys(keys));
        EXPECT_FALSE(dialog.UseDefaultKeys(keys));
        // One box for each of the three calls above, which leaves none for the constructor: a
        // failed load is reported on use.
        ASSERT_EQ(m_boxes.size(), 3u);
        for (const auto& box : m_boxes)
            EXPECT_EQ(box, std::make_pair(c.text, int(mkCritical)));
    }
    // Looking for a missing file must not create it.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(KeySets, NewSetChecksNameAndKeysThenAppendsIndentedByFive)
{
    Write(kTwoSets);
    ::chmod(m_file.c_str(), 0600);
    ImplSelectKeys& dialog = *ImplSelectKeys::Instance();
    const std::string before = ReadAll(m_file);
    // 30 characters, two short of a key; the last case below appends one to get 33. Both sides of
    // the required length are covered.
    const QString thirty = kMac1.left(30);
    // Each row breaks a single rule and leaves the other fields valid, so the message shows which
    // check refused it.
    struct Refused {
        QString name, mac, text;
    } refused[] = {
        {"", kMac1, "Key set name must be present, please specify a name."},
        {"Factory", kMac1, "Conflict in key set names, please use another name."},
        {"Other", thirty, "The keys are invalid. The keys must consist of 32 hexadecimal characters."},
        {"Other", kMac1 + "0", "The keys are invalid. The keys must consist of 32 hexadecimal characters."},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text.toStdString());
        m_boxes.clear();
        EXPECT_FALSE(SaveNew(dialog, r.name, kAuth1, r.mac, kKek1)) << "the editor stays open";
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(r.text, int(mkCritical)));
        // A refused set must leave the file byte for byte as it was, and the list must still match
        // the document.
        EXPECT_EQ(ReadAll(m_file), before);
        EXPECT_EQ(Names(dialog), DocumentNames(dialog));
    }

    m_boxes.clear();
    EXPECT_TRUE(SaveNew(dialog, "factory", kAuth1, kMac1, kKek1)); // another case is another name
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(Names(dialog), QStringList({"Test keys", "Factory", "factory"}));
    EXPECT_EQ(DocumentNames(dialog), Names(dialog));
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permissions. A file replaced without
    // carrying over its mode would usually come out as something other than 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Needs xmllint on the path; without it the shell's result is not 0 and the check fails.
    EXPECT_EQ(std::system(("xmllint --noout " + m_file.string()).c_str()), 0);
    const std::string after = ReadAll(m_file);
    // The input's declaration has double quotes and this one single quotes, so the whole file is
    // written anew from the document. Each level is indented by five spaces: 5 before the set, 10
    // before its children.
    EXPECT_TRUE(after.starts_with("<?xml version='1.0' encoding='UTF-8'?>\n<keysets>\n     <cardkeyset>\n"
                                  "          <name>Test keys</name>\n"))
        << after;
    EXPECT_NE(after.find("     <cardkeyset>\n          <name>factory</name>\n          <auth-key>" +
                         kAuth1.toStdString() + "</auth-key>\n"),
              std::string::npos)
        << after;
    // No temporary file is left beside it.
    int files = 0;
    // Each match adds 1. Comparing only the start of the name also catches a leftover with
    // something appended, such as "cardkeys.xml.tmp".
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_file.parent_path()))
        files += entry.path().filename().string().starts_with("cardkeys.xml");
    EXPECT_EQ(files, 1);
}

TEST_F(KeySets, EditedSetIsSavedAsTypedInPlace)
{
    Write(kTwoSets);
    ImplSelectKeys& dialog = *ImplSelectKeys::Instance();
    dialog.KeyMgrOpen_LB->setCurrentRow(0);
    // Stands in for a mouse click on the list, which is what enables Edit; setCurrentRow alone
    // does not.
    dialog.onKeyMgrListBoxClicked();
    EXPECT_TRUE(dialog.KeyMgrDlg_EditPushButton->isEnabled());
    WhenModal([&](QWidget*) {
        ImplKeyEdDlg* editor = dialog.Editor();
        // 1 is edit mode, 0 is new mode.
        EXPECT_EQ(editor->EditMode(), 1);
        EXPECT_EQ(editor->NameLineEdit->text(), "Test keys");
        EXPECT_EQ(editor->MacKeyLineEdit->text(), kMac1);
        EXPECT_EQ(editor->MacKeyLineEdit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(qttesting::LayoutFaults(*editor), std::vector<std::string>());
        // The same 30-character key is refused for a new set; here it is saved as typed.
        editor->MacKeyLineEdit->setText(kMac1.left(30));
        editor->NameLineEdit->setText("Factory"); // no checks in edit mode
        editor->KeyEdDlg_SavePushButton->click();
        EXPECT_FALSE(editor->isVisible());
    });
    dialog.KeyMgrDlg_EditPushButton->click();
    EXPECT_TRUE(m_boxes.empty());
    // The second "Factory" is accepted too, so names can repeat after an edit.
    EXPECT_EQ(Names(dialog), QStringList({"Factory", "Factory"}));
    // The list is back in the state of a fresh load: first row current, Edit disabled.
    EXPECT_EQ(dialog.KeyMgrOpen_LB->currentRow(), 0);
    EXPECT_FALSE(dialog.KeyMgrDlg_EditPushButton->isEnabled());
    // Selecting again shows that the keys come from the saved values and not from those loaded at
    // the start.
    dialog.KeyMgrDlg_SelectPushButton->click();
    QStringList keys;
    ASSERT_TRUE(dialog.GetKeys(keys));
    EXPECT_EQ(keys, QStringList({kAuth1, kMac1.left(30), kKek1}));
    EXPECT_EQ(std::system(("xmllint --noout " + m_file.string()).c_str()), 0);
}

// An edit reloads the file, and the reload drops the editor: the next New
// gets a fresh one, cleared and in new mode, whose Save appends.
TEST_F(KeySets, TheEditorAfterAnEditsReloadStartsAFreshNewSet)
{
    Write(kTwoSets);
    ImplSelectKeys& dialog = *ImplSelectKeys::Instance();
    dialog.KeyMgrOpen_LB->setCurrentRow(1);
    dialog.onKeyMgrListBoxClicked();
    // Saving without a change is enough to cause the reload.
    WhenModal([&](QWidget*) { dialog.Editor()->KeyEdDlg_SavePushButton->click(); });
    dialog.KeyMgrDlg_EditPushButton->click();
    ASSERT_EQ(Names(dialog), QStringList({"Test keys", "Factory"}));
    // This first New only looks at the empty fields and cancels; the one after it saves, which
    // shows that cancelling leaves the editor usable.
    WhenModal([&](QWidget*) {
        ImplKeyEdDlg* editor = dialog.Editor();
        EXPECT_EQ(editor->EditMode(), 0);
        EXPECT_EQ(editor->NameLineEdit->text(), QString());
        EXPECT_EQ(editor->KekKeyLineEdit->text(), QString());
        editor->KeyEdDlg_CancelPushButton->click();
    });
    dialog.KeyMgrDlg_NewPushButton->click();
    EXPECT_TRUE(SaveNew(dialog, "Third", kAuth1, kMac1, kKek1));
    EXPECT_EQ(Names(dialog), QStringList({"Test keys", "Factory", "Third"}));
    EXPECT_EQ(DocumentNames(dialog), Names(dialog));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(KeySets, FailedWritesKeepTheFileAndTheListInStep)
{
    Write(kTwoSets);
    const std::string before = ReadAll(m_file);
    // Both failures give this same text, although one is met before writing and the other in the
    // middle of it.
    const QString text = "Unable to open the card keys file: " + QString::fromStdString(m_file.string()) + " for writing.";
    struct Case {
        const char* what;
        // prepare sets up the failure and restore takes it away again, so that the next case
        // starts with a writable file and no hook.
        std::function<void()> prepare, restore;
    } cases[] = {
        {"read-only file", [&] { ::chmod(m_file.c_str(), 0444); }, [&] { ::chmod(m_file.c_str(), 0644); }},
        {"writer stopped after its first block",
         [] { ImplSelectKeys::SetWriteHook([](qint64) { return false; }); },
         [] { ImplSelectKeys::SetWriteHook({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the failure is set up, so loading succeeds and only the write goes wrong.
        ImplSelectKeys dialog;
        c.prepare();
        m_boxes.clear();
        // True means only that the editor closed. The input was valid; the failure comes from the
        // writer and shows as a box.
        EXPECT_TRUE(SaveNew(dialog, "Third", kAuth1, kMac1, kKek1)); // the editor closes
        // Comes before the assertions, because a failed ASSERT leaves the test at once and would
        // skip it.
        c.restore();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair(text, int(mkCritical)));
        EXPECT_EQ(ReadAll(m_file), before);
        // The new set must be gone from the list and the document as well, or they would show a
        // set the file lacks.
        EXPECT_EQ(Names(dialog), QStringList({"Test keys", "Factory"}));
        EXPECT_EQ(DocumentNames(dialog), Names(dialog));
        // The pattern also matches names with something appended, so a half-written temporary file
        // would make this 2.
        EXPECT_EQ(QDir(QString::fromStdString(m_file.parent_path().string())).entryList({"cardkeys.xml*"}).size(), 1);
    }
}

TEST_F(KeySets, FileRemovedAfterLoadingIsNotCreated)
{
    Write(kTwoSets);
    ImplSelectKeys dialog;
    // Removed after loading, so the dialog has its sets in memory but no file to save to.
    std::filesystem::remove(m_file);
    EXPECT_TRUE(SaveNew(dialog, "Third", kAuth1, kMac1, kKek1));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].first.startsWith("Unable to open the card keys file: "));
    EXPECT_FALSE(std::filesystem::exists(m_file));
    // Checks only that the list and the document agree, not which names they hold.
    EXPECT_EQ(DocumentNames(dialog), Names(dialog));
}

TEST_F(KeySets, F1IsTakenByTheDialogAndTheDialogLooksRight)
{
    Write(kTwoSets);
    ImplSelectKeys& dialog = *ImplSelectKeys::Instance();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // A key event starts out accepted. Ignoring it first makes the check below depend on the
    // dialog having taken the key.
    f1.ignore();
    QApplication::sendEvent(&dialog, &f1);
    EXPECT_TRUE(f1.isAccepted());
    // Shown before the layout check, so that the widgets have their final sizes.
    dialog.show();
    EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>());
    // Written to the working directory for a person to look at; no check depends on it.
    dialog.grab().save("ksv-key-sets.png");
    dialog.hide();
}

} // namespace
