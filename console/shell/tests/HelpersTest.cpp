// The console's settings rule, conversions and message tables.
#include <gtest/gtest.h>

#include "Helpers.h"
#include "Registry.h"

#include "qttesting/Application.h"
#include "win/com.h"

#include <QFile>
#include <QProcess>

#include <cstdlib>
#include <filesystem>

using namespace ksvtest;

namespace {

// Each test starts and ends with an empty command-line text. SettingsKey() appends that text to
// the key it returns, so text left over from one test would send the next one's reads to another
// key.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
    }
    void TearDown() override { SetCommandLineText(""); }
};

// Values 0 to 3 come back as stored in both styles. A larger or missing value gives the style's
// default: 1 when InterfaceStyle is 1, else 0. So a stored 4 reads as 1 in the first pass and as 0
// in the second.
TEST_F(Settings, TabRuleInBothStyles)
{
    struct Case {
        bool present;
        DWORD value;
        DWORD admin;
        DWORD user;
    };
    const Case cases[] = {
        {true, 0, 0, 0},          {true, 1, 1, 1}, {true, 2, 2, 2}, {true, 3, 3, 3},
        {true, 4, 1, 0},          {true, 255, 1, 0}, {true, 0xFFFFFFFF, 1, 0}, {false, 0, 1, 0},
    };
    for (DWORD style : {1u, 0u}) {
        PutDword(kUserKey, "InterfaceStyle", style);
        for (const Case& c : cases) {
            const std::string tab = kUserKey + "\\CardTab";
            HKEY key = nullptr;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, tab.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            // The value written by the row before is removed first, so the last row finds none
            // instead of 0xFFFFFFFF. Creating the key beforehand gives the delete an open key on
            // the first pass too.
            RegDeleteValueA(key, "Visibility");
            RegCloseKey(key);
            if (c.present)
                PutDword(tab, "Visibility", c.value);
            EXPECT_EQ(GetCardTabSetting(SettingsKey(), "Visibility"), style == 1 ? c.admin : c.user)
                << "style " << style << " value " << c.value << (c.present ? "" : " (missing)");
        }
    }
}

TEST_F(Settings, EachTabReadsItsOwnSubkey)
{
    // The subkeys hold differing numbers, so a getter that read a neighbour's subkey would return
    // the wrong one.
    PutDword(kUserKey + "\\GinaTab", "Visibility", 2);
    PutDword(kUserKey + "\\PinTab", "Visibility", 3);
    PutDword(kUserKey + "\\PersonliseTab", "Visibility", 1);
    PutDword(kUserKey + "\\DigitalIdTab", "SaveAs", 2);
    const QString key = SettingsKey();
    EXPECT_EQ(GetGinaTabSetting(key, "Visibility"), 2u);
    EXPECT_EQ(GetPinTabSetting(key, "Visibility"), 3u);
    EXPECT_EQ(GetPersonliseTabSetting(key, "Visibility"), 1u);
    EXPECT_EQ(GetDigitalIdTabSetting(key, "SaveAs"), 2u);
    // DigitalIdTab holds SaveAs but no Visibility, so this is the default for a missing value, 0
    // in the User style.
    EXPECT_EQ(GetDigitalIdTabSetting(key, "Visibility"), 0u);
}

TEST_F(Settings, InterfaceStyleOtherThanOneIsUser)
{
    // With no InterfaceStyle stored the style is 0, so this needs a registry without a style left
    // by an earlier test.
    EXPECT_EQ(ReadInterfaceStyle(SettingsKey()), 0);
    PutDword(kUserKey, "InterfaceStyle", 2);
    EXPECT_EQ(ReadInterfaceStyle(SettingsKey()), 0);
    PutDword(kUserKey, "InterfaceStyle", 1);
    EXPECT_EQ(ReadInterfaceStyle(SettingsKey()), 1);
}

TEST_F(Settings, KeyWithAndWithoutArgument)
{
    EXPECT_EQ(SettingsKey(), QString::fromStdString(kUserKey));
    // The argument joins the key name directly, with no backslash: the value lies in a sibling key
    // and stays unseen until the argument is set.
    PutDword(kUserKey + "admin", "InterfaceStyle", 1);
    EXPECT_EQ(ReadInterfaceStyle(SettingsKey()), 0);
    SetCommandLineText("admin");
    EXPECT_EQ(SettingsKey(), QString::fromStdString(kUserKey + "admin"));
    EXPECT_EQ(ReadInterfaceStyle(SettingsKey()), 1);
}

TEST_F(Settings, ArgumentLongerThanAKeyNameGivesDefaults)
{
    // A registry key name holds at most 255 characters. With 256 appended the last part of the
    // path is too long, so the style reads as 0 and the tab setting takes the User default.
    const std::string longText(256, 'x');
    PutDword(kUserKey + longText, "InterfaceStyle", 1);
    SetCommandLineText(QString::fromStdString(longText));
    EXPECT_EQ(ReadInterfaceStyle(SettingsKey()), 0);
    EXPECT_EQ(GetCardTabSetting(SettingsKey(), "Visibility"), 0u);
}

TEST_F(Settings, RegistryStrings)
{
    PutText("SOFTWARE\\Test", "Path", "/opt/reader");
    // Both strings start as "old", which tells a string that was emptied for a missing value from
    // one left untouched.
    QString path = "old";
    QString missing = "old";
    // The entry with the null name ends the table, as the call gets no count. A missing value
    // still lets the call return true; a missing key makes it false.
    RegistryStringEntry entries[] = {{"Path", REG_SZ, &path}, {"None", REG_SZ, &missing}, {nullptr, 0, nullptr}};
    EXPECT_TRUE(ReadRegistryStrings("SOFTWARE\\Test", entries));
    EXPECT_EQ(path, "/opt/reader");
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_FALSE(ReadRegistryStrings("SOFTWARE\\Absent", entries));
}

TEST(Conversions, Hex)
{
    // An odd number of digits gives an empty blob, not the bytes of the complete pairs.
    EXPECT_TRUE(HexStringToBlob("abc").empty());
    // Conversion stops at the first bad pair and keeps what came before: 0A is stored, g1 ends it,
    // and ff is not reached.
    EXPECT_EQ(HexStringToBlob("0Ag1ff"), scu::Blob{0x0A});
    EXPECT_EQ(HexStringToBlob("00fF7e"), (scu::Blob{0x00, 0xFF, 0x7E}));
    // The low byte of U+0131 is 0x31, the digit 1. Cutting the character to eight bits would
    // wrongly turn this text into the byte 0x10.
    EXPECT_TRUE(HexStringToBlob(QString(QChar(0x0131)) + "0").empty());
    EXPECT_EQ(HexStringToSecureArray("3132").size(), 2u);
    EXPECT_EQ(BlobToHexString(scu::Blob{0xAB, 0x01}), "ab01");
    EXPECT_EQ(WordToHexString(0x6983), "6983");
    BYTE byte = 0;
    EXPECT_FALSE(HexCharsToByte('g', '0', byte));
    EXPECT_TRUE(HexCharsToByte('F', 'e', byte));
    // The first character is the high half: F is 15 and e is 14, so 15 * 16 + 14 = 254.
    EXPECT_EQ(byte, 0xFE);
}

TEST(Texts, StatusWords)
{
    // In 63Cx the last digit counts the tries left: 3 and F give the same retry text, while 0
    // gives the blocked text that 6983 gives too.
    const std::pair<WORD, const char*> cases[] = {
        {0x6300, "Authorization failed."},
        {0x63C0, "The PIN is blocked."},  // no tries left
        {0x63C3, "Verify PIN failed, attempts remain."},
        {0x63CF, "Verify PIN failed, attempts remain."},
        {0x6401, "The PIN is too short."},
        {0x6409, "The PIN is undefined."},
        {0x6985, "The applicable access control rule was not fulfilled."},
        {0x6983, "The PIN is blocked."},
        {0x6988, "The secure messaging object required is missing."},
        {0x6C20, "The parameter passed is not valid."},
        {0x6E00, "Unknown instruction in command."},
        {0x6F00, "Technical problem no diagnostic given."},
    };
    for (const auto& [sw, text] : cases)
        EXPECT_EQ(CardStatusText(iop::CSmartCard::Exception(sw)), text) << std::hex << sw;
    // 0x6984 has no text of its own in the table, so the exception's description is shown instead.
    iop::CSmartCard::Exception other(0x6984);
    EXPECT_EQ(CardStatusText(other), AnsiToQString(other.DescriptionA()));
}

TEST(Texts, PinPolicyCodes)
{
    EXPECT_EQ(PinPolicyErrorText(0, "PIN"), "");
    EXPECT_EQ(PinPolicyErrorText(1, "PIN"), "Invalid PIN length, the PIN does not comply with the policy.");
    EXPECT_EQ(PinPolicyErrorText(7, "PUK"), "Minimum numeric characters not met in the PUK.");
    EXPECT_EQ(PinPolicyErrorText(19, "PUK"), "The PUK policy does not exists in the personalization profile.");
    // 11 is a gap inside the known range; 20, 21 and -1 lie outside it. The loop below leaves out
    // 11 for that reason.
    for (int code : {11, 20, 21, -1})
        EXPECT_EQ(PinPolicyErrorText(code, "PIN"), "Unknown error.") << code;
    for (int code = 2; code <= 18; ++code) {
        if (code != 11) {
            EXPECT_TRUE(PinPolicyErrorText(code, "PIN").contains("PIN")) << code;
        }
    }
}

TEST_F(Settings, SamplesLinkIsAFreedesktopLink)
{
    // The data folder is found once per process: a private one for this test.
    std::string data = (std::filesystem::temp_directory_path() / "ksv-data-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, so it needs the string's own
    // writable buffer.
    ASSERT_TRUE(mkdtemp(data.data()));
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // An assertion, so that the test stops here if the folder was already settled in this process,
    // before a link elsewhere is created or removed.
    ASSERT_EQ(GetAppDataFolder(), QString::fromStdString(data) + "/Vorlent/Videvov/KSV");
    QString link = SamplesShortcutPath();
    // The samples beside the program: without them no link is made (it could only fail).
    const std::filesystem::path samples = (GetExeFolder() + "/Samples").toStdString();
    std::filesystem::remove_all(samples);
    UpdateSamplesShortcut(true);
    EXPECT_FALSE(QFile::exists(link));
    std::filesystem::create_directories(samples);
    UpdateSamplesShortcut(true);
    // Removed before the assertion below, so a failure there leaves no samples folder beside the
    // program.
    std::filesystem::remove_all(samples);
    ASSERT_TRUE(QFile::exists(link)) << link.toStdString();
    QFile file(link);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("Type=Link"));
    EXPECT_TRUE(text.contains("URL=file://"));
    EXPECT_TRUE(text.contains("Comment=KSV personalization profile samples"));
    file.close();
    // The validator is an optional tool; on a machine without it the text checks above have to do.
    if (QFile::exists("/usr/bin/desktop-file-validate")) {
        QProcess validate;
        validate.start("/usr/bin/desktop-file-validate", {link});
        ASSERT_TRUE(validate.waitForFinished(20000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }
    UpdateSamplesShortcut(false);
    EXPECT_FALSE(QFile::exists(link));
}

TEST(Capicom, NeverRegisteredHere)
{
    // COM is started for the query and closed after it, so the answer does not come from a thread
    // without COM.
    CoInitialize(nullptr);
    EXPECT_FALSE(IsCapicomAvailable());
    CoUninitialize();
}

} // namespace
