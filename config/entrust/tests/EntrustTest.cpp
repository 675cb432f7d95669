/*
 * Checks how a smart card module is entered into and removed from Entrust's settings file, mostly
 * by comparing the whole file text before and after. A test writes the file with WriteSettings,
 * calls entrust::Enable or the exported functions, and reads the result with Settings. ScriptedUi
 * takes the place of the dialogs and records what was shown; a null ui means nobody can be asked.
 * The settings file, the registry and the Windows version are shared by everything in the process,
 * and some tests count on starting with no settings file or no Entrust keys.
 */
#include "EntrustEnabler.h"
#include "EntrustIniFile.h"

#include "testing/Child.h"
#include "testing/Displays.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/version.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Declared by hand, so these must agree with the definitions: C linkage carries no parameter
// types, and a mismatch would still link.
extern "C" int EntrustVersion();
extern "C" bool EntrustSCardEnable(const char* moduleFolder, bool interactive);
extern "C" bool EntrustSCardDisable();

namespace {

using entrust::CEntrustIniFile;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// code under test opens it. Earlier content is truncated.
void WriteSettings(const std::string& text) { std::ofstream(entrust::DefaultSettingsFile()) << text; }

// An absent file reads as the same empty text as an empty one.
std::string Settings()
{
    std::ifstream in(entrust::DefaultSettingsFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With a null name only the key is made, for cases where the key's own name is the data.
void SetText(const char* path, const char* name, const char* text)
{
    HKEY key = nullptr;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length includes the terminating zero, as REG_SZ data should.
    if (name)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
}

// Answers the dialogs from a script.
class ScriptedUi : public entrust::CEntrustUi {
public:
    // Taken from the front; an exhausted script answers no, as Cancel would.
    std::deque<bool> answers;
    // An empty optional plays a dialog closed without a choice, which is also what an exhausted
    // script gives.
    std::deque<std::optional<std::string>> files;
    // The calls in order, each with a prefix for its kind, so a test can compare a whole
    // conversation.
    std::vector<std::string> shown;

    void Notice(const std::string& text) override { shown.push_back("notice: " + text); }
    bool Question(const std::string& text) override
    {
        shown.push_back("question: " + text);
        bool answer = !answers.empty() && answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    std::optional<std::string> ChooseFile(const std::string& prompt) override
    {
        shown.push_back("file: " + prompt);
        auto file = files.empty() ? std::nullopt : files.front();
        if (!files.empty())
            files.pop_front();
        return file;
    }
};

// The texts before and after are whole files; the name only labels a failure.
struct Golden {
    const char* name;
    const char* before;
    const char* after;
};

// The section is found despite leading blanks and other letter case. Without a section the entry
// goes to the end of the file and no header is added. An old entry that names vrlCk.dll is dropped
// wherever it stands and under another key name too, without consent, since the null ui could not
// give it.
TEST(EntrustEnableTest, WritesTheEntryIntoItsSection)
{
    const Golden cases[] = {
        {"section in the middle",
         "; Entrust settings\n[General]\nName=x\n\n[Entrust Settings]\nCacheLevel=2\n[Other]\nA=1\n",
         "; Entrust settings\n[General]\nName=x\n\n[Entrust Settings]\nCacheLevel=2\n"
         "SmartCardCryptokiLibraryNT=/opt/videvov/lib/vrlCk.dll\n[Other]\nA=1\n"},
        {"section last", "[General]\nName=x\n  [ENTRUST SETTINGS]\nCacheLevel=2\n",
         "[General]\nName=x\n  [ENTRUST SETTINGS]\nCacheLevel=2\nSmartCardCryptokiLibraryNT=/opt/videvov/lib/vrlCk.dll\n"},
        {"section absent", "[General]\nName=x\n", "[General]\nName=x\nSmartCardCryptokiLibraryNT=/opt/videvov/lib/vrlCk.dll\n"},
        {"old entry replaced",
         "[Entrust Settings]\nSmartCardCryptokiLibraryNT=/old/vrlCk.dll\n[General]\nSmartCardOldLibrary95=C:\\vrlCk.dll\n",
         "[Entrust Settings]\nSmartCardCryptokiLibraryNT=/opt/videvov/lib/vrlCk.dll\n[General]\n"},
    };
    for (const auto& c : cases) {
        WriteSettings(c.before);
        EXPECT_TRUE(entrust::Enable("/opt/videvov/lib/", nullptr)) << c.name;
        EXPECT_EQ(Settings(), c.after) << c.name;
    }
}

// Lines of others stay byte for byte: CR LF, a line over 72 characters, a
// wrapped line of another program, blanks, and a last line with no line break.
// The entry takes the file's line break; disabling gives back the very file.
TEST(EntrustEnableTest, EveryOtherByteOfTheFileStays)
{
    // 7 + 84 = 91 characters, well over the 72 at which a new entry is wrapped.
    const std::string longLine = "Policy=" + std::string(84, 'p');
    const std::string before = "; Entrust settings\r\n[Entrust Settings]\r\n" + longLine + "\r\nWrapped=a\r\n+b\r\n"
                               + "Spaced = 1  \r\n\r\n[Other]\r\nLast=1";
    WriteSettings(before);
    ASSERT_TRUE(entrust::Enable("/opt/", nullptr));
    const std::string entry = "SmartCardCryptokiLibraryNT=/opt/vrlCk.dll\r\n";
    // The entry follows the section's last line, here the blank one, and so stands directly before
    // the next header.
    const std::string inSection = "; Entrust settings\r\n[Entrust Settings]\r\n" + longLine
                                  + "\r\nWrapped=a\r\n+b\r\nSpaced = 1  \r\n\r\n" + entry + "[Other]\r\nLast=1";
    EXPECT_EQ(Settings(), inSection);
    ASSERT_TRUE(EntrustSCardDisable());
    EXPECT_EQ(Settings(), before);

    // With no final line break the entry gets one in front and none behind, so the file still ends
    // without one.
    WriteSettings("[General]\nLast=1");
    ASSERT_TRUE(entrust::Enable("/opt/", nullptr));
    EXPECT_EQ(Settings(), "[General]\nLast=1\nSmartCardCryptokiLibraryNT=/opt/vrlCk.dll");
}

// Enable (once or twice) then disable gives back every layout byte for byte,
// also where the entry goes last into a file without a final line break.
TEST(EntrustEnableTest, EnableThenDisableGivesBackEveryLayout)
{
    const char* layouts[] = {
        "[General]\nA=1\n[Entrust Settings]\nB=2",
        "[General]\nA=1\n[Entrust Settings]\nB=2\n",
        "[General]\r\nA=1\r\n[Entrust Settings]\r\nB=2",
        "[Entrust Settings]",
        "[General]\nA=1",
        "[Entrust Settings]\nB=2\n[Other]\nC=3",
        "[Other]\nC=3\n[Entrust Settings]\n; last comment",
    };
    // A folder of 5 + 80 + 1 = 86 characters makes the entry wrap, so disabling has to take out
    // its continuation line as well.
    const std::string longFolder = "/opt/" + std::string(80, 'd') + "/";
    for (const char* layout : layouts) {
        // A second enable must not add an entry or a line break that a single disable would leave
        // behind.
        for (int times : {1, 2}) {
            for (const std::string& folder : {std::string("/opt/"), longFolder}) {
                SCOPED_TRACE(::testing::Message() << '"' << layout << "\" enabled " << times << "x into " << folder.size());
                WriteSettings(layout);
                for (int i = 0; i < times; ++i)
                    ASSERT_TRUE(entrust::Enable(folder, nullptr));
                // Without this check an enable that did nothing would pass the round trip.
                EXPECT_NE(Settings().find("vrlCk.dll"), std::string::npos);
                ASSERT_TRUE(EntrustSCardDisable());
                EXPECT_EQ(Settings(), layout);
            }
        }
    }
}

// An interactive enable in a process with no display a person can see fails
// as any failure does, at once, and the process goes on; the settings stay.
TEST(EntrustExportsTest, InteractiveWithoutAUsableDisplayReturnsFalse)
{
    videvov::testing::SilentDisplays silent;
    for (const auto& display : videvov::testing::NoUsableDisplayCases(silent)) {
        // With the settings file present there is no question to ask, yet the interactive enable
        // must still fail and write nothing.
        for (const char* settings : {static_cast<const char*>(nullptr), "[Entrust Settings]\n"}) {
            SCOPED_TRACE(display.name + (settings ? " with settings" : " without settings"));
            std::filesystem::remove(entrust::DefaultSettingsFile());
            if (settings)
                WriteSettings(settings);
            // A child process keeps the display settings out of this one and turns a crash or a
            // hang into an outcome that can be compared. It returns 1 when enabling succeeded, so
            // exit 0 means that the call returned false and the process lived on.
            auto outcome = videvov::testing::RunChild(
                [&] {
                    display.Apply();
                    return EntrustSCardEnable("/opt/", true) ? 1 : 0;
                },
                std::chrono::seconds(30));
            EXPECT_EQ(outcome.Describe(), "exit 0");
            if (settings) {
                EXPECT_EQ(Settings(), settings);
            }
        }
    }
}

TEST(EntrustEnableTest, WindowsNinetyEightKeyEndsIn95)
{
    // Version 4.10 on this platform is Windows 98. The key's ending changes to 95, while the
    // folder is used as given and the file name is added behind its backslash.
    win::SetWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222);
    WriteSettings("[Entrust Settings]\n");
    EXPECT_TRUE(entrust::Enable("C:\\Videvov\\", nullptr));
    EXPECT_EQ(Settings(), "[Entrust Settings]\nSmartCardCryptokiLibrary95=C:\\Videvov\\vrlCk.dll\n");
}

TEST(EntrustEnableTest, LongLinesWrapAt72AndReadBackWhole)
{
    const std::string folder = "/opt/" + std::string(120, 'd') + "/";
    WriteSettings("[Entrust Settings]\n");
    ASSERT_TRUE(entrust::Enable(folder, nullptr));
    const std::string text = Settings();
    std::istringstream lines(text);
    int physical = 0;
    for (std::string line; std::getline(lines, line); ++physical) {
        EXPECT_LE(line.size(), 72u);
        if (physical > 1) {
            EXPECT_EQ(line[0], '+');
        }
    }
    // The entry has 27 + 126 + 9 = 162 characters. At 72 to a line, the plus sign included, that
    // makes pieces of 72, 71 and 19, and the header is the fourth line.
    EXPECT_EQ(physical, 4);
    // Read() joins the four physical lines into two logical ones: the header, and at index 1 the
    // entry with its value whole.
    CEntrustIniFile file(entrust::DefaultSettingsFile());
    auto read = file.Read();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].Value(), folder + "vrlCk.dll");
    // A second enable reads the wrapped entry as one line and writes the same.
    ASSERT_TRUE(entrust::Enable(folder, nullptr));
    EXPECT_EQ(Settings(), text);
}

// No physical line here is longer than 202 characters; it is the joined line, 202 + 4 * 200 =
// 1002, that is refused. The refusal must come before anything is written.
TEST(EntrustEnableTest, OverLongLineLeavesTheFileIntact)
{
    const std::string before = "[Entrust Settings]\nA=" + std::string(200, 'x') + "\n" + "+" + std::string(200, 'y')
                               + "\n+" + std::string(200, 'y') + "\n+" + std::string(200, 'y') + "\n+"
                               + std::string(200, 'y') + "\n";
    WriteSettings(before);
    ScriptedUi ui;
    EXPECT_FALSE(entrust::Enable("/opt/", &ui));
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(ui.shown, std::vector<std::string>{"notice: A line of the settings file is too long."});
    // Here one physical line is too long by itself, and with no ui the result alone tells of it.
    WriteSettings("[x]\n" + std::string(256, 'z') + "\n");
    EXPECT_FALSE(entrust::Enable("/opt/", nullptr));
}

TEST(EntrustEnableTest, AnotherModuleNeedsTheUsersConsent)
{
    const std::string before = "[Entrust Settings]\nSmartCardCryptokiLibraryNT=/usr/lib/other-pkcs11.so\n";
    WriteSettings(before);
    // With nobody to ask, the other module's entry wins and the call fails.
    EXPECT_FALSE(entrust::Enable("/opt/", nullptr));
    EXPECT_EQ(Settings(), before);

    // The empty script answers no to the question.
    ScriptedUi cancel;
    EXPECT_FALSE(entrust::Enable("/opt/", &cancel));
    EXPECT_EQ(Settings(), before);

    ScriptedUi ok;
    ok.answers = {true};
    EXPECT_TRUE(entrust::Enable("/opt/", &ok));
    EXPECT_EQ(Settings(), "[Entrust Settings]\nSmartCardCryptokiLibraryNT=/opt/vrlCk.dll\n");
    ASSERT_EQ(ok.shown.size(), 1u);
}

TEST(EntrustEnableTest, MissingSettingsFileAsksForOne)
{
    EXPECT_FALSE(entrust::Enable("/opt/", nullptr));
    const std::string chosen = (videvov::testing::CurrentRoot() / "mine.ini").string();
    std::ofstream(chosen) << "[Entrust Settings]\n";
    ScriptedUi ui;
    // The single yes is used up by the question that follows the closed dialog. The path that
    // cannot be opened brings a notice and a new request, with no question between.
    ui.files = {std::nullopt, std::string("/nonexistent.ini"), chosen};
    ui.answers = {true};
    EXPECT_TRUE(entrust::Enable("/opt/", &ui));
    // Only the first request has the wording for a missing file; both later ones share the other
    // prompt.
    EXPECT_EQ(ui.shown, (std::vector<std::string>{
                            "file: Entrust's settings file entrust.ini was not found. Please choose it.",
                            "question: No settings file was chosen. Press OK to choose one, or Cancel to leave "
                            "Entrust unchanged.",
                            "file: The chosen file cannot be opened. Please choose Entrust's settings file entrust.ini.",
                            "notice: The file cannot be opened: /nonexistent.ini",
                            "file: The chosen file cannot be opened. Please choose Entrust's settings file entrust.ini."}));
    // The entry goes into the chosen file, not to the default place.
    std::ifstream in(chosen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Entrust Settings]\nSmartCardCryptokiLibraryNT=/opt/vrlCk.dll\n");
}

TEST(EntrustVersionTest, FromTheInstallKeyOrTheUninstallList)
{
    EXPECT_EQ(EntrustVersion(), 0);
    SetText("SOFTWARE\\Entrust Technologies\\Entelligence\\Install", "SetupVersion", "7.1.3");
    EXPECT_EQ(EntrustVersion(), 7);
    // A text with no leading number gives 0, the same as no version at all.
    SetText("SOFTWARE\\Entrust Technologies\\Entelligence\\Install", "SetupVersion", "beta");
    EXPECT_EQ(EntrustVersion(), 0);
    // Takes away the value but leaves the key, so the next check meets an install key without a
    // version.
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Entrust Technologies\\Entelligence\\Install", 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueA(key, "SetupVersion");
    RegCloseKey(key);
    EXPECT_EQ(EntrustVersion(), 0);
    // The uninstall key holds no values: the 4 is read from the key's name.
    SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Entrust Entelligence 4.2 SP1", nullptr, nullptr);
    EXPECT_EQ(EntrustVersion(), 4);

    const std::string before = "[Entrust Settings]\n";
    WriteSettings(before);
    EXPECT_FALSE(EntrustSCardEnable("/opt/", false)); // Entrust 4 is not served
    EXPECT_EQ(Settings(), before);
}

TEST(EntrustExportsTest, EnableAndDisableKeepOtherModules)
{
    WriteSettings("[Entrust Settings]\nSmartCardOtherLibraryNT=/usr/lib/other.so\n[Other]\n");
    // The key name differs from the enabler's own, yet the entry counts as another module's and
    // blocks an enable that may not ask.
    EXPECT_FALSE(EntrustSCardEnable("/opt/", false));
    // The old entry stands in another section and under the other platform's key; it goes, and the
    // new one is written into the Entrust section.
    WriteSettings("[Entrust Settings]\nKeep=1\n[Other]\nSmartCardCryptokiLibrary95=C:\\old\\vrlCk.dll\n");
    EXPECT_TRUE(EntrustSCardEnable("/opt/", false));
    EXPECT_EQ(Settings(), "[Entrust Settings]\nKeep=1\nSmartCardCryptokiLibraryNT=/opt/vrlCk.dll\n[Other]\n");
    // Added after enabling, so that disabling meets a foreign entry it has to leave alone.
    std::ofstream(entrust::DefaultSettingsFile(), std::ios::app) << "SmartCardXLibrary=/usr/lib/x.so\n";
    EXPECT_TRUE(EntrustSCardDisable());
    EXPECT_EQ(Settings(), "[Entrust Settings]\nKeep=1\n[Other]\nSmartCardXLibrary=/usr/lib/x.so\n");
    std::filesystem::remove(entrust::DefaultSettingsFile());
    EXPECT_FALSE(EntrustSCardDisable());
    // A null folder must give false rather than a crash.
    EXPECT_FALSE(EntrustSCardEnable(nullptr, false));
}

TEST(EntrustIniFileTest, ReplaceLeavesNoTemporaryFileBehind)
{
    WriteSettings("[Entrust Settings]\n");
    ASSERT_TRUE(entrust::Enable("/opt/", nullptr));
    auto folder = std::filesystem::path(entrust::DefaultSettingsFile()).parent_path();
    // Counts every entry of the folder, so the settings file must be the only one there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

} // namespace
