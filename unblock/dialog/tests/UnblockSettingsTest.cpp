// The unblock settings against registry fixtures.
#include "unblock/UnblockSettings.h"

#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace unblock {
namespace {

// Opens the key, or creates it when it is missing; the caller has to close it.
HKEY Key()
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUnblockSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    return key;
}

// Stores exactly the bytes of the string, so a text fixture must count its own terminator: "A" is
// passed with length 2.
void Set(const char* name, DWORD type, const std::string& data)
{
    HKEY key = Key();
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(const char* name, DWORD value)
{
    // A REG_DWORD is stored as the value's four bytes as they lie in memory.
    Set(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

// Needs a registry in which nothing has created the key yet. CardModule and LogFile are then
// empty, unlike the case of an existing but empty key below.
TEST(UnblockSettingsTest, WithoutTheKeyEveryFieldIsZero)
{
    const CUnblockSettings s = ReadUnblockSettings();
    EXPECT_FALSE(s.Debug);
    EXPECT_EQ(s.CodeType, 0u);
    EXPECT_EQ(s.MRU, 0u);
    EXPECT_EQ(s.CardModule, "");
    EXPECT_EQ(s.LogFile, "");
    EXPECT_FALSE(s.HelpDeskInformation);
    EXPECT_EQ(s.MatchPinPolicy, 0u);
}

TEST(UnblockSettingsTest, RegistryFixturesGiveTheRecordFieldByField)
{
    // Set before the cases run, because the LogFile case expands this variable while the settings
    // are read.
    setenv("UNBLOCK_LOGS", "/var/log/unblock", 1);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void(const CUnblockSettings&)> check;
    };
    const Case cases[] = {
        {"an empty key: the defaults", [] { RegCloseKey(Key()); },
         [](const CUnblockSettings& s) {
             // The key exists here, so the two names get their defaults, while the help-desk list
             // stays absent and not merely empty.
             EXPECT_FALSE(s.Debug);
             EXPECT_EQ(s.CodeType, 0u);
             EXPECT_EQ(s.CardModule, "vrlCmPC.dll");
             EXPECT_EQ(s.LogFile, "SCUnblk.log");
             EXPECT_FALSE(s.HelpDeskInformation);
         }},
        {"Debug", [] { SetDword("Debug", 7); }, [](const CUnblockSettings& s) { EXPECT_TRUE(s.Debug); }},
        {"CodeType, MRU, MatchPinPolicy",
         [] {
             SetDword("CodeType", 1);
             SetDword("MRU", 2);
             SetDword("MatchPinPolicy", 1);
         },
         [](const CUnblockSettings& s) {
             EXPECT_EQ(s.CodeType, 1u);
             EXPECT_EQ(s.MRU, 2u);
             EXPECT_EQ(s.MatchPinPolicy, 1u);
         }},
        {"a DWORD written as text is not read", [] { Set("CodeType", REG_SZ, std::string("1", 2)); },
         [](const CUnblockSettings& s) { EXPECT_EQ(s.CodeType, 0u); }},
        {"CardModule", [] { Set("CardModule", REG_SZ, std::string("/opt/cm/vrlCmPC.dll", 20)); },
         [](const CUnblockSettings& s) { EXPECT_EQ(s.CardModule, "/opt/cm/vrlCmPC.dll"); }},
        {"LogFile expanded", [] { Set("LogFile", REG_EXPAND_SZ, std::string("%UNBLOCK_LOGS%/u.log", 21)); },
         [](const CUnblockSettings& s) { EXPECT_EQ(s.LogFile, "/var/log/unblock/u.log"); }},
        {"HelpDeskInformation",
         [] { Set("HelpDeskInformation", REG_MULTI_SZ, std::string("A\0001\0B\0002\0\0", 10)); },
         [](const CUnblockSettings& s) {
             ASSERT_TRUE(s.HelpDeskInformation);
             // In the fixture \0001 is a NUL and then the character 1, since an octal escape takes
             // at most three digits. The empty string at the end stops the list after four
             // entries.
             EXPECT_EQ(*s.HelpDeskInformation, (std::vector<std::string>{"A", "1", "B", "2"}));
         }},
        {"HelpDeskInformation of another type", [] { Set("HelpDeskInformation", REG_SZ, std::string("A", 2)); },
         [](const CUnblockSettings& s) { EXPECT_FALSE(s.HelpDeskInformation); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before wrote, so each case sees only its own values. On a registry
        // without the key the call fails, which does not matter here.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUnblockSettingsKey);
        c.setUp();
        c.check(ReadUnblockSettings());
    }
}

TEST(UnblockSettingsTest, TheProcessRecordIsReadOnce)
{
    // Must come before the first GetUnblockSettings of the process, since that call fixes the
    // record.
    SetDword("CodeType", 1);
    const CUnblockSettings& first = GetUnblockSettings();
    SetDword("CodeType", 0);
    // The same address shows that no second record was made, and the old CodeType below that the
    // first was not refreshed.
    EXPECT_EQ(&GetUnblockSettings(), &first);
    EXPECT_EQ(first.CodeType, 1u);
}

} // namespace
} // namespace unblock
