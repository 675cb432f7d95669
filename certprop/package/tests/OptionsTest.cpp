/*
 * Checks how registry values turn into the options record that GetCertPropOptions hands out. The
 * tests write values under the CertProp, Notify and Extensions keys, drop any record already read,
 * read again and compare fields. The registry and the record are shared by the whole process, so a
 * release has to come between a registry change and the read that should see it. One test covers
 * the values field by field, one the lifetime of the record, and one the loading of an extension
 * library with its hooks.
 */
#include "certprop/Options.h"

#include "Registry.h"

#include "win/module.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace certprop::testing;

// TearDown gives up the record, so a test's first GetCertPropOptions reads the registry afresh. It
// does not clear the registry, so a test that depends on missing values must delete the keys
// itself.
class OptionsTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseCertPropOptions(); }

    // Releases first, since otherwise the old record would come back unchanged. The reference
    // points into the current record and must not be used after the next Read or release.
    static const CCertPropOptions& Read()
    {
        ReleaseCertPropOptions();
        return *GetCertPropOptions();
    }
};

TEST_F(OptionsTest, RegistryFixturesGiveTheRecordFieldByField)
{
    // Set before any case runs, as the cases with %TEMP% expect this folder in the expanded path.
    setenv("TEMP", "/var/tmp/cp", 1);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void(const CCertPropOptions&)> check;
    };
    const auto key = std::u16string(kCertPropKey);
    // Similar values differ on purpose. Of Flags 0xFFFFFFFF only the top four bits and 0x40 come
    // back, giving 0xF0000040. PurgeAtInsertion keeps its number 5. An empty LogFile stays an
    // empty string, while an empty AuditFileName counts as absent. Values of the wrong type or
    // size leave the default in place.
    const Case cases[] = {
        {"no CertProp key", [] {},
         [](const CCertPropOptions& o) {
             // With no key at all, this field and Flags are the ones checked here that do not
             // start at zero or absent.
             EXPECT_EQ(o.IgnoreRemovals, 1);
             EXPECT_EQ(o.Flags, 0x40u);
             EXPECT_EQ(o.Debug, 0);
             // Absent because Debug is 0. With Debug 1 and no LogFile value the record gets the
             // name CertProp.log.
             EXPECT_FALSE(o.LogFile);
             EXPECT_FALSE(o.AuditFileName);
             EXPECT_FALSE(o.DefaultCSP);
             EXPECT_FALSE(o.SmartCardCSPs);
             EXPECT_EQ(o.Extension, nullptr);
             // The Notify key alone does not switch this on: the last cases show that it takes an
             // Enabled value of 1.
             EXPECT_EQ(o.Notify, 0);
         }},
        {"IgnoreRemovals missing", [&] { SetDword(key, u"Debug", 0); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.IgnoreRemovals, 1); }},
        {"IgnoreRemovals 0", [&] { SetDword(key, u"IgnoreRemovals", 0); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.IgnoreRemovals, 0); }},
        {"Flags all bits", [&] { SetDword(key, u"Flags", 0xFFFFFFFF); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.Flags, 0xF0000040u); }},
        {"Flags not four bytes long is not read", [&] { SetText(key, u"Flags", u"10"); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.Flags, 0x40u); }},
        {"PurgeAtInsertion", [&] { SetDword(key, u"PurgeAtInsertion", 5); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.PurgeAtInsertion, 5u); }},
        {"an unreadable DefaultCSP", [&] { SetDword(key, u"DefaultCSP", 7); },
         [](const CCertPropOptions& o) { EXPECT_FALSE(o.DefaultCSP); }},
        {"DefaultCSP", [&] { SetText(key, u"DefaultCSP", u"Vorlent Cryptographic Service Provider"); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.DefaultCSP, u"Vorlent Cryptographic Service Provider"); }},
        {"LogFile missing", [&] { SetDword(key, u"Debug", 1); },
         [](const CCertPropOptions& o) {
             EXPECT_EQ(o.Debug, 1);
             EXPECT_EQ(o.LogFile, u"CertProp.log");
         }},
        {"LogFile empty", [&] { SetText(key, u"LogFile", u""); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.LogFile, u""); }},
        {"LogFile with an environment reference", [&] { SetText(key, u"LogFile", u"%TEMP%\\cp.log", REG_EXPAND_SZ); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.LogFile, u"/var/tmp/cp\\cp.log"); }},
        {"AuditFileName with an environment reference",
         [&] { SetText(key, u"AuditFileName", u"%TEMP%/audit.log"); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.AuditFileName, u"/var/tmp/cp/audit.log"); }},
        {"AuditFileName empty", [&] { SetText(key, u"AuditFileName", u""); },
         [](const CCertPropOptions& o) { EXPECT_FALSE(o.AuditFileName); }},
        {"SmartCardCSPs",
         [&] { SetText(key, u"SmartCardCSPs", std::u16string(u"Vorlent CSP\0Other CSP\0\0", 23), REG_MULTI_SZ); },
         [](const CCertPropOptions& o) {
             // A failed ASSERT leaves only this lambda, so the dereference below is skipped and
             // the loop still runs the other cases.
             ASSERT_TRUE(o.SmartCardCSPs);
             // The length is given because a plain literal would end at its first null: 11
             // characters, a null, 9 characters and two nulls make 23.
             EXPECT_EQ(*o.SmartCardCSPs, std::u16string(u"Vorlent CSP\0Other CSP\0\0", 23));
             EXPECT_EQ(o.SmartCardCSPsLength, 23u);
         }},
        {"SmartCardCSPs without its terminators",
         [&] { SetText(key, u"SmartCardCSPs", u"Vorlent CSP", REG_MULTI_SZ); },
         [](const CCertPropOptions& o) {
             ASSERT_TRUE(o.SmartCardCSPs);
             // The two missing terminators are added on reading: 11 characters plus 2 nulls make
             // 13.
             EXPECT_EQ(*o.SmartCardCSPs, std::u16string(u"Vorlent CSP\0\0", 13));
         }},
        {"Notify key with Enabled 0", [] { SetDword(kNotifyKey, u"Enabled", 0); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.Notify, 0); }},
        {"Notify key with Enabled 1", [] { SetDword(kNotifyKey, u"Enabled", 1); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.Notify, 1); }},
        {"Notify key without Enabled", [] { SetDword(kNotifyKey, u"Other", 1); },
         [](const CCertPropOptions& o) { EXPECT_EQ(o.Notify, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys go before each case, so no case sees values from an earlier one and their
        // order does not matter. The result is ignored, as a key may not exist yet.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCertPropKey);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNotifyKey);
        c.setUp();
        c.check(Read());
    }
    // Each flag in turn, the others staying off.
    struct Flag {
        LPCWSTR name;
        // A pointer to member lets one table both name the registry value and reach the field it
        // should fill.
        BYTE CCertPropOptions::*field;
    };
    // A flag belongs here only if it is 0 when its value is missing. IgnoreRemovals defaults to 1
    // and would fail the check on the other flags.
    const Flag flags[] = {
        {u"Debug", &CCertPropOptions::Debug},
        {u"IgnoreInsertions", &CCertPropOptions::IgnoreInsertions},
        {u"PurgeAtLogon", &CCertPropOptions::PurgeAtLogon},
        {u"PurgeAtLogoff", &CCertPropOptions::PurgeAtLogoff},
        {u"ReplaceExistingCerts", &CCertPropOptions::ReplaceExistingCerts},
        {u"AuditInsertions", &CCertPropOptions::AuditInsertions},
        {u"AuditRemovals", &CCertPropOptions::AuditRemovals},
        {u"AuditEventLogEnabled", &CCertPropOptions::AuditEventLogEnabled},
        {u"AuditInsertATR", &CCertPropOptions::AuditInsertATR},
        {u"AuditInsertCardLabel", &CCertPropOptions::AuditInsertCardLabel},
        {u"AuditInsertCardType", &CCertPropOptions::AuditInsertCardType},
        {u"AuditInsertCardSerialNumber", &CCertPropOptions::AuditInsertCardSerialNumber},
    };
    for (const auto& flag : flags) {
        SCOPED_TRACE(win::ToNarrow(flag.name));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCertPropKey);
        // The value 3 shows that a nonzero number is stored as exactly 1, not copied.
        SetDword(key, flag.name, 3);
        const auto& options = Read();
        // Checking the whole table each time also catches a value that lands in the wrong field.
        for (const auto& other : flags)
            EXPECT_EQ(options.*other.field, other.field == flag.field ? 1 : 0) << win::ToNarrow(other.name);
    }
}

TEST_F(OptionsTest, TheRecordIsReadOnceUntilReleased)
{
    SetDword(kCertPropKey, u"Debug", 1);
    CCertPropOptions* first = GetCertPropOptions();
    SetDword(kCertPropKey, u"Debug", 0);
    // The registry now says 0, but the same record with Debug 1 must come back until it is
    // released.
    EXPECT_EQ(GetCertPropOptions(), first);
    EXPECT_EQ(GetCertPropOptions()->Debug, 1);
    ReleaseCertPropOptions();
    // Only the value is compared, since a new record may lie at the address of the old one.
    EXPECT_EQ(GetCertPropOptions()->Debug, 0);
}

TEST_F(OptionsTest, AnExtensionThatExportsOneHookFillsThatPointerAlone)
{
    std::filesystem::create_directories(win::LibraryDir());
    // The link gives the built library a plain file name in the library folder, where DllName is
    // looked up. create_symlink throws if the name is already taken.
    std::filesystem::create_symlink(EXTENSION_LIBRARY, win::LibraryFile("cpext.dll"));
    const std::u16string extensions = std::u16string(kCertPropKey) + u"\\Extensions";
    SetText(extensions, u"DllName", u"cpext.dll");
    const auto& options = Read();
    ASSERT_NE(options.Extension, nullptr);
    EXPECT_NE(options.OnCardRemoval, nullptr);
    // Calling the hook shows that the pointer leads to working code in the library, not just that
    // it is set.
    EXPECT_EQ(options.OnCardRemoval(nullptr), 1);
    for (auto hook : {options.CreateFriendlyName, options.OnCardInsertion, options.OnPostExport, options.OnPostRemove,
                      options.OnPreExport, options.OnPreRemove})
        EXPECT_EQ(hook, nullptr);

    // A name with a path loads nothing, not even the library the path names.
    for (const std::u16string& name : {win::ToWide(EXTENSION_LIBRARY), win::ToWide(win::LibraryFile("cpext.dll").string()),
                                      std::u16string(u"..\\lib\\cpext.dll"), std::u16string(u"missing.dll")}) {
        SCOPED_TRACE(win::ToNarrow(name));
        // Tried are two full paths to a library that exists, a relative path and a plain name with
        // no file.
        SetText(extensions, u"DllName", name);
        // This releases the record behind options, so from here on only refused may be used.
        const auto& refused = Read();
        EXPECT_EQ(refused.Extension, nullptr);
        EXPECT_EQ(refused.OnCardRemoval, nullptr);
    }
}

} // namespace
