/*
 * Exercises how a Zeph control writes personalization profiles (.cpf files) for its two card
 * kinds, Java and File, and how it asks before saving them. The usual path is a reset that fills
 * in defaults, a few changes to members or text boxes, a call of the kind's writer, and a
 * comparison of the file's text, key order or mode with expected values. Other effects are seen
 * through the fixture and a hook: log holds reported messages, box records message boxes and
 * supplies their answers, and the dialog hook answers in place of a file dialog. Changes must come
 * after the reset, and log and box must be cleared between cases that count their entries.
 */
#include "ProfileFixture.h"

#include "vrlZeph/cRegistry.h"

#include "ax/Dispatch.h"
#include "vrlZeph/inifile.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using namespace profiletest;
using vrlZeph::Zeph;

// One card kind: its reset, its writer and the folder its dialog starts in.
struct Kind {
    const char* name;
    // Member pointers let one test body run for both kinds; they are called on the fixture's
    // control through Write and Reset.
    void (Zeph::*reset)();
    bool (Zeph::*write)(QString&);
    // Kept as a pointer because the address of a golden text can be taken before the string itself
    // has been constructed, whatever the order of static initialisation.
    const std::string* golden;
    const char* logTitle;
};
const Kind kJava{"Java", &Zeph::ResetCPFDataToDefault, &Zeph::WriteCPFFile, &kNewJava, "Zeph -WriteCPFFile"};
const Kind kFile{"File", &Zeph::ResetCPFDataToDefaultFile, &Zeph::WriteCPFFileFile, &kNewFile,
                 "Zeph -WriteCPFFileFile"};

class ProfileWriteTest : public ProfileFixture {
protected:
    // The name goes both ways: given an empty one, the writer asks for a path and stores the
    // answer here, so callers must pass a variable of their own.
    bool Write(const Kind& kind, QString& name) { return (zeph.get()->*kind.write)(name); }
    void Reset(const Kind& kind) { (zeph.get()->*kind.reset)(); }
    static mode_t Mode(const QString& path)
    {
        // The word struct is needed because the function stat hides the type of the same name.
        // Zeroing makes a failed call return mode 0 instead of garbage, after the expectation
        // below has already failed.
        struct stat info {};
        EXPECT_EQ(stat(path.toStdString().c_str(), &info), 0);
        // Masks off the file type bits, so a regular file with mode 0100600 compares as 0600.
        return info.st_mode & 07777;
    }
};

TEST_F(ProfileWriteTest, ANewProfileOfEachKindGivesItsFile)
{
    for (const Kind* kind : {&kJava, &kFile}) {
        SCOPED_TRACE(kind->name);
        Reset(*kind);
        QString name = Path(QString(kind->name) + ".cpf");
        ASSERT_TRUE(Write(*kind, name));
        EXPECT_EQ(Text(name), *kind->golden);
        // A strict reader sees the same sections, keys in order and values.
        EXPECT_EQ(Python(name), Entries(*kind->golden));
        EXPECT_EQ(Mode(name), 0600u);
        EXPECT_TRUE(Write(*kind, name)); // writing again changes neither text nor mode
        EXPECT_EQ(Text(name), *kind->golden);
        EXPECT_EQ(Mode(name), 0600u);
    }
    // Successful writes report nothing, for either kind.
    EXPECT_TRUE(log.empty());
}

TEST_F(ProfileWriteTest, AnExistingFileKeepsItsModeAndForeignLines)
{
    const QString name = Path("shared.cpf");
    Put(name, "; made by hand\n[Personalization]\nOwner=ops\nNumIDs=7\n\n[Other]\nX=1\n");
    // Differs from the 0600 of a newly created profile, so a writer that replaced the file without
    // keeping its mode would be noticed. Unlike a mode given at creation, chmod is not narrowed by
    // the umask.
    chmod(name.toStdString().c_str(), 0640);
    zeph->ResetCPFDataToDefaultFile();
    QString path = name;
    ASSERT_TRUE(zeph->WriteCPFFileFile(path));
    EXPECT_EQ(Mode(name), 0640u);
    const std::string text = Text(name);
    // A known key is changed in place (NumIDs goes from 7 to 1), while a missing one such as
    // NumIDs2048 follows the section's last key, ahead of the next section. A search with rfind
    // from position 0 can match only at the start of the text.
    EXPECT_EQ(text.rfind("; made by hand\n[Personalization]\nOwner=ops\nNumIDs=1\nNumIDs2048=0\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n[Other]\nX=1\n[Pins]\n"), std::string::npos) << text; // new sections at the end
}

// The second writer updates the keys it finds where they stand and appends its missing ones to the
// section. After Java then File, CardOptimization, SetTransPort and TransPort therefore follow
// Comment, whereas File then Java leaves the File order as it was.
TEST_F(ProfileWriteTest, WritingOverTheOtherKindKeepsBothKeySets)
{
    struct Case {
        const Kind* first;
        const Kind* second;
        std::vector<std::string> personalization; // the section's keys afterwards, in order
        std::vector<std::string> pinsStart;       // the first keys of Pins afterwards
    } cases[] = {
        {&kFile, &kJava,
         {"NumIDs", "NumIDs2048", "PubSpace", "PriSpace", "CAPI", "PKCS11", "ProtectedMode", "KeyGen",
          "CardOptimization", "SetCardLabel", "CardLabel", "SetTransPort", "TransPort", "Comment"},
         {"PINAttempts", "UnblockAttempts", "UserPIN", "UnblockPIN", "InitPIN", "MaxPIN", "MinPIN"}},
        {&kJava, &kFile,
         {"NumIDs", "NumIDs2048", "PubSpace", "PriSpace", "CAPI", "PKCS11", "ProtectedMode", "KeyGen",
          "SetCardLabel", "CardLabel", "Comment", "CardOptimization", "SetTransPort", "TransPort"},
         {"MaxPIN", "MinPIN", "MaxRepeat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first->name) + " then " + c.second->name);
        const QString name = Path(QString(c.first->name) + "-then-" + c.second->name + ".cpf");
        Put(name, "; keep me\n[Personalization]\nOwner=ops\n");
        Reset(*c.first);
        // Only the File kind writes the transport key, so this value reaches the file just in the
        // case where File goes first.
        zeph->m_SetTransPort = 1;
        zeph->m_TransPort = "0102030405060708";
        QString path = name;
        ASSERT_TRUE(Write(*c.first, path));
        Reset(*c.second);
        zeph->m_SetTransPort = 0;
        zeph->m_TransPort.clear();
        // An empty comment must still give the line "Comment=", which is looked for below.
        zeph->m_Comment = "";
        // Both panes get a different label with blanks around it, which shows that a writer reads
        // its own pane's box and trims the text.
        zeph->txtPerso[0]->SetText("  Java Label  ");
        zeph->txtPersoFile[0]->SetText("  File Label ");
        ASSERT_TRUE(Write(*c.second, path));

        const std::vector<std::string> entries = Python(name);
        ASSERT_FALSE(entries.empty());
        // A list that begins with an error text is refused here, before the loop tries to cut keys
        // out of it.
        ASSERT_EQ(entries.front().rfind("error", 0), std::string::npos) << entries.front();
        std::vector<std::string> personalization, pins;
        for (const std::string& entry : entries) {
            // Takes what lies between the first slash and the first equals sign. In
            // "Personalization/NumIDs=1" these are at 15 and 22, so 22 - 15 - 1 = 6 characters are
            // taken from position 16, giving "NumIDs".
            const std::string key = entry.substr(entry.find('/') + 1, entry.find('=') - entry.find('/') - 1);
            if (entry.rfind("Personalization/", 0) == 0 && key != "Owner")
                personalization.push_back(key);
            if (entry.rfind("Pins/", 0) == 0)
                pins.push_back(key);
        }
        EXPECT_EQ(personalization, c.personalization);
        // Cuts the list to the prefix under test. If there are too few keys, resize pads with
        // empty strings, and the comparison fails instead of reading past the end.
        pins.resize(c.pinsStart.size());
        EXPECT_EQ(pins, c.pinsStart);

        const std::string text = Text(name);
        EXPECT_EQ(text.rfind("; keep me\n[Personalization]\nOwner=ops\n", 0), 0u);
        EXPECT_NE(text.find("\nComment=\n"), std::string::npos);
        const bool javaLast = c.second == &kJava;
        EXPECT_NE(text.find(javaLast ? "\nCardLabel=Java Label\n" : "\nCardLabel=File Label\n"), std::string::npos);
        // The file card's transport key stays when the Java card writes over it.
        EXPECT_EQ(text.find("\nTransPort=0102030405060708\n") != std::string::npos, javaLast);
    }
}

TEST_F(ProfileWriteTest, ALongCommentIsWrittenWholeAndReadsBackCut)
{
    zeph->ResetCPFDataToDefault();
    zeph->m_Comment = QString(300, 'c');
    QString name = Path("long.cpf");
    ASSERT_TRUE(zeph->WriteCPFFile(name));
    // All 300 characters are in the file, so the cut to 254 seen below happens when clsIniFile
    // reads the value.
    EXPECT_NE(Text(name).find("\nComment=" + std::string(300, 'c') + "\n"), std::string::npos);
    vrlZeph::clsIniFile ini;
    ini.File = name;
    EXPECT_EQ(ini.GetSetting("Personalization", "Comment"), QString(254, 'c'));
}

TEST_F(ProfileWriteTest, TheDialogAsksForAnEmptyName)
{
    // The two kinds get different start folders, so a writer that used the other pane's folder
    // would fail the check on the request.
    zeph->dirSelect->SetPath(root);
    QDir(root).mkdir("file");
    zeph->dirSelectFile->SetPath(Path("file"));
    struct Case {
        const Kind* kind;
        std::optional<QString> answer;
        bool written;
        QString folder;
    } cases[] = {
        {&kJava, std::nullopt, false, root},
        {&kFile, std::nullopt, false, Path("file")},
        {&kJava, Path("plain"), true, root},           // no extension added
        {&kFile, Path("file/plain"), true, Path("file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind->name + std::string(c.answer ? " named" : " cancelled"));
        std::vector<ax::FileDialogRequest> asked;
        ax::SetFileDialogHook([&](const ax::FileDialogRequest& request) {
            asked.push_back(request);
            return c.answer;
        });
        Reset(*c.kind);
        QString name;
        EXPECT_EQ(Write(*c.kind, name), c.written);
        // Exactly one question per write, and the assertion also guards the asked[0] accesses that
        // follow.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "New Personalization File");
        EXPECT_EQ(asked[0].filter, "Personalization File (*.cpf)|*.cpf");
        EXPECT_EQ(asked[0].folder, c.folder);
        // A cancelled dialog leaves the name empty; an answered one hands the chosen path back to
        // the caller unchanged.
        EXPECT_EQ(name, c.answer.value_or(QString()));
        if (c.written) {
            EXPECT_EQ(Text(name), *c.kind->golden);
        }
    }
    // Nothing but the two named files, none with an extension added.
    EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList{"plain"});
    EXPECT_EQ(QDir(Path("file")).entryList(QDir::Files), QStringList{"plain"});
    EXPECT_TRUE(log.empty());
    // The file list's pattern does not show a name without ".cpf".
    zeph->fileSelect->SetPath(root);
    EXPECT_EQ(zeph->fileSelect->ListCount(), 0);
}

TEST_F(ProfileWriteTest, AFailedWriteIsReportedAndCountsAsNotWritten)
{
    struct Case {
        const Kind* kind;
        QString path;
    } cases[] = {
        {&kJava, Path("no/such/folder/a.cpf")},
        {&kFile, Path("no/such/folder/b.cpf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind->name);
        log.clear();
        box->shown.clear();
        QString name = c.path;
        EXPECT_FALSE(Write(*c.kind, name));
        EXPECT_EQ(name, c.path);
        ASSERT_EQ(box->shown.size(), 1u);
        EXPECT_TRUE(box->shown[0].text.contains(c.path)) << box->shown[0].text.toStdString();
        EXPECT_EQ(box->shown[0].icon, 48);
        EXPECT_EQ(box->shown[0].style, 0);
        EXPECT_EQ(box->shown[0].title, "Zeph");
        ASSERT_EQ(log.size(), 1u);
        // The title names the writer that failed, which tells the two kinds apart in the log.
        EXPECT_EQ(log[0].title, c.kind->logTitle);
        EXPECT_TRUE(log[0].error);
    }
    // The writers do not create missing parent folders.
    EXPECT_FALSE(QFileInfo::exists(Path("no")));

    // The kind's record value silences the message but not the failure.
    vrlZeph::RecordValue(vrlZeph::MsgKind::StandardError) = 1;
    box->shown.clear();
    QString name = Path("no/c.cpf");
    EXPECT_FALSE(zeph->WriteCPFFile(name));
    EXPECT_TRUE(box->shown.empty());
}

// With UserStyle set, resets, writers and readers must leave the control and the disk alone, and a
// writer returns false whether or not it was given a name.
TEST_F(ProfileWriteTest, UserStyleChangesNothing)
{
    zeph->ResetCPFDataToDefault();
    zeph->ResetCPFDataToDefaultFile();
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    // The values from here on are markers set after the real resets; a reset that still ran would
    // put back defaults, such as "14" for m_MaxPIN.
    zeph->m_MaxPIN = "9";
    zeph->m_Comment = "mine";
    zeph->txtPerso[1]->SetText("1111");
    zeph->txtPersoFile[1]->SetText("2222");
    zeph->chkPersoFile[0]->SetEnabled(false);
    bool asked = false;
    // Answers with a usable path, so a dialog opened by mistake would set the flag and could also
    // leave a file for the folder check to find.
    ax::SetFileDialogHook([&](const ax::FileDialogRequest&) {
        asked = true;
        return std::optional<QString>(Path("x.cpf"));
    });
    zeph->ResetCPFDataToDefault();
    zeph->ResetCPFDataToDefaultFile();
    QString empty, named = Path("y.cpf");
    EXPECT_FALSE(zeph->WriteCPFFile(empty));
    EXPECT_FALSE(zeph->WriteCPFFileFile(named));
    QString java = Path("j.cpf"), file = Path("f.cpf");
    zeph->ReadCPFFile(java);
    zeph->ReadCPFFileFile(file);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(QDir(root).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(zeph->m_MaxPIN, "9");
    EXPECT_EQ(zeph->m_Comment, "mine");
    EXPECT_EQ(zeph->txtPerso[1]->Text(), "1111");
    EXPECT_EQ(zeph->txtPersoFile[1]->Text(), "2222");
    EXPECT_FALSE(zeph->chkPersoFile[0]->Enabled());
}

TEST_F(ProfileWriteTest, TheFirstPinsComeFromTheRegistry)
{
    auto set = [](const char* value, const QVariant& pin, std::int32_t type = vrlZeph::RegSz) {
        vrlZeph::cRegistry registry;
        registry.SetClassKey(vrlZeph::HKeyLocalMachine);
        registry.SetSectionKey("SOFTWARE\\Vorlent\\Videvov\\Zeph");
        registry.SetValueKey(value);
        registry.SetValueType(type);
        // The value is set last, once hive, section, name and type have been chosen.
        registry.SetValue(pin);
    };
    // Both resets of both panes take an 8-character text; a setting of
    // another type or length leaves the built-in PIN.
    struct Case {
        QVariant user;
        std::int32_t userType;
        QString unblock;
        const char* expectedUser;
        const char* expectedUnblock;
    } cases[] = {{QString("11112222"), vrlZeph::RegSz, "33334444", "11112222", "33334444"},
                 {12345678, vrlZeph::RegDword, "3333", "48261537", "73950284"}};
    // The second case fails for two separate reasons: the user PIN has eight digits but is stored
    // as a number, and the unblock PIN is text of only four characters. It also replaces the first
    // case's registry values, so the built-in PINs must come from the resets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedUser);
        set("DefaultUserPIN", c.user, c.userType);
        set("DefaultUnblockPIN", c.unblock);
        zeph->ResetCPFDataToDefault();
        zeph->ResetCPFDataToDefaultFile();
        for (ax::TextBox* user : {zeph->txtPerso[1], zeph->txtPersoFile[1]})
            EXPECT_EQ(user->Text(), c.expectedUser);
        for (ax::TextBox* unblock : {zeph->txtPerso[2], zeph->txtPersoFile[2]})
            EXPECT_EQ(unblock->Text(), c.expectedUnblock);
    }
    set("DefaultUserPIN", QString("11112222"));
    set("DefaultUnblockPIN", QString("33334444"));
    zeph->ResetCPFDataToDefaultFile();
    QString name = Path("site.cpf");
    ASSERT_TRUE(zeph->WriteCPFFileFile(name));
    EXPECT_NE(Text(name).find("\nUserPIN=11112222\nUnblockPIN=33334444\n"), std::string::npos);
}

// Presets 0 and 3 show the box, where answer 6 means save and 7 means do not. Presets 1 and 2
// decide no and yes without showing it, and the unlisted value 7 counts as no. Rows with a hidden
// box carry the opposite answer, so a result taken from the box would be wrong.
TEST_F(ProfileWriteTest, TheSaveQuestionFollowsItsPreset)
{
    struct Case {
        std::int16_t preset;
        int answer; // what the box answers when it is shown
        bool shown;
        bool result;
        QString logged;
    } cases[] = {
        {0, 6, true, true, ""}, {0, 7, true, false, ""},  {3, 6, true, true, "Yes"}, {3, 7, true, false, "No"},
        {1, 6, false, false, "No"}, {2, 7, false, true, "Yes"}, {7, 6, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        vrlZeph::RecordValue(vrlZeph::MsgKind::SaveFileMsg) = c.preset;
        box->shown.clear();
        box->answers = {{c.answer, 0}};
        log.clear();
        bool openWhileAsked = false;
        // Samples the flag at the moment the message is logged, even for presets that show no box.
        // Without a context object the lambda runs directly inside the emitting call, so it sees
        // the state during SaveProfile.
        auto probe = QObject::connect(zeph.get(), &Zeph::MessageLog,
                                      [&](QString&, QString&, QString&, bool&) { openWhileAsked = zeph->m_bSavePromptOpen; });
        EXPECT_EQ(zeph->SaveProfile(), c.result);
        // The lambda refers to this iteration's openWhileAsked, so it must not stay connected once
        // that variable is gone.
        QObject::disconnect(probe);
        EXPECT_FALSE(zeph->m_bSavePromptOpen);
        EXPECT_TRUE(openWhileAsked);
        ASSERT_EQ(box->shown.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(box->shown[0].text, "Personalization profile has changed. Do you want to save?");
            EXPECT_EQ(box->shown[0].icon, 32);
            EXPECT_EQ(box->shown[0].style, 4);
            EXPECT_EQ(box->shown[0].defaultbutton, 0);
            EXPECT_EQ(box->shown[0].title, "Save Personalization?");
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].title, "Zeph -Save Personalization");
        EXPECT_FALSE(log[0].error);
        // Only the action text is left unchecked for preset 0; the entry itself must still be
        // there.
        if (c.preset != 0) {
            EXPECT_EQ(log[0].action, c.logged);
        }
    }
}

// Page 0 saves the File profile and page 2 the Java one. Declining through preset 1 clears the
// changed mark without writing, while page 1 neither saves nor clears it.
TEST_F(ProfileWriteTest, LeavingAChangedProfilePageOffersToSave)
{
    struct Case {
        std::int16_t page;
        std::int16_t preset;
        bool changed; // the mark afterwards
        const std::string* written;
    } cases[] = {
        {0, 2, false, &kNewFile}, {2, 2, false, &kNewJava}, {2, 1, false, nullptr}, {1, 2, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        zeph->ResetCPFDataToDefault();
        zeph->ResetCPFDataToDefaultFile();
        zeph->vsTabPerso->SetCurrTab(c.page);
        vrlZeph::RecordValue(vrlZeph::MsgKind::SaveFileMsg) = c.preset;
        // The preset is part of the name because page 2 occurs twice: page2-2.cpf is written, and
        // page2-1.cpf must not exist afterwards.
        zeph->m_strProfileFile = Path(QString("page%1-%2.cpf").arg(c.page).arg(c.preset));
        // Marked after the resets and the tab change, so that only the switch below can account
        // for the final state.
        zeph->m_bProfileChanged = true;
        std::int16_t oldTab = Zeph::TabPersonalize, newTab = Zeph::TabCard, cancel = 0;
        zeph->vsTabMain_Switch(oldTab, newTab, cancel);
        EXPECT_EQ(zeph->m_bProfileChanged, c.changed);
        EXPECT_EQ(QFileInfo::exists(zeph->m_strProfileFile), c.written != nullptr);
        if (c.written) {
            EXPECT_EQ(Text(zeph->m_strProfileFile), *c.written);
        }
    }
}

TEST_F(ProfileWriteTest, HostsReachThePublicMembersByName)
{
    ax::SetProperty(*zeph, "m_MaxPINUnblock", QString("20"));
    ax::SetProperty(*zeph, "m_KeyGen", 1);
    // Passed as a plain integer, which must arrive in the member as the matching enum value.
    ax::SetProperty(*zeph, "m_FavorSpeed", int(vrlZeph::Signing_Speed));
    EXPECT_EQ(zeph->m_MaxPINUnblock, "20");
    EXPECT_EQ(zeph->m_KeyGen, 1);
    EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Signing_Speed);
    // This test runs no reset itself, so these are the values the fixture's control starts with.
    EXPECT_EQ(ax::GetProperty(*zeph, "m_NumIDs").toString(), "1");
    EXPECT_EQ(ax::GetProperty(*zeph, "m_MaxPIN").toString(), "14");
}

} // namespace
