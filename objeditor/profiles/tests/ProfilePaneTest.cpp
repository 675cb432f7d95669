/*
 * Drives the two personalization panes of the form, one for the Java card and one for the file
 * card, through list clicks, typed keys and buttons, and checks boxes, files and questions. The
 * profiles on disk are written afresh for each test. Answers to file dialogs and message boxes are
 * queued before the action that asks for them and used in order, and what was asked is recorded.
 * Both panes share one current path, one changed mark and one loading flag, so a test that moves
 * from pane to pane must leave these in a known state.
 */
#include "ProfileFixture.h"

#include "vrlZeph/frmInfo.h"

#include "ax/CommonDialog.h"
#include "ax/FileControls.h"
#include "ax/Runtime.h"
#include "qttesting/Modal.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTest>

#include <functional>
#include <regex>

using namespace profiletest;
using vrlZeph::frmInfo;

namespace {

// The profile text with one key's value replaced (a key that occurs once).
std::string With(std::string text, const std::string& key, const std::string& value)
{
    // The leading newline ties the match to the start of a line, so the key must not stand on the
    // first one. A key that is missing leaves the text unchanged without a word. In the value a
    // dollar sign would be read as a reference to the match.
    return std::regex_replace(text, std::regex("\n" + key + "=[^\n]*"), "\n" + key + "=" + value);
}

// The parts of one pane that the tests drive.
struct PaneView {
    const char* name;
    bool java;
};
const PaneView kPanes[] = {{"Java card", true}, {"file card", false}};

class ProfilePaneTest : public ProfileFixture {
protected:
    // The Commands test also calls this itself before each case, so it must give the same start
    // when run again.
    void SetUp() override
    {
        ProfileFixture::SetUp();
        folder = Path("profiles");
        QDir().mkpath(folder);
        Put(folder + "/a.cpf", With(With(With(kNewJava, "UserPIN", "11112222"), "SetCardLabel", "1"), "CardLabel",
                                    "Alpha"));
        Put(folder + "/b.cpf", With(kNewJava, "UserPIN", "33334444"));
        Put(folder + "/notes.txt", "x");
        Put(folder + "/fa.cpf", With(With(kNewFile, "UserPIN", "55556666"), "UseGINA", "1"));
        zeph->dirSelect->SetPath(folder);
        zeph->dirSelectFile->SetPath(folder);
        // Each dialog is recorded before it is answered, and takes the oldest queued answer. An
        // empty queue, like a queued nullopt, counts as Cancel.
        ax::SetFileDialogHook([this](const ax::FileDialogRequest& request) -> std::optional<QString> {
            requests.push_back(request);
            if (dialogAnswers.empty())
                return std::nullopt;
            std::optional<QString> answer = dialogAnswers.front();
            dialogAnswers.erase(dialogAnswers.begin());
            return answer;
        });
    }
    void TearDown() override
    {
        // ListsAndDrives installs a hook that writes to a local vector, so the hook has to go
        // before anything could call it after that test.
        ax::SetMsgBoxHook({});
        ProfileFixture::TearDown();
    }

    ax::FileListBox& Files(bool java) { return java ? *zeph->fileSelect : *zeph->fileSelectFile; }
    std::vector<ax::TextBox*>& Boxes(bool java) { return java ? zeph->txtPerso : zeph->txtPersoFile; }
    std::vector<ax::CommandButton*>& Buttons(bool java) { return java ? zeph->cmdProfile : zeph->cmdProfileFile; }
    void Command(bool java, std::int16_t index)
    {
        java ? zeph->cmdProfile_Click(index) : zeph->cmdProfileFile_Click(index);
    }
    // Buttons 1 to 4 as "1111" or "0000".
    std::string Enabled(bool java)
    {
        // Button 0 is left out because it stays enabled with no file selected.
        std::string states;
        for (int i = 1; i <= 4; ++i)
            states += Buttons(java)[i]->Enabled() ? '1' : '0';
        return states;
    }
    static QStringList Listed(const ax::FileListBox& list)
    {
        QStringList names;
        for (int i = 0; i < list.ListCount(); ++i)
            names << list.List(i);
        return names;
    }
    void Answer(std::initializer_list<int> results)
    {
        for (int result : results)
            box->answers.push_back({result, 0});
    }

    QString folder;
    std::vector<ax::FileDialogRequest> requests;
    std::vector<std::optional<QString>> dialogAnswers;
    QString seen; // what a dialog showed
    // Starts true so that a later false proves that the form's callback ran and read the value.
    bool seenOK = true;
};

TEST_F(ProfilePaneTest, ListsAndDrives)
{
    // Both panes list every profile in the folder, whichever card it is for. The text file from
    // SetUp is filtered out.
    EXPECT_EQ(Listed(*zeph->fileSelect), QStringList({"a.cpf", "b.cpf", "fa.cpf"}));
    EXPECT_EQ(Listed(*zeph->fileSelectFile), QStringList({"a.cpf", "b.cpf", "fa.cpf"}));

    std::vector<std::pair<QString, std::int32_t>> shown;
    // These messages are caught by the toolkit's own hook and not by the fixture's box double, so
    // the test records them itself.
    ax::SetMsgBoxHook([&](const QString& prompt, std::int32_t buttons, const QString&) {
        shown.push_back({prompt, buttons});
        return ax::vbOK;
    });
    const struct {
        const char* entry;
        QString message;
    } drives[] = {{"a:", "No formatted Diskette on drive A:"}, {"e: [backup]", "No Disk was found on drive e: [backup]"}};
    for (ax::DriveListBox* list : {zeph->drvSelect, zeph->drvSelectFile})
        for (const auto& drive : drives) {
            SCOPED_TRACE(drive.entry);
            shown.clear();
            list->AddDrive(drive.entry);
            list->SetDrive(drive.entry);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].first, drive.message);
            EXPECT_EQ(shown[0].second, ax::vbOKOnly);
            EXPECT_EQ(list->Drive(), "c:");
            EXPECT_EQ(list->currentText(), "c:");
        }
    EXPECT_TRUE(trapped.empty());
}

// The panes' own texts: the card label's access key differs between them,
// the key-selection buttons explain themselves, PINs show as "*".
TEST_F(ProfilePaneTest, TextsOfThePanes)
{
    EXPECT_EQ(zeph->chkPerso[0]->Caption(), "C&ard Label:");
    EXPECT_EQ(zeph->chkPersoFile[0]->Caption(), "Ca&rd Label:");
    for (const ax::CommandButton* button : zeph->cmdSelect)
        EXPECT_EQ(button->ToolTipText(), "Set advanced options") << button->objectName().toStdString();
    zeph->txtPersoFile[1]->SetText("1234");
    EXPECT_EQ(zeph->txtPersoFile[1]->displayText(), "****");
}

TEST_F(ProfilePaneTest, ClickLoadsAfterTheSaveOffer)
{
    for (const PaneView& pane : kPanes) {
        SCOPED_TRACE(pane.name);
        const QString first = pane.java ? "a.cpf" : "fa.cpf";
        const QString pin = pane.java ? "11112222" : "55556666";
        const int graphs = zeph->m_totalGraphUpdates;
        Files(pane.java).SetFileName(first);
        EXPECT_EQ(zeph->m_strProfileFile, folder + "/" + first);
        EXPECT_EQ(Boxes(pane.java)[1]->Text(), pin);
        EXPECT_FALSE(zeph->m_bProfileChanged);
        EXPECT_FALSE(zeph->m_bLoadingProfile);
        EXPECT_EQ(Enabled(pane.java), "1111");
        // Counted from before the click: a load in the file card's pane updates the graph exactly
        // once, in the Java card's pane not at all.
        EXPECT_EQ(zeph->m_totalGraphUpdates - graphs, pane.java ? 0 : 1);
        EXPECT_TRUE(box->shown.empty());

        // Yes writes the edits into the file loaded so far, then loads the next one.
        Boxes(pane.java)[1]->SetText("99990000");
        // Without the mark no question would come, and the queued Yes would be left for a later
        // one.
        ASSERT_TRUE(zeph->m_bProfileChanged);
        Answer({ax::vbYes});
        Files(pane.java).SetFileName("b.cpf");
        ASSERT_EQ(box->shown.size(), 1u);
        EXPECT_EQ(box->shown[0].text, "Personalization profile has changed. Do you want to save?");
        EXPECT_NE(Text(folder + "/" + first).find("UserPIN=99990000"), std::string::npos);
        // The load must leave the next file as it was, also in the file card's pane, where b.cpf
        // holds a Java card profile.
        EXPECT_EQ(Text(folder + "/b.cpf"), With(kNewJava, "UserPIN", "33334444"));
        EXPECT_EQ(Boxes(pane.java)[1]->Text(), "33334444");
        EXPECT_FALSE(zeph->m_bProfileChanged);

        // No drops the edits; a click on the loaded file reads it again.
        Boxes(pane.java)[1]->SetText("12");
        Answer({ax::vbNo});
        // The name is the one already selected, and yet the click must load again, or the box
        // would still show 12.
        Files(pane.java).SetFileName("b.cpf");
        EXPECT_EQ(Boxes(pane.java)[1]->Text(), "33334444");
        EXPECT_EQ(Text(folder + "/b.cpf"), With(kNewJava, "UserPIN", "33334444"));

        // No file selected: no path, buttons off, the defaults, also after No.
        Boxes(pane.java)[1]->SetText("12");
        Answer({ax::vbNo});
        Files(pane.java).SetListIndex(-1);
        EXPECT_EQ(zeph->m_strProfileFile, "");
        EXPECT_EQ(Enabled(pane.java), "0000");
        EXPECT_EQ(Boxes(pane.java)[1]->Text(), "48261537");
        EXPECT_FALSE(zeph->m_bProfileChanged);
        EXPECT_TRUE(Buttons(pane.java)[0]->Enabled());
        box->shown.clear();

        // A change of folder keeps the profile and the buttons.
        Files(pane.java).SetFileName("b.cpf");
        (pane.java ? zeph->dirSelect : zeph->dirSelectFile)->SetPath(root);
        EXPECT_EQ(zeph->m_strProfileFile, folder + "/b.cpf");
        EXPECT_EQ(Enabled(pane.java), "1111");
        (pane.java ? zeph->dirSelect : zeph->dirSelectFile)->SetPath(folder);
        // Empties the current path, which the two panes share, before the other pane takes its
        // turn.
        Files(pane.java).SetListIndex(-1);
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ProfilePaneTest, EditsMarkTheProfile)
{
    struct Edit {
        const char* name;
        std::function<void()> action;
        bool marks;
        int graphs; // UpdateTotalGraph calls
    };
    vrlZeph::Zeph& z = *zeph;
    // The rows run in order on one form, and each must really change its control to be noticed:
    // the untick relies on the tick before it. The key boxes 3 and 5 do not mark the profile,
    // unlike the label and the PINs. A step of the file card's up-down counts twice, once for
    // itself and once for the count it writes into the text box, while a value set from code
    // counts once.
    const Edit edits[] = {
        {"label", [&] { z.txtPerso[0]->SetText("L"); }, true, 0},
        {"user PIN", [&] { z.txtPerso[1]->SetText("1"); }, true, 0},
        {"unblock PIN", [&] { z.txtPerso[2]->SetText("1"); }, true, 0},
        {"AUTH key", [&] { z.txtPerso[3]->SetText("AB"); }, false, 0},
        {"KEK key", [&] { z.txtPerso[5]->SetText("AB"); }, false, 0},
        {"label tick", [&] { z.chkPerso[0]->SetValue(1); }, true, 0},
        {"logon tick", [&] { z.chkPersoGina[0]->SetValue(1); }, true, 0},
        {"count", [&] { z.txtNumUserID[0]->SetText("7"); }, true, 0},
        {"up-down click", [&] { z.updGINA[0]->Step(true); }, true, 0},
        {"encrypt", [&] { z.chkEncrypt[0]->SetValue(1); }, true, 0},
        {"file label", [&] { z.txtPersoFile[0]->SetText("L"); }, true, 0},
        {"file unblock PIN", [&] { z.txtPersoFile[2]->SetText("1"); }, true, 0},
        {"file label tick", [&] { z.chkPersoFile[0]->SetValue(1); }, true, 0},
        {"file logon tick", [&] { z.chkPersoGinaFile[0]->SetValue(1); }, true, 1},
        {"file logon untick", [&] { z.chkPersoGinaFile[0]->SetValue(0); }, true, 1},
        {"file count", [&] { z.txtNumUserIDFile[0]->SetText("7"); }, true, 1},
        {"file up-down click", [&] { z.updGINAFile[0]->Step(true); }, true, 2}, // it writes the count too
        {"file up-down from code", [&] { z.updGINAFile[0]->SetValue(9); }, true, 1},
        {"file encrypt", [&] { z.chkEncryptFile[0]->SetValue(1); }, true, 0},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        z.m_bProfileChanged = false;
        const int graphs = z.m_totalGraphUpdates;
        edit.action();
        EXPECT_EQ(z.m_bProfileChanged, edit.marks);
        EXPECT_EQ(z.m_totalGraphUpdates - graphs, edit.graphs);

        // The same edit while a profile loads marks nothing.
        z.m_bProfileChanged = false;
        z.m_bLoadingProfile = true;
        // Each of these is a change whatever the row left behind: a letter is added, the count
        // switches between 3 and 4, the tick is turned over. Without a change no handler would run
        // and the check would prove nothing.
        z.txtPerso[0]->SetText(z.txtPerso[0]->Text() + "x");
        z.txtNumUserIDFile[0]->SetText(z.txtNumUserIDFile[0]->Text() == "3" ? "4" : "3");
        z.chkPerso[1]->SetValue(z.chkPerso[1]->Value() ? 0 : 1);
        z.m_bLoadingProfile = false;
        EXPECT_FALSE(z.m_bProfileChanged);
        // Measured from before the action, so the total must not have grown during the loading
        // part, though a count box of the file card changed.
        EXPECT_EQ(z.m_totalGraphUpdates - graphs, edit.graphs);
    }
    // A typed count does not move the up-down.
    z.updGINA[0]->SetValue(3);
    z.txtNumUserID[0]->SetText("9");
    EXPECT_EQ(z.updGINA[0]->Value(), 3);
}

TEST_F(ProfilePaneTest, InitialPinOnTheJavaCard)
{
    // A PIN of 8 characters passes and one of 9 raises the question, whichever of the two boxes
    // holds it. Yes empties both boxes, even the one whose PIN was short. No takes the tick back
    // and keeps both texts.
    struct Case {
        const char* name;
        QString user, unblock;
        // 0 asks the question, 2 stands for a Yes given beforehand and 1 for a No; with either of
        // these two no box is shown.
        std::int16_t preset; // Zeph.MsgContinue
        int answer;          // of the shown question, 0 for none
        bool asked;
        bool ticked;
        QString userAfter, unblockAfter;
        int userMax, unblockMax;
    } cases[] = {
        {"short PINs", "12345678", "1234", 0, 0, false, true, "12345678", "1234", 8, 8},
        {"long PIN, Yes", "123456789", "1", 0, ax::vbYes, true, true, "", "", 8, 8},
        {"long PIN, No", "123456789", "1", 0, ax::vbNo, true, false, "123456789", "1", 14, 12},
        {"long unblock PIN, preset Yes", "1", "123456789", 2, 0, false, true, "", "", 8, 8},
        {"long PIN, preset No", "123456789", "1", 1, 0, false, false, "123456789", "1", 14, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zeph->chkPerso[1]->SetValue(0);
        // Different maxima for the two PINs show that each box gets its own limit back.
        zeph->m_MaxPIN = "14";
        zeph->m_MaxPINUnblock = "12";
        // The wide limit is set before the texts, or a box still held to a shorter limit by the
        // last case could cut a PIN of 9 characters.
        zeph->txtPerso[1]->SetMaxLength(125);
        zeph->txtPerso[2]->SetMaxLength(125);
        zeph->txtPerso[1]->SetText(c.user);
        zeph->txtPerso[2]->SetText(c.unblock);
        zeph->SetMsgContinue(c.preset);
        box->shown.clear();
        if (c.answer)
            Answer({c.answer});
        zeph->m_bProfileChanged = false;
        zeph->chkPerso[1]->SetValue(1);
        ASSERT_EQ(box->shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const MsgBoxDouble::Shown& s = box->shown[0];
            EXPECT_EQ(s.text, "Initial pin lengths cannot be greater than 8. Do you want to continue?");
            EXPECT_EQ(s.icon, 32);
            EXPECT_EQ(s.style, 4);
            EXPECT_EQ(s.defaultbutton, 0);
            EXPECT_EQ(s.title, "Zeph");
        }
        EXPECT_EQ(zeph->chkPerso[1]->Value(), c.ticked ? 1 : 0);
        EXPECT_EQ(zeph->txtPerso[1]->Text(), c.userAfter);
        EXPECT_EQ(zeph->txtPerso[2]->Text(), c.unblockAfter);
        EXPECT_EQ(zeph->txtPerso[1]->MaxLength(), c.userMax);
        EXPECT_EQ(zeph->txtPerso[2]->MaxLength(), c.unblockMax);
        // A refused tick still marks the profile.
        EXPECT_TRUE(zeph->m_bProfileChanged);
        if (c.ticked) {
            zeph->chkPerso[1]->SetValue(0);
            EXPECT_EQ(zeph->txtPerso[1]->MaxLength(), 14);
            EXPECT_EQ(zeph->txtPerso[2]->MaxLength(), 12);
        }
    }
}

TEST_F(ProfilePaneTest, InitialPinExcludesTheFileCardLabel)
{
    // An initial PIN and a card label cannot go together on the file card, so ticking the first
    // asks about the second, but only if the label is ticked. Yes unticks and disables the label,
    // No takes the new tick back.
    struct Case {
        const char* name;
        bool labelTicked;
        std::int16_t preset;
        int answer;
        bool asked, initialTicked, labelAfter, labelEnabled;
    } cases[] = {
        {"no label", false, 0, 0, false, true, false, false},
        {"label, Yes", true, 0, ax::vbYes, true, true, false, false},
        {"label, No", true, 0, ax::vbNo, true, false, true, true},
        {"label, preset Yes", true, 2, 0, false, true, false, false},
        {"label, preset No", true, 1, 0, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unticked first, because that also enables the label controls that the last case may have
        // left disabled.
        zeph->chkPersoFile[1]->SetValue(0);
        zeph->chkPersoFile[0]->SetValue(c.labelTicked ? 1 : 0);
        zeph->txtPersoFile[0]->SetText("Label");
        zeph->SetMsgContinue(c.preset);
        box->shown.clear();
        if (c.answer)
            Answer({c.answer});
        zeph->chkPersoFile[1]->SetValue(1);
        ASSERT_EQ(box->shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(box->shown[0].text,
                      "Card Label cannot be set with initial pin selected. Do you want to continue?");
        }
        EXPECT_EQ(zeph->chkPersoFile[1]->Value(), c.initialTicked ? 1 : 0);
        EXPECT_EQ(zeph->chkPersoFile[0]->Value(), c.labelAfter ? 1 : 0);
        EXPECT_EQ(zeph->chkPersoFile[0]->Enabled(), c.labelEnabled);
        EXPECT_EQ(zeph->txtPersoFile[0]->Enabled(), c.labelEnabled);
        EXPECT_EQ(zeph->txtPersoFile[0]->Text(), "Label");
        // This limit is 8 after a refusal too, unlike the Java card's pane, which goes back to its
        // maximum.
        EXPECT_EQ(zeph->txtPersoFile[1]->MaxLength(), 8);
        // Unticking enables the label again and leaves its tick.
        zeph->chkPersoFile[1]->SetValue(0);
        EXPECT_TRUE(zeph->chkPersoFile[0]->Enabled());
        EXPECT_TRUE(zeph->txtPersoFile[0]->Enabled());
        EXPECT_EQ(zeph->chkPersoFile[0]->Value(), c.labelAfter ? 1 : 0);
    }
}

TEST_F(ProfilePaneTest, KeysTheBoxesTake)
{
    // Typed keys and focus changes need a shown, active window with the right pages in front.
    zeph->show();
    QApplication::setActiveWindow(zeph.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(zeph.get()));
    zeph->vsTabMain->SetTabEnabled(3, true);
    zeph->vsTabMain->SetCurrTab(3);
    zeph->vsTabPerso->SetCurrTab(2);
    for (int i = 3; i <= 5; ++i) {
        ax::TextBox& key = *zeph->txtPerso[i];
        // Letters come out in upper case, and what is no hexadecimal digit is dropped: of a, 9, F,
        // g, hyphen and space only A9F is left.
        QTest::keyClicks(&key, "a9Fg- ");
        EXPECT_EQ(key.Text(), "A9F");
        QTest::keyClick(&key, Qt::Key_Backspace);
        EXPECT_EQ(key.Text(), "A9");
        // A character beyond the code page is dropped, with no error.
        for (char16_t c : {u'\u20ac', u'\u0101'}) {
            // The event is built by hand so that it carries the character itself as its text, with
            // no matching key code.
            QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(c)));
            QApplication::sendEvent(&key, &typed);
        }
        EXPECT_EQ(key.Text(), "A9");
        EXPECT_TRUE(trapped.empty());
        EXPECT_EQ(key.PasswordChar(), "*");
        EXPECT_EQ(key.MaxLength(), 32);
    }
    QTest::keyClicks(zeph->txtPerso[1], "a-g ");
    EXPECT_EQ(zeph->txtPerso[1]->Text(), "a-g ");
    for (ax::TextBox* pin : {zeph->txtPerso[1], zeph->txtPerso[2], zeph->txtPersoFile[1], zeph->txtPersoFile[2]})
        EXPECT_EQ(pin->PasswordChar(), "*");

    // Enter inserts nothing and moves the focus on, in every box of both panes.
    std::vector<ax::TextBox*> boxes;
    // Page 2 of the inner tab holds the Java card's boxes and page 0 the file card's. A box must
    // be on the page in front to take the focus.
    for (int page : {2, 0}) {
        zeph->vsTabPerso->SetCurrTab(static_cast<std::int16_t>(page));
        boxes = page == 2 ? zeph->txtPerso : zeph->txtPersoFile;
        for (ax::TextBox* box : boxes) {
            SCOPED_TRACE(box->objectName().toStdString());
            box->setFocus();
            QApplication::processEvents();
            // Checked first, since otherwise the focus being elsewhere after Enter would prove
            // nothing.
            ASSERT_EQ(QApplication::focusWidget(), box);
            const QString before = box->Text();
            QTest::keyClick(box, Qt::Key_Return);
            QApplication::processEvents();
            EXPECT_EQ(box->Text(), before);
            EXPECT_NE(QApplication::focusWidget(), box);
        }
    }
}

TEST_F(ProfilePaneTest, Commands)
{
    using Step = std::function<void()>;
    // A case is a list of steps run in order, then a check. Answers and names are queued by steps
    // of their own, ahead of the command that asks for them.
    struct Case {
        const char* name;
        bool java;
        std::vector<Step> steps;
        std::function<void()> check;
    };
    // Built once, before the loop, so it holds only while each SetUp arrives at the same folder.
    // The same goes for the paths in the cases.
    const QString a = folder + "/a.cpf";
    // The makers from here on only wrap an action, and nothing happens until the loop runs the
    // step. The steps copy the makers' arguments, which are gone by then.
    auto load = [&](bool java, const QString& name) { return Step([=, this] { Files(java).SetFileName(name); }); };
    auto edit = [&](bool java) { return Step([=, this] { Boxes(java)[1]->SetText("77778888"); }); };
    auto name = [&](std::optional<QString> answer) { return Step([=, this] { dialogAnswers.push_back(answer); }); };
    auto answer = [&](int result) { return Step([=, this] { Answer({result}); }); };
    auto command = [&](bool java, std::int16_t index) { return Step([=, this] { Command(java, index); }); };
    // The form is modal, so its command does not return until it closes. What is to happen in it
    // must be registered by a step before the command. The cast takes for granted that the modal
    // window is a frmInfo.
    auto info = [&](std::function<void(frmInfo&)> act) {
        return Step([=] { qttesting::WhenModal([act](QWidget* w) { act(*static_cast<frmInfo*>(w)); }); });
    };

    const Case cases[] = {
        {"New, no current file, no edits",
         true,
         {name(folder + "/new.cpf"), command(true, 0)},
         [&] {
             ASSERT_EQ(requests.size(), 1u);
             EXPECT_EQ(requests[0].title, "New Personalization File");
             EXPECT_EQ(requests[0].filter, "Personalization File (*.cpf)|*.cpf");
             EXPECT_EQ(requests[0].folder, folder);
             EXPECT_EQ(Entries(Text(folder + "/new.cpf")), Entries(kNewJava));
             EXPECT_TRUE(Listed(*zeph->fileSelect).contains("new.cpf"));
             EXPECT_EQ(zeph->m_strProfileFile, folder + "/new.cpf");
             EXPECT_EQ(zeph->fileSelect->FileName(), "new.cpf");
             EXPECT_EQ(Enabled(true), "1111");
         }},
        {"file-card New, edits on a current file, Yes",
         false,
         {load(false, "fa.cpf"), edit(false), answer(ax::vbYes), name(folder + "/fnew.cpf"), command(false, 0)},
         [&] {
             EXPECT_NE(Text(folder + "/fa.cpf").find("UserPIN=77778888"), std::string::npos);
             EXPECT_EQ(Entries(Text(folder + "/fnew.cpf")), Entries(kNewFile));
             EXPECT_EQ(zeph->m_strProfileFile, folder + "/fnew.cpf");
             // The current file has a name, so saving the edits needs no dialog and the only
             // request is for the new file.
             EXPECT_EQ(requests.size(), 1u);
         }},
        {"New, edits and no current file, Yes: the writer asks first",
         true,
         {edit(true), answer(ax::vbYes), name(folder + "/kept.cpf"), name(folder + "/new.cpf"), command(true, 0)},
         [&] {
             // Two dialogs: the edits have no file yet, so the first name is for them and the
             // second for the new profile.
             ASSERT_EQ(requests.size(), 2u);
             EXPECT_NE(Text(folder + "/kept.cpf").find("UserPIN=77778888"), std::string::npos);
             EXPECT_EQ(Entries(Text(folder + "/new.cpf")), Entries(kNewJava));
         }},
        {"New, edits, Yes, then Cancel",
         true,
         {load(true, "a.cpf"), edit(true), answer(ax::vbYes), name(std::nullopt), command(true, 0)},
         [&] {
             EXPECT_NE(Text(a).find("UserPIN=77778888"), std::string::npos);
             // The save has already happened when the dialog is cancelled, so the mark is clear,
             // while path and box stay with the old profile.
             EXPECT_FALSE(zeph->m_bProfileChanged);
             EXPECT_EQ(zeph->m_strProfileFile, a);
             EXPECT_EQ(zeph->txtPerso[1]->Text(), "77778888");
             EXPECT_FALSE(QFile::exists(folder + "/new.cpf"));
         }},
        {"New, edits, No",
         true,
         {load(true, "a.cpf"), edit(true), answer(ax::vbNo), name(folder + "/new.cpf"), command(true, 0)},
         [&] {
             EXPECT_NE(Text(a).find("UserPIN=11112222"), std::string::npos);
             EXPECT_EQ(zeph->txtPerso[1]->Text(), "48261537");
         }},
        {"New under a name without the extension",
         true,
         {load(true, "a.cpf"), name(folder + "/plain"), command(true, 0)},
         [&] {
             EXPECT_EQ(Entries(Text(folder + "/plain")), Entries(kNewJava));
             // The name is used as given, without an added extension. The list does not show such
             // a file and has no selection, yet the path is set and the buttons are on.
             EXPECT_FALSE(Listed(*zeph->fileSelect).contains("plain"));
             EXPECT_EQ(zeph->m_strProfileFile, folder + "/plain");
             EXPECT_EQ(zeph->fileSelect->FileName(), "");
             EXPECT_EQ(Enabled(true), "1111");
         }},
        {"Delete, No",
         true,
         {load(true, "a.cpf"), answer(ax::vbNo), command(true, 1)},
         [&] {
             ASSERT_EQ(box->shown.size(), 1u);
             const MsgBoxDouble::Shown& s = box->shown[0];
             EXPECT_EQ(s.text, "Are you sure you want to delete this personalization file?");
             EXPECT_EQ(s.icon, 32);
             EXPECT_EQ(s.style, 4);
             EXPECT_EQ(s.defaultbutton, 256);
             EXPECT_EQ(s.title, "Delete personalization file");
             EXPECT_EQ(s.checkboxText, "");
             EXPECT_TRUE(QFile::exists(a));
             EXPECT_EQ(zeph->m_strProfileFile, a);
             EXPECT_EQ(Enabled(true), "1111");
             EXPECT_EQ(zeph->txtPerso[1]->Text(), "11112222");
         }},
        {"Delete, Yes, with edits and a preset that does not apply",
         false,
         {load(false, "fa.cpf"), edit(false), Step([this] { zeph->SetMsgContinue(2); }), answer(ax::vbYes),
          command(false, 1)},
         [&] {
             // One box only: the preset does not answer this question, and no offer to save the
             // edits is made for the file being deleted.
             EXPECT_EQ(box->shown.size(), 1u);
             EXPECT_FALSE(QFile::exists(folder + "/fa.cpf"));
             EXPECT_FALSE(Listed(*zeph->fileSelectFile).contains("fa.cpf"));
             EXPECT_EQ(Enabled(false), "0000");
             EXPECT_EQ(zeph->m_strProfileFile, "");
             EXPECT_EQ(zeph->txtPersoFile[1]->Text(), "48261537");
             EXPECT_TRUE(zeph->m_bProfileChanged);
         }},
        {"Info, OK without an edit, twice",
         true,
         {load(true, "a.cpf"), Step([this] { zeph->m_Comment = "first"; }),
          info([](frmInfo& f) { QTest::keyClick(&f, Qt::Key_Return); }), command(true, 2),
          info([this](frmInfo& f) {
              // Read on the second opening: the comment confirmed before is shown again, and bOK
              // is false although the first opening ended with OK.
              seen = f.txtPerso[0]->Text();
              seenOK = f.bOK;
              f.cmdOK[0]->click();
          }),
          command(true, 2)},
         [&] {
             EXPECT_TRUE(zeph->m_bProfileChanged);
             EXPECT_EQ(zeph->m_Comment, "first");
             EXPECT_EQ(seen, "first");
             EXPECT_FALSE(seenOK);
         }},
        {"Info, Cancel and Esc after an edit, then OK after one",
         false,
         {load(false, "fa.cpf"), Step([this] { zeph->m_Comment = "kept"; }), info([](frmInfo& f) {
              f.txtPerso[0]->SetText("dropped");
              f.cmdOK[1]->click();
          }),
          command(false, 2), info([](frmInfo& f) {
              f.txtPerso[0]->SetText("dropped");
              QTest::keyClick(&f, Qt::Key_Escape);
          }),
          command(false, 2), Step([this] { EXPECT_FALSE(zeph->m_bProfileChanged); }), info([](frmInfo& f) {
              f.txtPerso[0]->SetText("new");
              f.cmdOK[0]->click();
          }),
          command(false, 2)},
         [&] {
             // The two dropped edits left no mark, as the step between shows. Only OK takes over
             // the text and sets the mark.
             EXPECT_EQ(zeph->m_Comment, "new");
             EXPECT_TRUE(zeph->m_bProfileChanged);
         }},
        {"Save",
         true,
         {load(true, "a.cpf"), edit(true), command(true, 4)},
         [&] {
             EXPECT_NE(Text(a).find("UserPIN=77778888"), std::string::npos);
             EXPECT_FALSE(zeph->m_bProfileChanged);
         }},
        {"Save after a cancelled name keeps the mark",
         true,
         {edit(true), name(std::nullopt), command(true, 4)},
         [&] {
             EXPECT_EQ(requests.size(), 1u);
             EXPECT_TRUE(zeph->m_bProfileChanged);
             EXPECT_EQ(zeph->m_strProfileFile, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case over fresh files and a fresh pane.
        QDir(folder).removeRecursively();
        // The framework has run SetUp once before the loop and runs TearDown once more after it,
        // so both must bear being repeated.
        SetUp();
        for (const Step& step : c.steps)
            step();
        c.check();
        // Leftover answers mean that a question the case relied on did not come.
        EXPECT_TRUE(box->answers.empty());
        EXPECT_TRUE(dialogAnswers.empty());
        EXPECT_TRUE(trapped.empty());
        TearDown();
        // The fixture object lives through all cases, and these lists would carry over.
        requests.clear();
        trapped.clear();
    }
}

TEST_F(ProfilePaneTest, UserStyleIgnoresTheButtons)
{
    Files(true).SetFileName("a.cpf");
    zeph->txtPerso[1]->SetText("77778888");
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    const std::string before = Text(folder + "/a.cpf");
    // Answers lie ready so that a button that did act would go through with it and leave a trace.
    dialogAnswers = {folder + "/new.cpf"};
    Answer({ax::vbYes});
    for (bool java : {true, false})
        for (std::int16_t i = 0; i <= 4; ++i)
            Command(java, i);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(box->shown.empty());
    EXPECT_EQ(Text(folder + "/a.cpf"), before);
    EXPECT_FALSE(QFile::exists(folder + "/new.cpf"));
    EXPECT_TRUE(zeph->m_bProfileChanged);
    EXPECT_EQ(zeph->m_strProfileFile, folder + "/a.cpf");
    box->answers.clear();
    dialogAnswers.clear();
}

} // namespace
