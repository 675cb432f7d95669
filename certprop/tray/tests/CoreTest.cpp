// The headless core: options, the package loader, session changes and the desktop poll.
#include "CertPropUI.h"
#include "Tray.h"

#include "win/desktop.h"
#include "win/errors.h"
#include "win/text.h"
#include "win/wtsapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using namespace certpropui::testing;
using Calls_t = std::vector<std::string>;

// Each case sets only the values it is about, so the other columns show the defaults: Enabled 0,
// HideUI 1, DebugUI 0 and no log file.
TEST(CertPropUIOptions, Values)
{
    // Needed by the %TEMP% case: the text expands to /var/tmp/cp\cp.log, the backslash turns into
    // a slash, and UI goes before the extension.
    setenv("TEMP", "/var/tmp/cp", 1);
    struct Case {
        const char* name;
        std::function<void()> set;
        DWORD enabled, hideUI, debugUI;
        std::u16string logFile;
    } cases[] = {
        {"no key", [] {}, 0, 1, 0, u""},
        {"HideUI missing", [] { SetDword(kCertPropKey, u"Enabled", 1); }, 1, 1, 0, u""},
        {"HideUI 0", [] { SetDword(kCertPropKey, u"HideUI", 0); }, 0, 0, 0, u""},
        {"LogFile with TEMP",
         [] {
             SetDword(kCertPropKey, u"DebugUI", 1);
             SetText(kCertPropKey, u"LogFile", u"%TEMP%\\cp.log", REG_EXPAND_SZ);
         },
         0, 1, 1, u"/var/tmp/cp/cpUI.log"},
        {"LogFile missing", [] { SetDword(kCertPropKey, u"DebugUI", 1); }, 0, 1, 1, u"CertPropUI.log"},
        {"LogFile empty",
         [] {
             SetDword(kCertPropKey, u"DebugUI", 1);
             SetText(kCertPropKey, u"LogFile", u"");
         },
         0, 1, 1, u"CertPropUI.log"},
        {"LogFile without DebugUI", [] { SetText(kCertPropKey, u"LogFile", u"cp.log"); }, 0, 1, 0, u"cpUI.log"},
        {"a dotted folder", [] { SetText(kCertPropKey, u"LogFile", u"logs.d/cp"); }, 0, 1, 0, u"logs.d/cpUI"},
        {"LogFile not a text", [] { SetDword(kCertPropKey, u"LogFile", 5); }, 0, 1, 0, u""},
    };
    for (const auto& c : cases) {
        // The key outlives a case, so it is removed first; otherwise a DebugUI or LogFile set
        // earlier would leak into the next one.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCertPropKey);
        c.set();
        auto options = CCertPropUIOptions::Read();
        EXPECT_EQ(options.Enabled, c.enabled) << c.name;
        EXPECT_EQ(options.HideUI, c.hideUI) << c.name;
        EXPECT_EQ(options.DebugUI, c.debugUI) << c.name;
        EXPECT_EQ(options.LogFile, c.logFile) << c.name;
        // None of the cases sets an audit switch, so here Enabled alone decides DoesWork.
        EXPECT_EQ(options.DoesWork(), c.enabled != 0) << c.name;
    }
    unsetenv("TEMP");
}

TEST(CertPropUIOptions, AnyOfTheThreeSwitchesMakesItWork)
{
    for (auto name : {u"Enabled", u"AuditInsertions", u"AuditRemovals"}) {
        // Starts from no key again, so the one switch set below is the only reason for DoesWork to
        // be true.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCertPropKey);
        SetDword(kCertPropKey, name, 1);
        EXPECT_TRUE(CCertPropUIOptions::Read().DoesWork());
    }
}

// Covers dots in folder names, backslashes, names without a dot and a file part that begins with
// one. In /tmp/.log the dot and the file part are both at 5, so the dot counts and UI lands in
// front of it: /tmp/UI.log.
TEST(CertPropUILogName, OnlyADotOfTheFilePartCounts)
{
    struct Case {
        std::u16string text, name;
    } cases[] = {
        {u"cp.log", u"cpUI.log"},           {u"cp", u"cpUI"},
        {u"a.b/c.d.log", u"a.b/c.dUIlog"},  {u"logs.d/cp", u"logs.d/cpUI"},
        {u"C:\\logs.d\\cp", u"C:/logs.d/cpUI"}, {u"/tmp/.log", u"/tmp/UI.log"},
    };
    cases[2].name = u"a.b/c.dUI.log";
    for (const auto& c : cases)
        EXPECT_EQ(CertPropUILogName(c.text), c.name) << win::ToNarrow(c.text);
}

// With the key present but no DllName in it, the loader falls back to vrlCertProp.dll. The record
// must list the calls in the order made, each with the null argument that Call passes.
TEST(WinlogonNotificationPackage, NoDllNameLoadsTheSuitesPackage)
{
    InstallRecordingPackage();
    CWinlogonNotificationPackage package;
    EXPECT_EQ(package.DllName(), u"vrlCertProp.dll");
    ASSERT_NE(package.Module(), nullptr);
    for (int entry = 0; entry < CWinlogonNotificationPackage::EntryCount; ++entry) {
        auto e = static_cast<CWinlogonNotificationPackage::Entry>(entry);
        // The registry maps each event to an export of another name, for example Lock to
        // RecordLock, so this shows that the stored name is used and not the event's own.
        EXPECT_EQ(package.EntryName(e), std::string("Record") + CWinlogonNotificationPackage::kEntryNames[entry]);
        EXPECT_NE(package.EntryPoint(e), nullptr) << entry;
    }
    package.CallLogon();
    package.CallLock();
    package.CallUnlock();
    package.CallLogoff();
    EXPECT_EQ(Calls(), (Calls_t{"RecordLogon null", "RecordLock null", "RecordUnlock null", "RecordLogoff null"}));
}

// The library is installed but the key is gone, so nothing tells the loader to look for it and
// even the default name stays unset.
TEST(WinlogonNotificationPackage, NoKeyLoadsNothing)
{
    InstallRecordingPackage();
    // Has to follow InstallRecordingPackage, which puts the package's values under this key.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCertPropKey);
    CWinlogonNotificationPackage package;
    EXPECT_FALSE(package.DllName());
    EXPECT_EQ(package.Module(), nullptr);
    package.CallLogon(); // nothing to call
    EXPECT_TRUE(Calls().empty());
}

// Breaks two entries in different ways, a name that the library does not export and a name that is
// missing, and keeps Lock intact. The broken ones must not stop the library from loading or the
// good one from being called.
TEST(WinlogonNotificationPackage, MissingNamesAndExportsStayNull)
{
    InstallRecordingPackage("recorder");
    SetText(kCertPropKey, u"DllName", u"recorder");
    SetText(kCertPropKey, u"Logon", u"NoSuchExport");
    HKEY key = certprop::testing::CreateKey(kCertPropKey);
    RegDeleteValueW(key, u"Unlock");
    RegCloseKey(key);
    CWinlogonNotificationPackage package;
    ASSERT_NE(package.Module(), nullptr);
    EXPECT_EQ(package.EntryPoint(CWinlogonNotificationPackage::Logon), nullptr);
    EXPECT_FALSE(package.EntryName(CWinlogonNotificationPackage::Unlock));
    EXPECT_EQ(package.EntryPoint(CWinlogonNotificationPackage::Unlock), nullptr);
    EXPECT_NE(package.EntryPoint(CWinlogonNotificationPackage::Lock), nullptr);
    package.CallLogon();
    package.CallUnlock();
    package.CallLock();
    // Logon and Unlock were called too but had null pointers, so only Lock leaves a record.
    EXPECT_EQ(Calls(), Calls_t{"RecordLock null"});
}

TEST(WinlogonNotificationPackage, ANameWithAPathLoadsNothing)
{
    InstallRecordingPackage();
    // The first name is the full path of the library that loads by its bare name in the tests
    // above, so a null module here comes from the path and not from a missing file.
    for (std::u16string name : {u"/" + win::LibraryFile("vrlCertProp.dll").u16string().substr(1),
                                std::u16string(u"lib/vrlCertProp.dll"), std::u16string(u"..\\vrlCertProp.dll")}) {
        SetText(kCertPropKey, u"DllName", name);
        CWinlogonNotificationPackage package;
        EXPECT_EQ(package.Module(), nullptr) << win::ToNarrow(name);
    }
}

// Registry texts need not end in a zero. The loaders must add one, or reading the text would run
// past the stored data.
TEST(WinlogonNotificationPackage, TextsStoredWithoutTerminatorReadWhole)
{
    HKEY key = certprop::testing::CreateKey(kCertPropKey);
    const char16_t wide[] = {u'a', u'b', u'c'};
    // sizeof gives 6 bytes for three characters and no terminator; the loader's buffer then has 4
    // units, the last of them zero.
    RegSetValueExW(key, u"DllName", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof wide);
    RegSetValueExA(key, "Lock", 0, REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3);
    std::optional<std::u16string> text;
    std::optional<std::string> narrow;
    EXPECT_EQ(CWinlogonNotificationPackage::LoadRegistryValueW(key, u"DllName", text), ERROR_SUCCESS);
    EXPECT_EQ(CWinlogonNotificationPackage::LoadRegistryValueA(key, "Lock", narrow), ERROR_SUCCESS);
    // A failed read must leave the variable alone, which is why narrow is still expected to be xyz
    // below.
    EXPECT_EQ(CWinlogonNotificationPackage::LoadRegistryValueA(key, "Missing", narrow), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(text, u"abc");
    EXPECT_EQ(narrow, "xyz");
}

// A shell that records what the core asks of it.
class FakeShell : public CCertPropUIShell {
public:
    HWND CreateMainWindow() override { return nullptr; }
    // icons is a balance, not a total: taking the icon away and adding it again brings it back to
    // the same number.
    void AddIcon() override { ++icons; }
    void RemoveIcon() override { --icons; }
    void SetMenuStates(bool, bool) override {}
    // Returns at once with the choice the test has set, so popupChoice must be set before the
    // mouse message is handled.
    UINT TrackPopup() override { return popupChoice; }
    void ShowAbout() override { ++abouts; }
    bool StartTimer() override { return true; }
    void StopTimer() override {}
    int RunLoop() override { return 0; }
    void PostQuit(int) override { ++quits; }
    int icons = 0, abouts = 0, quits = 0;
    UINT popupChoice = 0;
};

// Drives the core by calling its message handlers directly, with no window and no event loop.
// Every test starts with the package loaded, Logon already called and the record of calls empty.
class ProgramCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallRecordingPackage();
        SetDword(kCertPropKey, u"Enabled", 1);
        // Read takes the values as they are now, so Enabled has to be written before it.
        m_options = CCertPropUIOptions::Read();
        m_core = std::make_unique<CScCertPropUI>(m_options, m_shell);
        m_core->HandleMessage(WM_CREATE, 0, 0);
        // Calls(true) returns the record and empties it, so each later check sees only the calls
        // made since.
        EXPECT_EQ(Calls(true), Calls_t{"RecordLogon null"});
    }
    // A stop by the user reaches the package as a Lock; the check also clears the record for the
    // caller.
    void Stop()
    {
        m_core->HandleCommand(IDM_CERTPROPUI_POPUP_STOP);
        EXPECT_EQ(Calls(true), Calls_t{"RecordLock null"});
    }

    CCertPropUIOptions m_options;
    FakeShell m_shell;
    // Declared last and therefore destroyed first, while the shell handed to it still exists.
    std::unique_ptr<CScCertPropUI> m_core;
};

// Runs every code twice, once running and once stopped by the user. Connecting counts as an unlock
// and disconnecting as a lock; logon, logoff, remote control and the unknown code 10 call nothing.
TEST_F(ProgramCore, SessionChangesWhileRunningAndWhileStopped)
{
    struct Case {
        WPARAM code;
        const char* running; // the call while running, while stopped by the user nothing
    } cases[] = {
        {WTS_CONSOLE_CONNECT, "RecordUnlock null"}, {WTS_CONSOLE_DISCONNECT, "RecordLock null"},
        {WTS_REMOTE_CONNECT, "RecordUnlock null"},  {WTS_REMOTE_DISCONNECT, "RecordLock null"},
        {WTS_SESSION_LOGON, nullptr},               {WTS_SESSION_LOGOFF, nullptr},
        {WTS_SESSION_LOCK, "RecordLock null"},      {WTS_SESSION_UNLOCK, "RecordUnlock null"},
        {WTS_SESSION_REMOTE_CONTROL, nullptr},      {10, nullptr},
    };
    EXPECT_FALSE(m_core->HasSessionNotifications()); // wtsapi32 is not installed
    for (const auto& c : cases) {
        m_core->HandleMessage(WM_WTSSESSION_CHANGE, c.code, 1);
        EXPECT_EQ(Calls(true), c.running ? Calls_t{c.running} : Calls_t{}) << c.code;
        // A lock of the session is not a stop by the user, so Resume stays grayed even after the
        // package got its Lock.
        EXPECT_TRUE(m_core->ResumeGrayed()); // the items do not change
    }
    Stop();
    for (const auto& c : cases) {
        m_core->HandleSessionChange(c.code);
        // The user's stop outranks the session: not even an unlock may start the package again,
        // only the Resume command below.
        EXPECT_EQ(Calls(true), Calls_t{}) << c.code;
        EXPECT_TRUE(m_core->StopGrayed());
    }
    // Resuming sends the one Unlock that makes up for the Lock of Stop, and the two menu items
    // swap back.
    m_core->HandleCommand(IDM_CERTPROPUI_POPUP_RESUME);
    EXPECT_EQ(Calls(true), Calls_t{"RecordUnlock null"});
    EXPECT_TRUE(m_core->ResumeGrayed());
    EXPECT_FALSE(m_core->StopGrayed());
}

// Walks one core through its messages in order; later steps build on the state the earlier ones
// left, so they cannot be reordered freely.
TEST_F(ProgramCore, MessagesOfThePart)
{
    EXPECT_EQ(m_shell.icons, 0); // HideUI missing: no icon
    EXPECT_EQ(m_core->HandleMessage(m_core->ActivityMessage(), kActivityRefresh, 0), 1);
    // An activity code that the core does not know returns 0 and, as the next check shows, does
    // not end the program.
    EXPECT_EQ(m_core->HandleMessage(m_core->ActivityMessage(), 3, 0), 0);
    EXPECT_EQ(m_shell.quits, 0);
    m_shell.popupChoice = IDM_CERTPROPUI_POPUP_ABOUT;
    EXPECT_EQ(m_core->HandleMessage(WM_SCCERTPROP_COMMAND, 0, WM_RBUTTONDOWN), 0);
    EXPECT_EQ(m_shell.abouts, 1);
    // Stop is chosen before the button release is sent, so a popup opened by mistake would show up
    // as a stopped core.
    m_shell.popupChoice = IDM_CERTPROPUI_POPUP_STOP;
    m_core->HandleMessage(WM_SCCERTPROP_COMMAND, 0, 0x0202); // a button release opens nothing
    EXPECT_TRUE(m_core->ResumeGrayed());
    m_core->HandleMessage(WM_SCCERTPROP_COMMAND, 0, WM_LBUTTONDOWN);
    EXPECT_TRUE(m_core->StopGrayed());
    m_core->HandleMessage(WM_COMMAND, IDM_CERTPROPUI_POPUP_RESUME, 0);
    EXPECT_TRUE(m_core->ResumeGrayed());
    m_core->HandleMessage(WM_COMMAND, IDM_CERTPROPUI_POPUP_ABOUT, 0); // other commands: logged only
    EXPECT_EQ(m_shell.abouts, 1);
    // Only the stop and the resume reached the package; the about box, the refresh and the unknown
    // activity left no call.
    EXPECT_EQ(Calls(true), (Calls_t{"RecordLock null", "RecordUnlock null"}));
    EXPECT_EQ(m_core->HandleMessage(m_core->ActivityMessage(), kActivityQuit, 0), 0);
    EXPECT_EQ(m_shell.quits, 1);
    EXPECT_TRUE(Calls().empty()); // no Logoff
    // FALSE in wParam means that the session is not ending after all, so the package must stay
    // loaded and hear nothing.
    EXPECT_EQ(m_core->HandleMessage(WM_ENDSESSION, FALSE, 0), 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(m_core->HandleMessage(WM_ENDSESSION, TRUE, 0), 0);
    EXPECT_EQ(Calls(true), Calls_t{"RecordLogoff null"});
    // The end of the session calls Logoff and drops the package at once, so the WM_DESTROY that
    // follows cannot call Logoff a second time.
    EXPECT_EQ(m_core->Package(), nullptr);
    EXPECT_EQ(m_core->HandleMessage(WM_DESTROY, 0, 0), 0); // the package is gone: nothing more
    EXPECT_TRUE(Calls().empty());
}

// Needs a second core, because the one of the fixture was made with HideUI missing and therefore
// has no icon.
TEST_F(ProgramCore, IconFollowsHideUI)
{
    // Ends the core of the fixture first, so that its package has logged off before another core
    // loads its own.
    m_core->HandleMessage(WM_DESTROY, 0, 0);
    EXPECT_EQ(Calls(true), Calls_t{"RecordLogoff null"});
    CCertPropUIOptions shown = m_options;
    shown.HideUI = 0;
    FakeShell shell;
    CScCertPropUI core(shown, shell);
    core.HandleMessage(WM_CREATE, 0, 0);
    EXPECT_EQ(shell.icons, 1);
    EXPECT_EQ(core.HandleMessage(core.TaskbarCreatedMessage(), 0, 0), 1);
    EXPECT_EQ(core.HandleMessage(core.ActivityMessage(), kActivityRefresh, 0), 1);
    // Still 1 after the two messages that ask for the icon anew, so they must not pile up icons;
    // WM_DESTROY then brings the balance to 0.
    EXPECT_EQ(shell.icons, 1);
    core.HandleMessage(WM_DESTROY, 0, 0);
    EXPECT_EQ(shell.icons, 0);
    EXPECT_EQ(shell.quits, 1);
}

// Writes the word that the desktop query reads its state from. The unnamed stream closes at the
// end of the statement, so the file is complete before the next poll.
void WriteDesktop(const char* word)
{
    std::filesystem::create_directories(win::DesktopStateFile().parent_path());
    std::ofstream(win::DesktopStateFile()) << word << "\n";
}

// The words starting with fail- carry an error number and must raise DeskTopStatusError with the
// step that failed: 1 for spi, 2 for open, 3 for switch.
TEST(DesktopState, EachStateAndError)
{
    struct Case {
        const char* word;
        DesktopState state;
        int which; // the error raised, 0 none
        DWORD error;
    } cases[] = {
        {"unlocked", DesktopState::Unlocked, 0, 0},
        {"locked", DesktopState::Locked, 0, 0},
        {"screensaver", DesktopState::ScreenSaverActive, 0, 0},
        {"fail-spi 5", DesktopState::Unknown, 1, 5},
        {"fail-open 1307", DesktopState::Unknown, 2, 1307},
        {"fail-switch 170", DesktopState::Unknown, 3, 170},
    };
    for (const auto& c : cases) {
        WriteDesktop(c.word);
        try {
            EXPECT_EQ(GetDesktopState(), c.state) << c.word;
            // Reached only when nothing was thrown, so a case that should raise an error fails
            // here instead of passing unnoticed.
            EXPECT_EQ(c.which, 0) << c.word;
        } catch (const DeskTopStatusError& failure) {
            // Also catches an error where none was expected: which is 0 in those cases and cannot
            // match the step that failed.
            EXPECT_EQ(failure.which, c.which) << c.word;
            EXPECT_EQ(failure.error, c.error) << c.word;
        }
    }
    EXPECT_STREQ(DesktopStateName(DesktopState::Unknown), "Unknown");
    EXPECT_STREQ(DesktopStateName(DesktopState::ScreenSaverActive), "Screen Saver Active");
    EXPECT_STREQ(DesktopStateName(DesktopState::Unlocked), "Unlocked");
    EXPECT_STREQ(DesktopStateName(DesktopState::Locked), "Locked");
}

// Tries all 16 pairs of the four states, a state followed by itself included. Only a direct change
// between locked and unlocked may call the package; going from the screen saver to locked, for
// example, calls nothing.
TEST_F(ProgramCore, EveryDesktopTransition)
{
    struct State {
        const char* word;
        DesktopState state;
    } states[] = {{"fail-open 1", DesktopState::Unknown},
                  {"screensaver", DesktopState::ScreenSaverActive},
                  {"unlocked", DesktopState::Unlocked},
                  {"locked", DesktopState::Locked}};
    for (const auto& from : states) {
        for (const auto& to : states) {
            WriteDesktop(from.word);
            // This first poll only brings the core into the starting state.
            m_core->OnDesktopPollTimer();
            ASSERT_EQ(m_core->LastDesktopState(), from.state);
            // Drops whatever the way into the starting state has called, for example the Lock when
            // the pair before ended unlocked and this one starts locked.
            Calls(true);
            WriteDesktop(to.word);
            m_core->OnDesktopPollTimer();
            EXPECT_EQ(m_core->LastDesktopState(), to.state);
            Calls_t expected;
            if (from.state == DesktopState::Locked && to.state == DesktopState::Unlocked)
                expected = {"RecordUnlock null"};
            if (from.state == DesktopState::Unlocked && to.state == DesktopState::Locked)
                expected = {"RecordLock null"};
            EXPECT_EQ(Calls(true), expected) << from.word << " -> " << to.word;
        }
    }
}

} // namespace
