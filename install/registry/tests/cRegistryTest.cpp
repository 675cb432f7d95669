/*
 * Checks cRegistry against the registry itself: what it writes is read back with plain registry
 * calls, and what it reads was stored with them, so an error shared by its reader and writer
 * cannot cancel out. Selected() aims an object at a value under the common test key. The tests
 * share that key, and some need it untouched: Keys expects it to be absent at the start, and
 * Enumerations expects exactly its own entries. They therefore depend on a store that earlier
 * tests have not filled.
 */
#include "install/cRegistry.h"

#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

using install::cRegistry;
using install::RegistryError;
using install::RegValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kKey = "SOFTWARE\\Test\\Install";

cRegistry Selected(std::int32_t type, const std::string& name = "V")
{
    cRegistry reg;
    reg.SetClassKey(cRegistry::HKeyLocalMachine);
    reg.SetSectionKey(kKey);
    reg.SetValueKey(name);
    reg.SetValueType(type);
    return reg;
}

// rc starts at -1 so that a result that was not filled in does not pass for ERROR_SUCCESS.
struct Raw {
    LONG rc = -1;
    DWORD type = 0;
    Bytes data;
};

// rc comes from the open if that fails, otherwise from the size query. A missing key and a missing
// value can therefore both show as ERROR_FILE_NOT_FOUND.
Raw ReadRaw(const std::string& key, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE)
{
    Raw raw;
    HKEY h = nullptr;
    raw.rc = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h);
    if (raw.rc != ERROR_SUCCESS)
        return raw;
    DWORD size = 0;
    raw.rc = RegQueryValueExA(h, name.c_str(), nullptr, &raw.type, nullptr, &size);
    raw.data.resize(size);
    if (raw.rc == ERROR_SUCCESS && size)
        RegQueryValueExA(h, name.c_str(), nullptr, &raw.type, raw.data.data(), &size);
    RegCloseKey(h);
    return raw;
}

// Returns void because the ASSERT macros need it. A failed one leaves this helper, not the test
// that called it.
void WriteRaw(const std::string& name, DWORD type, const Bytes& data)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(h);
}

// Appends the terminator that belongs to stored text: "50%" becomes the four bytes 35 30 25 00.
Bytes Str(const std::string& s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

} // namespace

// valueType is what the object is told and storedType what the registry must hold. They differ on
// purpose in some cases, such as 1 stored as REG_EXPAND_SZ.
struct WriteCase {
    const char* label;
    std::int32_t valueType;
    RegValue value;
    LONG rc;
    DWORD storedType;
    Bytes stored;
};

TEST(cRegistry, WritesByValueTypeAndKind)
{
    // Numbers are expected in little-endian order: -5 is 0xFFFFFFFB and is stored as FB FF FF FF.
    // The cases overwrite one value in turn, so each also checks that the previous type and data
    // are replaced.
    const WriteCase cases[] = {
        {"short as dword", 4, std::int16_t{1}, ERROR_SUCCESS, REG_DWORD, {1, 0, 0, 0}},
        {"long as dword", 4, std::int32_t{-5}, ERROR_SUCCESS, REG_DWORD, {0xFB, 0xFF, 0xFF, 0xFF}},
        {"big endian stays unswapped", 5, std::int32_t{0x01020304}, ERROR_SUCCESS, REG_DWORD, {4, 3, 2, 1}},
        {"reference expands", 1, std::string("%SystemRoot%\\x.dll"), ERROR_SUCCESS, REG_EXPAND_SZ,
         Str("%SystemRoot%\\x.dll")},
        {"single percent", 1, std::string("50%"), ERROR_SUCCESS, REG_SZ, Str("50%")},
        {"adjacent percents", 2, std::string("a%%b"), ERROR_SUCCESS, REG_SZ, Str("a%%b")},
        {"utf-8 text", 1, std::string("gr\xC3\xBC\xC3\x9F"), ERROR_SUCCESS, REG_SZ, Str("gr\xC3\xBC\xC3\x9F")},
        {"bytes", 3, Bytes{0xE8, 0xE2, 0xB7, 0x19}, ERROR_SUCCESS, REG_BINARY, {0xE8, 0xE2, 0xB7, 0x19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cRegistry reg = Selected(c.valueType);
        reg.SetValue(c.value);
        Raw raw = ReadRaw(kKey, "V");
        EXPECT_EQ(raw.rc, c.rc);
        EXPECT_EQ(raw.type, c.storedType);
        EXPECT_EQ(raw.data, c.stored);
    }
}

// Covers three outcomes of a value that does not fit its type: no write and no error, an error
// with an empty description, and an error with the full message.
TEST(cRegistry, WriteFailuresAndSilentSkips)
{
    // Text is not converted to a number, not even "12". The call returns quietly and no value
    // appears.
    cRegistry text4 = Selected(4, "T");
    text4.SetValue(std::string("12"));
    EXPECT_EQ(ReadRaw(kKey, "T").rc, static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    cRegistry bin = Selected(3, "B");
    try {
        bin.SetValue(std::string("not bytes"));
        // FAIL() returns from the test instead of throwing, so the handler below does not swallow
        // it.
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.Number(), 26001);
        EXPECT_EQ(e.Description(), "");
        EXPECT_EQ(e.Source(), std::string(program_invocation_short_name) + ".cRegistry");
    }

    // Type 6 has no case of its own in SetValue(), which turns it into an error. The message shows
    // the class key in decimal and the bytes as hex.
    cRegistry bad = Selected(6, "X");
    try {
        bad.SetValue(Bytes{0xAB, 0x01});
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.Number(), cRegistry::kErrSetValue);
        EXPECT_EQ(e.Description(), "Failed to set registry value Key: '2147483650',Section: 'SOFTWARE\\Test\\Install',"
                                   "Key: 'X' to value: 'AB01'");
    }
    // The key exists by now, since SetValue() creates it before looking at the type; the value is
    // what is missing.
    EXPECT_EQ(ReadRaw(kKey, "X").rc, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST(cRegistry, ReadsByStoredType)
{
    // Has to be set before the read of "exp", because references are expanded when the value is
    // read, not when it is stored.
    setenv("T62_FOLDER", "/opt/x", 1);
    WriteRaw("sz", REG_SZ, Str("plain"));
    WriteRaw("empty", REG_SZ, {});
    WriteRaw("exp", REG_EXPAND_SZ, Str("%T62_FOLDER%/lib"));
    WriteRaw("multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0});
    WriteRaw("dw", REG_DWORD, {0x1E, 0, 0, 0});
    WriteRaw("be", REG_DWORD_BIG_ENDIAN, {1, 2, 3, 4});
    WriteRaw("bin", REG_BINARY, {9, 8});
    WriteRaw("bin0", REG_BINARY, {});

    // The text for "multi" is built with an explicit length of 4, as a plain literal would end at
    // its first zero. "bin0" expects one zero byte although nothing was stored.
    struct ReadCase {
        const char* name;
        RegValue expected;
        std::int32_t type;
    } cases[] = {
        {"sz", std::string("plain"), 1},
        {"empty", std::string(), 1},
        {"exp", std::string("/opt/x/lib"), 2},
        {"multi", std::string("a\0b\0", 4), 7},
        {"dw", std::int32_t{30}, 4},
        {"be", std::int32_t{0x01020304}, 5},
        {"bin", Bytes{9, 8}, 3},
        {"bin0", Bytes{0}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from type 0, so the type checked below can only come from the read.
        cRegistry reg = Selected(0, c.name);
        EXPECT_EQ(reg.Value(), c.expected);
        EXPECT_EQ(reg.ValueType(), c.type);
    }

    // A missing value returns the default as it was given, here text although the type is 4, and
    // leaves the type alone. A missing section behaves the same.
    cRegistry missing = Selected(4, "none");
    missing.SetDefault(std::string("fallback"));
    EXPECT_EQ(missing.Value(), RegValue(std::string("fallback")));
    EXPECT_EQ(missing.ValueType(), 4);
    missing.SetSectionKey("SOFTWARE\\Nowhere");
    EXPECT_EQ(missing.Value(), RegValue(std::string("fallback")));
}

TEST(cRegistry, Keys)
{
    cRegistry reg = Selected(1);
    EXPECT_FALSE(reg.KeyExists());
    EXPECT_FALSE(reg.KeyExists()); // the test created nothing
    EXPECT_FALSE(reg.DeleteValue());
    reg.SetValue(std::string("x")); // creates the key
    EXPECT_TRUE(reg.KeyExists());
    EXPECT_TRUE(reg.CreateKey());
    EXPECT_EQ(reg.Value(), RegValue(std::string("x")));
    EXPECT_TRUE(reg.DeleteValue());
    EXPECT_FALSE(reg.DeleteValue());

    // The child makes the first DeleteKey() on the parent fail. Once it is gone, the same call
    // succeeds, so the order of the two deletions at the end matters.
    cRegistry sub = Selected(1);
    sub.SetSectionKey(std::string(kKey) + "\\Child");
    sub.CreateKey();
    try {
        reg.DeleteKey();
        FAIL() << "deleted a key with subkeys";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.Number(), 26001);
        EXPECT_EQ(e.Description(), "Failed to delete registry Key: '2147483650',Section: 'SOFTWARE\\Test\\Install");
    }
    EXPECT_TRUE(sub.DeleteKey());
    EXPECT_TRUE(reg.DeleteKey());
    EXPECT_FALSE(reg.KeyExists());
}

TEST(cRegistry, Enumerations)
{
    cRegistry reg = Selected(1, "one");
    reg.SetValue(std::string("1"));
    reg.SetValueKey("two");
    reg.SetValue(std::string("2"));
    for (const char* child : {"A", "B"}) {
        cRegistry sub = Selected(1);
        sub.SetSectionKey(std::string(kKey) + "\\" + child);
        sub.CreateKey();
    }
    // Filled beforehand to show that both outputs are reset and not added to.
    std::vector<std::string> names{"stale"};
    std::int32_t count = 7;
    EXPECT_TRUE(reg.EnumerateValues(names, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(reg.EnumerateSections(names, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));

    // The two listings treat a missing section differently: values give an empty list and true,
    // sections throw.
    reg.SetSectionKey("SOFTWARE\\Nowhere");
    EXPECT_TRUE(reg.EnumerateValues(names, count));
    EXPECT_EQ(count, 0);
    EXPECT_THROW(reg.EnumerateSections(names, count), RegistryError);
}

// Follows an association from refusal to success: a bad list, a class not yet defined, the full
// registration, then one more verb on the class that now exists.
TEST(cRegistry, FileAssociations)
{
    cRegistry reg;
    reg.SetSectionKey("kept");
    // Two items are no multiple of three. The count is checked before the class, which is why this
    // error comes first although the class is missing as well.
    reg.CreateAdditionalEXEAssociations("vrlDoc", {"a", "b"});
    EXPECT_EQ(reg.LastErrorNumber(), cRegistry::kErrItemCount);
    reg.CreateAdditionalEXEAssociations("vrlDoc", {"edit", "&Edit", "x"});
    EXPECT_EQ(reg.LastErrorNumber(), cRegistry::kErrNoClass);
    EXPECT_EQ(reg.LastErrorDescription(), "Error - attempt to create additional associations before class defined.");

    // The blanks around the path have to go and quotes have to come. The empty captions select the
    // default ones, and the index 2 is appended to the icon path.
    reg.CreateEXEAssociation("  /opt/v/bin/tool ", "vrlDoc", "Videvov document", "vdoc", "", true, "", true, "",
                             true, "", 2);
    // The last write of each pair goes to the machine root, and the object stays there.
    EXPECT_EQ(reg.ClassKey(), cRegistry::HKeyLocalMachine);
    const std::string exe = "\"/opt/v/bin/tool\"";
    const std::pair<std::string, std::string> expected[] = {
        {".vdoc", "vrlDoc"},
        {"vrlDoc", "Videvov document"},
        {"vrlDoc\\shell\\open", "&Open"},
        {"vrlDoc\\shell\\open\\command", exe + " \"%1\""},
        {"vrlDoc\\shell\\print", "&Print"},
        {"vrlDoc\\shell\\print\\command", exe + " /p \"%1\""},
        {"vrlDoc\\shell\\add", "&Install vdoc"},
        {"vrlDoc\\shell\\add\\command", exe + " /a \"%1\""},
        {"vrlDoc\\shell\\new", "&New"},
        {"vrlDoc\\shell\\new\\command", exe + " /n \"%1\""},
        {"vrlDoc\\DefaultIcon", exe + ",2"},
    };
    // Each entry must be present in both places that pSetClassValue() writes to, as the default
    // value of its key.
    for (const auto& [key, text] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ReadRaw(key, "", HKEY_CLASSES_ROOT).data, Str(text));
        EXPECT_EQ(ReadRaw("SOFTWARE\\Classes\\" + key, "").data, Str(text));
    }

    // The refusals above left an error number behind, so the 0 below shows that a new call clears
    // it. The command is stored as given, without added quotes.
    reg.CreateAdditionalEXEAssociations("vrlDoc", {"edit", "&Edit", "ed \"%1\""});
    EXPECT_EQ(reg.LastErrorNumber(), 0);
    EXPECT_EQ(ReadRaw("vrlDoc\\shell\\edit", "", HKEY_CLASSES_ROOT).data, Str("&Edit"));
    EXPECT_EQ(ReadRaw("vrlDoc\\shell\\edit\\command", "", HKEY_CLASSES_ROOT).data, Str("ed \"%1\""));
}

TEST(cRegistry, SwapEndian)
{
    // The second number has its top bit set. Sign bits shifted in from the left would spoil the
    // result 0xFF000080.
    EXPECT_EQ(cRegistry::SwapEndian(0x11223344), 0x44332211);
    EXPECT_EQ(cRegistry::SwapEndian(static_cast<std::int32_t>(0x800000FFu)), static_cast<std::int32_t>(0xFF000080u));
}
