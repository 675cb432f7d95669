/*
 * Tests cRegistry, a registry wrapper that keeps its class key, section, value name, value type
 * and default as state between calls. Tests set that state, call one operation, and compare the
 * result with the raw registry functions or with the text files that hold the store. Raw and
 * Stored go round the wrapper, so reading and writing are checked independently of each other.
 * Several tests compare a whole file or expect a key to be absent, so they need an empty store at
 * the start.
 */
#include "vrlZeph/cRegistry.h"

#include "ax/Error.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/folders.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vrlZeph::cRegistry;

// Relative to the class key; the fixture pairs it with the current user's key.
constexpr const char* kPath = "Software\\Vorlent\\Test";

// What a call threw; number 0 means that it returned normally.
struct Failure {
    long number = 0;
    std::string source, description;
};

// Catches only ax::RuntimeError; another exception goes through and fails the test.
Failure FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ax::RuntimeError& error) {
        return {error.Number(), error.Source(), error.Description()};
    }
    return {};
}

// Reads a store file below the current test root. A file that does not exist gives an empty
// string, not an error.
std::string StoreText(const std::string& relative)
{
    std::ifstream in(videvov::testing::CurrentRoot() / "registry" / relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg.SetClassKey(vrlZeph::HKeyCurrentUser);
        reg.SetSectionKey(kPath);
    }
    // A value stored as raw bytes under the test key.
    void Raw(const char* name, DWORD type, const std::string& data)
    {
        HKEY key = nullptr;
        // Opens the key, or creates it with its parents when it is absent.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        // The data goes in exactly as given, with no terminator added, so a case can store a
        // string without one.
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  0);
        RegCloseKey(key);
    }
    QVariant Read(const char* name)
    {
        reg.SetValueKey(name);
        return reg.Value();
    }
    // The type and bytes a value was stored with.
    std::pair<DWORD, std::string> Stored(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kPath, 0, KEY_QUERY_VALUE, &key) != 0)
            return {};
        // A value longer than 64 bytes makes the query fail and comes back like a missing one:
        // type 0 and no data.
        char data[64];
        DWORD type = 0, size = sizeof data;
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        // The query has replaced size with the stored length, so embedded and trailing zero bytes
        // are kept in the string.
        return rc == 0 ? std::pair{type, std::string(data, size)} : std::pair<DWORD, std::string>{};
    }

    cRegistry reg;
};

TEST_F(RegistryTest, ReadsByType)
{
    // Without a default, a missing value and a missing section both read as an invalid QVariant
    // and raise nothing.
    EXPECT_FALSE(Read("missing").isValid());
    reg.SetSectionKey("Software\\Nowhere");
    EXPECT_FALSE(Read("missing").isValid());
    EXPECT_EQ(reg.ValueType(), 0);
    reg.SetDefault(5);
    EXPECT_EQ(Read("missing"), QVariant(5));
    reg.SetSectionKey(kPath);
    // Takes the default away again, so that a failed read below cannot pass for a value.
    reg.SetDefault({});

    char systemDir[260];
    ASSERT_GT(GetSystemDirectoryA(systemDir, sizeof systemDir), 0u);
    // Gives the variable a known value for the expand case. It applies to the whole process, so
    // the end of the test removes it.
    setenv("SystemRoot", systemDir, 1);
    Raw("sz", REG_SZ, std::string("abc", 4));
    Raw("empty", REG_SZ, "");
    Raw("multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    Raw("expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15));
    Raw("dword", REG_DWORD, "\xFF\xFF\xFF\xFF");
    Raw("big", REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x01\x2C", 4));
    Raw("binary", REG_BINARY, "");
    Raw("none", REG_NONE, "xyz");
    // Strings lose one terminator: the five bytes of multi come back as four characters. Dwords
    // are signed, so four FF bytes give -1, and the big-endian bytes 00 00 01 2C give 0x12C, or
    // 300. Binary data without bytes comes back as a single zero byte, and an unknown kind such as
    // REG_NONE as its plain bytes.
    struct Case {
        const char* name;
        QVariant expected;
        std::int32_t type;
    } cases[] = {
        {"sz", QString("abc"), REG_SZ},
        {"empty", QString(), REG_SZ},
        {"multi", QString::fromUtf8("a\0b\0", 4), REG_MULTI_SZ},
        {"expand", QString(systemDir) + "\\x", REG_EXPAND_SZ},
        {"dword", -1, REG_DWORD},
        {"big", 300, REG_DWORD_BIG_ENDIAN},
        {"binary", QByteArray(1, 0), REG_BINARY},
        {"none", QByteArray("xyz"), REG_NONE},
    };
    for (const Case& c : cases) {
        QVariant value = Read(c.name);
        EXPECT_EQ(value, c.expected) << c.name;
        // QVariant can find numbers of different types equal, so the type is compared as well.
        EXPECT_EQ(value.metaType(), c.expected.metaType()) << c.name;
        EXPECT_EQ(reg.ValueType(), c.type) << c.name;
    }
    unsetenv("SystemRoot");
}

TEST_F(RegistryTest, WritesByValueType)
{
    // For strings the text decides the stored type, not valueType: %TEMP% names a variable and
    // makes it REG_EXPAND_SZ, while 100% and %% stay REG_SZ even when expansion was asked for.
    // Numbers for either dword type are stored little-endian as REG_DWORD, so -2 becomes FE FF FF
    // FF. Text given for a dword type stores nothing and raises nothing.
    struct Case {
        const char* name;
        std::int32_t valueType;
        QVariant value;
        DWORD storedType; // 0: nothing stored
        std::string stored;
    } cases[] = {
        {"temp", vrlZeph::RegSz, QString("%TEMP%\\x"), REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
        {"percent", vrlZeph::RegSz, QString("100%"), REG_SZ, std::string("100%\0", 5)},
        {"percents", vrlZeph::RegExpandSz, QString("%%"), REG_SZ, std::string("%%\0", 3)},
        {"number", vrlZeph::RegSz, 42, REG_SZ, std::string("42\0", 3)},
        {"nothing", vrlZeph::RegSz, QVariant(), REG_SZ, std::string("\0", 1)},
        {"short", vrlZeph::RegDword, QVariant::fromValue<short>(1), REG_DWORD, std::string("\x01\0\0\0", 4)},
        {"long", vrlZeph::RegDwordBigEndian, -2, REG_DWORD, "\xFE\xFF\xFF\xFF"},
        {"text", vrlZeph::RegDword, QString("1"), 0, ""},
        {"bytes", vrlZeph::RegBinary, QByteArray("\x01\x02", 2), REG_BINARY, "\x01\x02"},
    };
    for (const Case& c : cases) {
        reg.SetValueType(c.valueType);
        reg.SetValueKey(c.name);
        reg.SetValue(c.value);
        // The property keeps the type that was asked for, even where another was stored, as with
        // temp.
        EXPECT_EQ(reg.ValueType(), c.valueType) << c.name;
        auto [type, data] = Stored(c.name);
        EXPECT_EQ(type, c.storedType) << c.name;
        EXPECT_EQ(data, c.stored) << c.name;
    }
    // Each user has a store file named by user id. Parent keys get sections of their own, values
    // stay in the order written, and a percent sign is escaped as %25. The value called text is
    // absent because it was never stored.
    EXPECT_EQ(StoreText("users/" + std::to_string(getuid()) + "/user.reg"),
              "# Videvov registry store, format 1\n"
              "\n"
              "[Software]\n"
              "\n"
              "[Software\\Vorlent]\n"
              "\n"
              "[Software\\Vorlent\\Test]\n"
              "temp=expand_sz:%25TEMP%25\\x\n"
              "percent=sz:100%25\n"
              "percents=sz:%25%25\n"
              "number=sz:42\n"
              "nothing=sz:\n"
              "short=dword:00000001\n"
              "long=dword:fffffffe\n"
              "bytes=binary:0102\n");

    reg.SetValueType(vrlZeph::RegBinary);
    reg.SetValueKey("bad");
    // A wrong value for the binary type is an error with a message of its own, unlike text for a
    // dword, which is passed over in silence.
    Failure f = FailureOf([&] { reg.SetValue(QString("0102")); });
    EXPECT_EQ(f.number, cRegistry::kErrRegistry);
    EXPECT_EQ(f.description, "A byte array is expected for REG_BINARY");
    // Types that cannot be written fail with a different number. The message prints the class key
    // as a signed 32-bit number: 0x80000001 for the current user is -2147483647.
    for (std::int32_t type : {0, static_cast<std::int32_t>(vrlZeph::RegMultiSz)}) {
        reg.SetValueType(type);
        f = FailureOf([&] { reg.SetValue(QString("x")); });
        EXPECT_EQ(f.number, cRegistry::kErrSetValue) << type;
        EXPECT_EQ(f.source, "vrlZeph.cRegistry");
        EXPECT_EQ(f.description, "Failed to set registry value Key: '-2147483647',Section: "
                                 "'Software\\Vorlent\\Test',Key: 'bad' to value: 'x'");
    }
    // None of the three refused writes left a value behind.
    EXPECT_EQ(Stored("bad").first, 0u);
}

TEST_F(RegistryTest, KeysAndLists)
{
    // Starts with stale contents to prove that both outputs are overwritten. Listing a key that
    // does not exist succeeds and gives an empty list.
    QStringList names{"stale"};
    std::int32_t count = 9;
    EXPECT_TRUE(reg.EnumerateValues(names, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(reg.EnumerateSections(names, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(reg.KeyExists());

    reg.SetSectionKey(QString(kPath) + "\\Deep\\Er");
    EXPECT_TRUE(reg.CreateKey());
    // Creating a key that already exists succeeds too.
    EXPECT_TRUE(reg.CreateKey());
    EXPECT_TRUE(reg.KeyExists());
    reg.SetSectionKey(kPath);
    reg.SetValueType(vrlZeph::RegDword);
    for (const char* name : {"b", "a"}) {
        reg.SetValueKey(name);
        reg.SetValue(1);
    }
    EXPECT_TRUE(reg.EnumerateValues(names, count));
    // Values are listed in the order they were written, not by name.
    EXPECT_EQ(names, (QStringList{"b", "a"}));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(reg.EnumerateSections(names, count));
    // Only direct children are listed: Deep appears, while Er below it does not.
    EXPECT_EQ(names, QStringList{"Deep"});

    // The value name is still "a" from the loop above, so the first call removes it and the second
    // finds nothing to delete.
    EXPECT_TRUE(reg.DeleteValue());
    Failure f = FailureOf([&] { reg.DeleteValue(); });
    EXPECT_EQ(f.number, cRegistry::kErrRegistry);
    EXPECT_EQ(f.description, "Failed to delete registry Key: '-2147483647',Section: 'Software\\Vorlent\\Test',Key: 'a");
    reg.SetSectionKey("Software\\Nowhere");
    // A missing section fails earlier, when the key is opened, and so gives another message than a
    // missing value does.
    f = FailureOf([&] { reg.DeleteValue(); });
    EXPECT_EQ(f.description, "Failed to open key '-2147483647',Section: 'Software\\Nowhere' for delete access");
    f = FailureOf([&] { reg.DeleteKey(); });
    EXPECT_EQ(f.description, "Failed to delete registry Key: '-2147483647',Section: 'Software\\Nowhere");
    reg.SetSectionKey(QString(kPath) + "\\Deep\\Er");
    EXPECT_TRUE(reg.DeleteKey());
    EXPECT_FALSE(reg.KeyExists());
}

TEST_F(RegistryTest, FileAssociations)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the machine store takes root";
    reg.SetClassKey(vrlZeph::HKeyClassesRoot);
    // Additional associations come in threes: action, caption and command. Four items are refused
    // for their number alone; three pass that check and then fail because the class abcfile does
    // not exist yet.
    Failure f = FailureOf([&] { reg.CreateAdditionalEXEAssociations("abcfile", {"a", "b", "c", "d"}); });
    EXPECT_EQ(f.number, cRegistry::kErrItemCount);
    f = FailureOf([&] { reg.CreateAdditionalEXEAssociations("abcfile", {"a", "b", "c"}); });
    EXPECT_EQ(f.number, cRegistry::kErrNoClass);
    EXPECT_EQ(f.description, "Error - attempt to create additional associations before class defined.");

    // The spaces around the program path are trimmed and the path is quoted in the commands. The
    // call leaves the object on the local machine key, so the class key has to be set again before
    // the next step.
    reg.CreateEXEAssociation(" /opt/abc/bin/abc ", "abcfile", "ABC File", "abc", {}, true, {}, false, {}, false, {}, 0);
    EXPECT_EQ(reg.ClassKey(), vrlZeph::HKeyLocalMachine);
    reg.SetClassKey(vrlZeph::HKeyClassesRoot);
    reg.CreateAdditionalEXEAssociations("abcfile", {"edit", "&Edit", "abc -e"});
    // Writes through the classes root land in SOFTWARE\Classes of the machine store. Keys are kept
    // in sorted order, so edit comes before open although it was added later. A line that starts
    // with the equals sign is the key's default value, and %251 is the escaped form of %1.
    EXPECT_EQ(StoreText("machine.reg"),
              "# Videvov registry store, format 1\n"
              "\n"
              "[SOFTWARE]\n"
              "\n"
              "[SOFTWARE\\Classes]\n"
              "\n"
              "[SOFTWARE\\Classes\\.abc]\n"
              "=sz:abcfile\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile]\n"
              "=sz:ABC File\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\DefaultIcon]\n"
              "=sz:\"/opt/abc/bin/abc\",0\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell]\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell\\edit]\n"
              "=sz:&Edit\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell\\edit\\command]\n"
              "=sz:abc -e\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell\\open]\n"
              "=sz:&Open\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell\\open\\command]\n"
              "=sz:\"/opt/abc/bin/abc\" \"%251\"\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell\\print]\n"
              "=sz:&Print\n"
              "\n"
              "[SOFTWARE\\Classes\\abcfile\\shell\\print\\command]\n"
              "=sz:\"/opt/abc/bin/abc\" /p \"%251\"\n");
}

// A user without the right to change the machine's keys.
TEST_F(RegistryTest, UnprivilegedMachineWrites)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another user takes root";
    // Dropping privileges cannot be undone, so it happens in a child process and the test program
    // stays root.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        cRegistry machine;
        machine.SetClassKey(vrlZeph::HKeyLocalMachine);
        machine.SetSectionKey("SOFTWARE\\Vorlent\\Videvov\\GINA");
        // A refused CreateKey reports false and does not throw, while the SetValue below throws.
        if (machine.CreateKey())
            _exit(11);
        machine.SetValueKey("Timeout");
        machine.SetValueType(vrlZeph::RegDword);
        Failure f = FailureOf([&] { machine.SetValue(90); });
        bool exact = f.number == cRegistry::kErrRegistry && f.source == "vrlZeph.cRegistry" &&
                     f.description == "Failed to set registry value Key: '-2147483646',Section: "
                                      "'SOFTWARE\\Vorlent\\Videvov\\GINA',Key: 'Timeout' to value: '90'";
        // The child reports through its exit code: 10 for the user change, 11 for a key that was
        // created after all, 12 for the wrong error. Using _exit skips the exit handlers inherited
        // from the test program, which belong to the parent.
        _exit(exact ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit code has meaning only if the child ended by itself and was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
