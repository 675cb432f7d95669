// The logon tab's policy frame: the entry step over registry fixtures (as
// root and as an unprivileged user), Apply, the logon switch and the
// timeout box's rules.
#include "EditorFixture.h"

#include "vrlZeph/cRegistry.h"

#include "testing/root.h"
#include "win/folders.h"

#include <QFile>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

using vrlZeph::cRegistry;
using vrlZeph::HKeyCurrentUser;
using vrlZeph::HKeyLocalMachine;
using vrlZeph::Zeph;

const QString kGina = "SOFTWARE\\Vorlent\\Videvov\\GINA";
const QString kWinlogon = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// The registry type follows the variant: a QString is stored as RegSz, anything else as RegDword.
// Put with 90 therefore ends up in the store as dword:0000005a.
void Put(std::int32_t root, const QString& key, const QString& name, const QVariant& value)
{
    cRegistry reg;
    reg.SetClassKey(root);
    reg.SetSectionKey(key);
    reg.SetValueKey(name);
    reg.SetValueType(value.typeId() == QMetaType::QString ? vrlZeph::RegSz : vrlZeph::RegDword);
    reg.SetValue(value);
}

std::string SystemFolder()
{
    char buffer[260] = {};
    const UINT length = GetSystemDirectoryA(buffer, sizeof buffer);
    // The returned length bounds the string, so the rest of the buffer is not taken along.
    return std::string(buffer, length);
}

void PlaceLogonModule()
{
    std::ofstream(SystemFolder() + "/vrlgina.dll") << "module";
}

std::string ReadFile(const std::filesystem::path& path)
{
    // A file that does not exist reads as an empty string, because the unopened stream is at its
    // end at once. The tests use this to show that a store was never written.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string MachineStore()
{
    return ReadFile(videvov::testing::CurrentRoot() / "registry" / "machine.reg");
}

std::string UserStore(uid_t uid)
{
    // The store of a user lies in a folder named by the uid: 0 for the tests that run as root,
    // 65534 for the child of AsUser.
    return ReadFile(videvov::testing::CurrentRoot() / "registry" / "users" / std::to_string(uid) / "user.reg");
}

class LogonTabTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // A fake card stands in for the card library, as these tests deal with the registry and
        // the tab's controls alone.
        RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
    }
    void Open()
    {
        std::int16_t tab = Zeph::TabGINA;
        zeph->SetTab(tab);
        // A failed ASSERT here leaves Open, not the test that called it, which then goes on with
        // the wrong tab.
        ASSERT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabGINA);
    }
    // The frame's controls: values, enabled states (1/0), the switch's caption.
    QString TabState() const
    {
        // Example: "100 110 txt 901 opt -1-1x1 Enable V&orlent Login1 apply0 frames10" means that
        // the first box is checked, the first two are enabled, the timeout is 90 and enabled, the
        // third removal option is selected with all three enabled, the switch is enabled, Apply is
        // not, and freGINA[0] shows while freGINA[4] does not. In "901" the last digit is the
        // enabled state and not part of the timeout.
        auto on = [](const ax::StdControl& c) { return c.Enabled() ? "1" : "0"; };
        QString s;
        for (ax::CheckBox* box : zeph->chkGina)
            s += QString::number(box->Value());
        s += " ";
        for (ax::CheckBox* box : zeph->chkGina)
            s += on(*box);
        s += " txt " + zeph->txtGina->Text() + on(*zeph->txtGina) + " opt ";
        for (ax::OptionButton* option : zeph->optGinaCardRemoval)
            s += QString(option->Value() ? "x" : "-") + on(*option);
        s += " " + zeph->cmdGINA[0]->Caption() + on(*zeph->cmdGINA[0]);
        s += QString(" apply") + on(*zeph->cmdGINA[1]);
        s += QString(" frames") + (zeph->freGINA[0]->Visible() ? "1" : "0") +
             (zeph->freGINA[4]->Visible() ? "1" : "0") + (zeph->lblInstall->Visible() ? " label" : "");
        return s;
    }
    // Runs body as uid 65534 in a child process; its text comes back.
    std::string AsUser(const std::function<std::string()>& body)
    {
        namespace fs = std::filesystem;
        const fs::path root = videvov::testing::CurrentRoot();
        // The child gives up root before it runs the body, so the root folder must be open to it
        // for the registry stores and for child.txt.
        fs::permissions(root, fs::perms::all);
        fs::create_directories(root / "registry" / "users");
        fs::permissions(root / "registry", fs::perms::all);
        // The sticky bit lets a user create a folder of their own here without being able to
        // remove that of another.
        fs::permissions(root / "registry" / "users", fs::perms::all | fs::perms::sticky_bit);
        const fs::path out = root / "child.txt";
        // The uid is changed in a child because setuid by root cannot be undone; the test process
        // stays root for the tests that follow. Checks that fail inside the body are not recorded
        // in the parent, so a body should return what it saw as text for the parent to compare.
        const pid_t child = fork();
        if (child == 0) {
            // Status 9 makes the parent's check of the exit status fail, so a body is never run as
            // root by mistake.
            if (setuid(65534) != 0)
                _exit(9);
            const std::string text = body();
            std::ofstream(out) << text;
            // _exit ends the child without destructors or exit handlers, so it does not tear down
            // the fixture it shares by copy with the parent. The output file is already closed by
            // then, as its stream was a temporary.
            _exit(0);
        }
        int status = 0;
        // The wait comes before the read, so child.txt is complete when its text is returned.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return ReadFile(out);
    }
};

// A store file holding the logon key (and the keys above it) with these value lines.
std::string GinaStore(const std::string& values)
{
    // The tests compare the whole file with this text, so an additional key, an additional value
    // or another order of the values fails them too.
    return "# Videvov registry store, format 1\n\n[SOFTWARE]\n\n[SOFTWARE\\Vorlent]\n\n"
           "[SOFTWARE\\Vorlent\\Videvov]\n\n[SOFTWARE\\Vorlent\\Videvov\\GINA]\n" +
           values;
}

TEST_F(LogonTabTest, AnAdministratorWithoutTheKeyGetsTheDefaultsWritten)
{
    PlaceLogonModule();
    MakeEditor();
    Open();
    // The second group "110" shows the password fallback box disabled, because the smart card box
    // it depends on is unchecked.
    EXPECT_EQ(TabState(), "100 110 txt 901 opt -1-1x1 Enable V&orlent Login1 apply0 frames10");
    // The timeout 0x5a is the 90 shown in the box. The removal action is missing here because its
    // default goes to the user's store, checked next.
    EXPECT_EQ(MachineStore(), GinaStore(
                                                     "RequireSmartCard=dword:00000000\n"
                                                     "AllowPWIfNoSCServer=dword:00000000\n"
                                                     "Timeout=dword:0000005a\n"
                                                     "UserAllowedSettings=dword:00000001\n"));
    EXPECT_EQ(UserStore(0), GinaStore(
                                                    "CardRemovedAction=dword:00000000\n"));
    EXPECT_TRUE(zeph->m_bGinaWritable);
    EXPECT_FALSE(zeph->m_bGinaEnabled);
}

TEST_F(LogonTabTest, AUserWithoutTheKeyWritesNothingForTheMachine)
{
    // AsUser changes the uid, which takes root, and the child must be able to reach the test's
    // folder.
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    PlaceLogonModule();
    // The module file is placed before this call, while the process still has the right to write
    // it. The child shows the same default values as the administrator gets, but without the right
    // to change those of the machine.
    const std::string state = AsUser([this] {
        MakeEditor();
        Open();
        return TabState().toStdString();
    });
    // The removal options stay enabled because "Allow user to reset" shows checked.
    EXPECT_EQ(state, "100 000 txt 900 opt -1-1x1 Enable V&orlent Login0 apply0 frames10");
    EXPECT_FALSE(std::filesystem::exists(videvov::testing::CurrentRoot() / "registry" / "machine.reg"));
    EXPECT_EQ(UserStore(65534), GinaStore(
                                                        "CardRemovedAction=dword:00000000\n"));
}

TEST_F(LogonTabTest, AUserWithTheKeyAndNoResetRightHasEverythingButApplyDisabled)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    PlaceLogonModule();
    Put(HKeyLocalMachine, kGina, "RequireSmartCard", 1);
    Put(HKeyLocalMachine, kGina, "AllowPWIfNoSCServer", 1);
    Put(HKeyLocalMachine, kGina, "Timeout", 30);
    Put(HKeyLocalMachine, kGina, "UserAllowedSettings", 0);
    Put(HKeyLocalMachine, kGina, "CardRemovedAction", 2);
    Put(HKeyLocalMachine, kWinlogon, "GinaDLL", QString("VrlGina.DLL"));
    // Taken after the fixture values are in place, so that the comparison below shows that Apply
    // left the machine's store alone.
    const std::string machine = MachineStore();
    const std::string result = AsUser([this] {
        MakeEditor();
        Open();
        std::string state = TabState().toStdString();
        // Apply writes only the user's value.
        zeph->optGinaCardRemoval[1]->SetValue(true);
        // The handler is called directly because Apply is disabled, and a click on a disabled
        // button does nothing.
        zeph->cmdGINA_Click(1);
        return state + "|" + (zeph->cmdGINA[1]->Enabled() ? "apply1" : "apply0");
    });
    // The machine's removal action 2 selects the first option, and "VrlGina.DLL" counts as
    // switched on whatever its case. With UserAllowedSettings at 0 the removal options are
    // disabled as well.
    EXPECT_EQ(result, "011 000 txt 300 opt x0-0-0 Disable V&orlent Login0 apply0 frames10|apply0");
    EXPECT_EQ(MachineStore(), machine);
    // The middle option stands for action 1. The user's own value is written although the
    // machine's value 2 was the one shown.
    EXPECT_EQ(UserStore(65534), GinaStore(
                                                        "CardRemovedAction=dword:00000001\n"));
}

TEST_F(LogonTabTest, TheRemovalActionAndTheSwitchStateFromTheRegistry)
{
    struct Case {
        const char* name;
        QVariant user, machine; // CardRemovedAction under HKCU and HKLM (invalid: absent)
        QVariant module;        // GinaDLL (invalid: absent)
        const char* options;    // selection of the three options afterwards
        bool enabled;
        bool userWritten;       // 0 written for the user
    };
    // Action 1 selects the middle option, 2 the first and 0 the last. In the first row the user's
    // 1 wins over the machine's 2. In the third the module name has a folder before it and so does
    // not count as switched on, and the missing action becomes 0 for the user. In the fourth 3
    // matches no option, so the middle one set beforehand stays.
    const Case cases[] = {
        {"user wins", 1, 2, QString("vrlgina.dll"), "-x-", true, false},
        {"machine only", QVariant(), 2, QString("VRLGINA.DLL"), "x--", true, false},
        {"neither", QVariant(), QVariant(), QString("C:\\Windows\\System32\\vrlgina.dll"), "--x", false, true},
        {"three", 3, QVariant(), QVariant(), "-x-", false, false},
    };
    PlaceLogonModule();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without any store, or values from the case before would count as
        // present.
        std::filesystem::remove_all(videvov::testing::CurrentRoot() / "registry");
        // One value is enough to make the logon key exist, so the tab reads the key instead of
        // filling in the defaults for a missing one.
        Put(HKeyLocalMachine, kGina, "Timeout", 90);
        if (c.user.isValid())
            Put(HKeyCurrentUser, kGina, "CardRemovedAction", c.user);
        if (c.machine.isValid())
            Put(HKeyLocalMachine, kGina, "CardRemovedAction", c.machine);
        if (c.module.isValid())
            Put(HKeyLocalMachine, kWinlogon, "GinaDLL", c.module);
        MakeEditor();
        // A value that selects nothing leaves the form's selection as it was.
        zeph->optGinaCardRemoval[1]->SetValue(true);
        Open();
        QString options;
        for (ax::OptionButton* option : zeph->optGinaCardRemoval)
            options += option->Value() ? "x" : "-";
        EXPECT_EQ(options, c.options);
        EXPECT_EQ(zeph->m_bGinaEnabled, c.enabled);
        EXPECT_EQ(zeph->cmdGINA[0]->Caption(), c.enabled ? "Disable V&orlent Login" : "Enable V&orlent Login");
        const std::string user = UserStore(0);
        // Only the value 0 is looked for: the user values 1 and 3 of the table are stored as other
        // numbers and do not match.
        EXPECT_EQ(user.find("CardRemovedAction=dword:00000000") != std::string::npos, c.userWritten) << user;
        // With no value given and none written, the user's store must not have come into being at
        // all.
        if (!c.user.isValid() && !c.userWritten) {
            EXPECT_EQ(user, "");
        }
    }
}

TEST_F(LogonTabTest, WithoutTheModuleFileOnlyTheLabelShowsAndTheDefaultsAreStillWritten)
{
    MakeEditor();
    Open();
    // Both frames are hidden and the label is shown, which TabState appends as its last word.
    EXPECT_TRUE(TabState().endsWith("frames00 label")) << TabState().toStdString();
    EXPECT_NE(MachineStore().find("Timeout=dword:0000005a"), std::string::npos);
    // A folder of that name is no file.
    std::filesystem::create_directory(SystemFolder() + "/vrlgina.dll");
    // The module file is looked for when the tab is entered, so the test leaves the tab and comes
    // back to have it looked for again.
    std::int16_t card = Zeph::TabCard;
    zeph->SetTab(card);
    Open();
    EXPECT_TRUE(zeph->lblInstall->Visible());
}

TEST_F(LogonTabTest, ApplyWritesTheFiveValuesInOrder)
{
    PlaceLogonModule();
    Put(HKeyLocalMachine, kGina, "Timeout", 90);
    MakeEditor();
    Open();
    // The smart card box comes first: the password fallback box is disabled until that one is
    // checked, and a click on it would be lost.
    zeph->chkGina[1]->click();
    zeph->chkGina[2]->click();
    zeph->optGinaCardRemoval[0]->click();
    // Leading zeros are accepted and the number is stored, so "007" becomes dword:00000007.
    zeph->txtGina->SetText("007");
    EXPECT_TRUE(zeph->cmdGINA[1]->Enabled());
    zeph->cmdGINA[1]->click();
    EXPECT_FALSE(zeph->cmdGINA[1]->Enabled());
    // Timeout was in the store beforehand and keeps its place; the other four follow in the order
    // Apply writes them. The first option gives removal action 2, which goes to both the machine
    // and the user, and the untouched first box gives UserAllowedSettings 0.
    EXPECT_EQ(MachineStore(), GinaStore(
                                                     "Timeout=dword:00000007\n"
                                                     "RequireSmartCard=dword:00000001\n"
                                                     "AllowPWIfNoSCServer=dword:00000001\n"
                                                     "CardRemovedAction=dword:00000002\n"
                                                     "UserAllowedSettings=dword:00000000\n"));
    EXPECT_EQ(UserStore(0), GinaStore(
                                                    "CardRemovedAction=dword:00000002\n"));
}

TEST_F(LogonTabTest, ATimeoutThatIsNoNumberIsRefusedBeforeAnyWrite)
{
    PlaceLogonModule();
    Put(HKeyLocalMachine, kGina, "UserAllowedSettings", 1); // the key without a timeout: the box is empty
    MakeEditor();
    Open();
    EXPECT_EQ(zeph->txtGina->Text(), "");
    QStringList logged;
    QObject::connect(zeph.get(), &Zeph::MessageLog, [&](QString& title, QString& text, QString&, bool& error) {
        logged << title + ": " + text + (error ? " (error)" : "");
    });
    for (const char* text : {"", "1x", "  "}) {
        SCOPED_TRACE(text);
        // Read again for each text, so that a write made in one round cannot hide in the
        // comparison of the next.
        const std::string before = MachineStore();
        zeph->txtGina->SetText(text);
        zeph->cmdGINA[1]->SetEnabled(true); // as an edit leaves it
        MsgBoxDouble::allShown.clear();
        zeph->cmdGINA_Click(1);
        // ASSERT stops the test here when no message was shown, as the lines below read element 0.
        ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
        EXPECT_EQ(MsgBoxDouble::allShown[0].text, "The server wait period must be a number from 0 to 999.");
        EXPECT_EQ(MsgBoxDouble::allShown[0].icon, 48);
        EXPECT_EQ(logged.last(), "Zeph: The server wait period must be a number from 0 to 999. (error)");
        EXPECT_EQ(MachineStore(), before);
        // Apply stays enabled after a refusal, so the entry can be corrected and applied again.
        EXPECT_TRUE(zeph->cmdGINA[1]->Enabled());
    }
}

TEST_F(LogonTabTest, TheLogonSwitchBothWays)
{
    PlaceLogonModule();
    const std::string folder = SystemFolder();
    Put(HKeyLocalMachine, kWinlogon, "GinaDLL", QString("vrlgina.dll"));
    MakeEditor();
    Open();
    // Opens the key anew on each call, so the steps compare what is stored and not what the editor
    // remembers.
    auto module = [] {
        cRegistry reg;
        reg.SetClassKey(HKeyLocalMachine);
        reg.SetSectionKey(kWinlogon);
        reg.SetValueKey("GinaDLL");
        return reg.Value().toString();
    };
    struct Step {
        int answer;
        const char* question;
        const char* caption;
        QString value;
    };
    // The steps form a chain, each starting from the state the one before left. No keeps caption
    // and value. Yes to disabling stores the full path of msgina.dll in the system folder, and Yes
    // to enabling stores the bare name "vrlGina.dll", which is why the value after the last step
    // differs in case from the first.
    const Step steps[] = {
        {ax::vbNo, "Are you sure you want to disable the Vorlent Smartcard Login?", "Disable V&orlent Login",
         "vrlgina.dll"},
        {ax::vbYes, "Are you sure you want to disable the Vorlent Smartcard Login?", "Enable V&orlent Login",
         QString::fromStdString(folder) + "/msgina.dll"},
        {ax::vbNo, "Are you sure you want to enable the Vorlent Smartcard Login?", "Enable V&orlent Login",
         QString::fromStdString(folder) + "/msgina.dll"},
        {ax::vbYes, "Are you sure you want to enable the Vorlent Smartcard Login?", "Disable V&orlent Login",
         "vrlGina.dll"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.question);
        MsgBoxDouble::allShown.clear();
        // The answer is queued before the click, since the question is asked inside it.
        MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(s.answer));
        // Apply is disabled first to show that a click on the switch enables it, even when the
        // answer is No.
        zeph->cmdGINA[1]->SetEnabled(false);
        zeph->cmdGINA[0]->click();
        ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
        EXPECT_EQ(MsgBoxDouble::allShown[0].text, s.question);
        EXPECT_EQ(MsgBoxDouble::allShown[0].icon, 32);
        EXPECT_EQ(MsgBoxDouble::allShown[0].style, 4);
        EXPECT_EQ(zeph->cmdGINA[0]->Caption(), s.caption);
        EXPECT_EQ(module(), s.value);
        EXPECT_TRUE(zeph->cmdGINA[1]->Enabled());
    }

    // Switching on without the module file names the folder and writes nothing.
    std::filesystem::remove(folder + "/vrlgina.dll");
    // The last step left the logon switched on, so the flag is set back by hand to make the next
    // click take the enabling path.
    zeph->m_bGinaEnabled = false;
    MsgBoxDouble::allShown.clear();
    zeph->cmdGINA[0]->click();
    // The one message is the notice itself: without the file the question is not asked.
    ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
    EXPECT_EQ(MsgBoxDouble::allShown[0].text,
              QString::fromStdString("vrlGina.dll not found in the " + folder + " directory, please install."));
    EXPECT_EQ(MsgBoxDouble::allShown[0].title, "Zeph -CreateFile");
    // This is still the value from the last step, which shows that the failed attempt did not
    // touch it.
    EXPECT_EQ(module(), "vrlGina.dll");
}

TEST_F(LogonTabTest, TheTimeoutBoxAndThePasswordFallbackBox)
{
    PlaceLogonModule();
    MakeEditor();
    Open();
    struct Key {
        std::int16_t code, after;
    };
    const Key keys[] = {{'a', 0}, {'-', 0}, {'7', '7'}, {8, 8}, {9, 9}, {13, 0}, {' ', 0}};
    for (const Key& k : keys) {
        // The handler takes the code by reference and sets it to 0 to swallow the key, so each
        // round works on a copy. Digits and the codes 8 and 9 pass unchanged; 13 is swallowed too,
        // as Enter moves the focus instead.
        std::int16_t code = k.code;
        zeph->txtGina_KeyPress(code);
        EXPECT_EQ(code, k.after) << k.code;
    }
    // Typed into the box: only digits land; Enter moves the focus on.
    zeph->window()->show();
    zeph->txtGina->setFocus();
    QApplication::processEvents();
    zeph->txtGina->SetText("");
    QTest::keyClicks(zeph->txtGina, "a-4");
    EXPECT_EQ(zeph->txtGina->Text(), "4");
    // Some platforms do not give the focus to a window shown by a test, so the Enter key is tried
    // only when the box really has it.
    if (QApplication::focusWidget() == zeph->txtGina) {
        QTest::keyClick(zeph->txtGina, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_NE(QApplication::focusWidget(), zeph->txtGina);
    }

    zeph->chkGina[1]->SetValue(1);
    zeph->chkGina[2]->SetValue(1);
    EXPECT_TRUE(zeph->chkGina[2]->Enabled());
    // Unchecking the smart card box clears the fallback box and disables it. Checking it again
    // enables the fallback box but does not bring its old check mark back.
    zeph->chkGina[1]->click();
    EXPECT_EQ(zeph->chkGina[2]->Value(), 0);
    EXPECT_FALSE(zeph->chkGina[2]->Enabled());
    zeph->chkGina[1]->click();
    EXPECT_EQ(zeph->chkGina[2]->Value(), 0);
    EXPECT_TRUE(zeph->chkGina[2]->Enabled());
}

} // namespace
