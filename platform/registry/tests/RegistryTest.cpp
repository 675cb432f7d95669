/*
 * Runs the registry calls against real store files and checks their answers, the text they leave
 * on disk and what other processes see. Small helpers wrap the A and W calls, and the tests go
 * from single values and keys to the file format, write scopes and concurrent or killed writers.
 * Several tests count on a root that holds no store yet. Work in a forked child reports through
 * its exit status, because a failed check there does not reach the parent's test result.
 */
#include "win/registry.h"
#include "win/registrywrite.h"

#include "testing/root.h"
#include "win/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::literals;

namespace {

using Bytes = std::vector<BYTE>;

// Takes the view's whole length: a literal with the sv suffix keeps its zeros, while a plain one
// ends before its first zero and so brings no terminator.
Bytes Narrow(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Low byte first, spelled out here so that the expected bytes do not come from the code under
// test.
Bytes Wide(std::u16string_view text)
{
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

// Widens byte by byte, which is right for ASCII alone; the names given to SetW and QueryW have to
// stay within it.
std::u16string W(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// A key handle, closed at the end of the scope.
class Handle {
public:
    Handle() = default;
    // A copy would close the same key a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // Lets a Handle stand where a call expects the address it writes the opened key to.
    HKEY* operator&() { return &m_key; }
    // Lets a Handle be passed as the parent or target key of a call.
    operator HKEY() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

LONG Create(HKEY parent, const char* path, Handle& key, DWORD* disposition = nullptr)
{
    return RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, disposition);
}

// Hands in exactly the bytes given, so the caller decides whether a terminator is among them.
LONG SetA(HKEY key, const char* name, DWORD type, const Bytes& data)
{
    return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

LONG SetW(HKEY key, const char* name, DWORD type, const Bytes& data)
{
    return RegSetValueExW(key, W(name).c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size()));
}

// Holds the code of the last call made; when the size query fails, the data stays empty.
struct Read {
    LONG rc;
    DWORD type;
    Bytes data;
};

// A value read as callers do: the size first, then the data.
Read QueryA(HKEY key, const char* name)
{
    Read read{0, 0, {}};
    DWORD size = 0;
    // Without a buffer the call answers the type and the number of bytes needed.
    read.rc = RegQueryValueExA(key, name, nullptr, &read.type, nullptr, &size);
    if (read.rc != ERROR_SUCCESS)
        return read;
    read.data.resize(size);
    // For a value without data, data() may be null, and the call is then a second size query,
    // which succeeds as well.
    read.rc = RegQueryValueExA(key, name, nullptr, nullptr, read.data.data(), &size);
    return read;
}

Read QueryW(HKEY key, const char* name)
{
    Read read{0, 0, {}};
    DWORD size = 0;
    auto wide = W(name);
    read.rc = RegQueryValueExW(key, wide.c_str(), nullptr, &read.type, nullptr, &size);
    if (read.rc != ERROR_SUCCESS)
        return read;
    // The W call counts data in bytes too, not in UTF-16 units, so the size fits the byte vector
    // as it is.
    read.data.resize(size);
    read.rc = RegQueryValueExW(key, wide.c_str(), nullptr, nullptr, read.data.data(), &size);
    return read;
}

DWORD DwordOf(HKEY key, const char* name)
{
    // The value stays 0 when the read fails; the failed expectation is recorded and the test goes
    // on.
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name, nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(&value), &size));
    return value;
}

LONG SetDword(HKEY key, const char* name, DWORD value)
{
    // Passes the number's bytes as the machine holds them; on a little-endian one 300 goes in as
    // 2C 01 00 00.
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

std::filesystem::path MachineFile()
{
    return videvov::testing::CurrentRoot() / "registry" / "machine.reg";
}

std::filesystem::path UserFile()
{
    // The user id is read at each call, so in a child that became nobody this names nobody's file.
    return videvov::testing::CurrentRoot() / "registry" / "users" / std::to_string(getuid()) /
           "user.reg";
}

std::string Contents(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty text, so this does not tell a missing store from
    // an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // Truncates and rewrites the file in place, so its inode stays, unlike a write through the
    // registry calls, which puts a new file in its place.
    std::ofstream(path, std::ios::binary) << text;
}

// One setting in the suite's key of the machine store, as root writes it.
void MakeMachineSetting()
{
    // A failed ASSERT leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    Handle videvov;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov", videvov));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(videvov, "Setting", 5));
}

// Runs `body` in a child process and answers its exit status.
int InChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    // _exit ends the child here without running the parent's exit handlers or the tests that
    // follow.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal answers 128 plus its number, so SIGKILL gives 137. An exit status
    // keeps 8 bits, so bodies answer small numbers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body.
#define SKIP_UNLESS_ROOT()                                                                         \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << "needs root"

// The last test spells this number out in the path of nobody's store; the two have to change
// together.
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as nobody, with the test's root open to it;
// 100 when the child cannot become nobody.
int InChildAsNobody(const std::function<int()>& body)
{
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms(0755));
    return InChild([&] {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. As root, setuid sets the real id too, which picks the user's store.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            return 100;
        return body();
    });
}

// The number (from 1) of the first check that fails, 0 when all pass.
int FirstFailing(const std::vector<std::function<bool()>>& checks)
{
    // Stops at the first failure, since later checks may use what earlier ones opened. With the
    // third check failing it answers 3, which stays apart from the 100 of InChildAsNobody.
    for (std::size_t i = 0; i < checks.size(); ++i)
        if (!checks[i]())
            return static_cast<int>(i + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Values

struct TypeCase {
    const char* name;
    DWORD type;
    Bytes narrow; // what the A calls hand in and get back
    Bytes wide;   // what the W calls hand in and get back
};

// Sets a value through one form and reads it back through both, then does the same from the other
// form, so the conversion is checked in both directions.
TEST(RegistryValues, EveryTypeRoundTripsThroughBothForms)
{
    // Holds a zero, the escape sign, a line end and the list separator: bytes that would break the
    // store's text if they were not written as hex.
    const Bytes blob = {0x00, '%', '\n', 0xFF, '|'};
    // 300 is 0x012C, low byte first.
    const Bytes count = {0x2C, 0x01, 0x00, 0x00};
    // The contents strain the text form: '|' inside a list's string, '=' and line ends inside a
    // string, and a name with reserved characters. The dword of two bytes needs the numbered type,
    // and the empty list and empty text have to come back as a single zero unit.
    const TypeCase cases[] = {
        {"Text", REG_SZ,
         Narrow("Gr\xC3\xBC\xC3\x9F"
                "e \xE2\x82\xAC\0"sv),
         Wide(u"Grüße €\0"sv)},
        {"Path", REG_EXPAND_SZ, Narrow("%HOME%\\x=y\0"sv), Wide(u"%HOME%\\x=y\0"sv)},
        {"List", REG_MULTI_SZ, Narrow("a|b\0\xC3\x9F\0\0"sv), Wide(u"a|b\0ß\0\0"sv)},
        {"Empty list", REG_MULTI_SZ, Narrow("\0"sv), Wide(u"\0"sv)},
        {"Empty text", REG_SZ, Narrow("\0"sv), Wide(u"\0"sv)},
        {"Blob", REG_BINARY, blob, blob},
        {"Count", REG_DWORD, count, count},
        {"Short dword", REG_DWORD, {0x01, 0x02}, {0x01, 0x02}},
        {"Big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 1, 0x2C}, {0, 0, 1, 0x2C}},
        {"Nothing", REG_NONE, {}, {}},
        {"a=b[#%\n|]\\", REG_SZ, Narrow("line\r\n[x]\0"sv), Wide(u"line\r\n[x]\0"sv)},
        {"", REG_SZ, Narrow("default\0"sv), Wide(u"default\0"sv)},
    };
    Handle key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Software\\Types", key));
    for (const auto& c : cases) {
        for (bool viaWide : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (viaWide ? " set through W" : " set through A"));
            ASSERT_EQ(ERROR_SUCCESS, viaWide ? SetW(key, c.name, c.type, c.wide)
                                             : SetA(key, c.name, c.type, c.narrow));
            // One read in each form, whichever form set the value.
            Read a = QueryA(key, c.name), w = QueryW(key, c.name);
            EXPECT_EQ(ERROR_SUCCESS, a.rc);
            EXPECT_EQ(c.type, a.type);
            EXPECT_EQ(c.narrow, a.data);
            EXPECT_EQ(ERROR_SUCCESS, w.rc);
            EXPECT_EQ(c.type, w.type);
            EXPECT_EQ(c.wide, w.data);
        }
    }
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr));
    // Twelve names set twice each leave twelve values, so the second set replaced the first
    // instead of adding to it.
    EXPECT_EQ(std::size(cases), values);
}

TEST(RegistryValues, StringsAreKeptUpToTheirTerminatorAndReadBackTerminated)
{
    struct Case {
        DWORD type;
        Bytes setNarrow;
        Bytes getNarrow;
    };
    // In order: a missing terminator is added, text after the first zero is dropped, empty data
    // becomes an empty string, an open list gains both closing zeros, and a list ends at its first
    // empty string, which drops b.
    const Case cases[] = {
        {REG_SZ, Narrow("abc"), Narrow("abc\0"sv)},
        {REG_SZ, Narrow("ab\0cd\0"sv), Narrow("ab\0"sv)},
        {REG_EXPAND_SZ, {}, Narrow("\0"sv)},
        {REG_MULTI_SZ, Narrow("a\0b"sv), Narrow("a\0b\0\0"sv)},
        {REG_MULTI_SZ, Narrow("a\0\0b\0\0"sv), Narrow("a\0\0"sv)},
    };
    for (const auto& c : cases) {
        // The same name takes all cases in turn, so a set has to replace the type along with the
        // data.
        ASSERT_EQ(ERROR_SUCCESS, SetA(HKEY_CURRENT_USER, "v", c.type, c.setNarrow));
        EXPECT_EQ(c.getNarrow, QueryA(HKEY_CURRENT_USER, "v").data);
    }
    // A W string of an odd byte count loses the half unit.
    Bytes odd = Wide(u"xy");
    // The five bytes make 5 / 2 = 2 units, x and y.
    odd.push_back('z');
    ASSERT_EQ(ERROR_SUCCESS, SetW(HKEY_CURRENT_USER, "v", REG_SZ, odd));
    EXPECT_EQ(Wide(u"xy\0"sv), QueryW(HKEY_CURRENT_USER, "v").data);
}

TEST(RegistryValues, SizeQueriesAndShortBuffers)
{
    // One euro sign: three UTF-8 bytes, one UTF-16 unit.
    ASSERT_EQ(ERROR_SUCCESS, SetA(HKEY_CURRENT_USER, "Euro", REG_SZ, Narrow("\xE2\x82\xAC")));
    DWORD type = 0, size = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(HKEY_CURRENT_USER, "Euro", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    // Sizes are bytes in both forms and count the terminator: 3 + 1 here, and (1 + 1) * 2 for the
    // W call below, which also finds the name in another case.
    EXPECT_EQ(4u, size);
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(HKEY_CURRENT_USER, u"EURO", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(4u, size);

    BYTE buffer[8];
    // The fill shows whether a call that fails wrote into the buffer all the same.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // One byte short of the 4 needed.
    size = 3;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExA(HKEY_CURRENT_USER, "Euro", nullptr, &type, buffer, &size));
    // The failing call still answers the needed size and the type, so a caller can grow the buffer
    // and ask again.
    EXPECT_EQ(4u, size);
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ('x', buffer[0]);
    // Exactly the needed size, terminator included, is enough.
    size = 4;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(HKEY_CURRENT_USER, "Euro", nullptr, nullptr, buffer, &size));
    EXPECT_EQ(Narrow("\xE2\x82\xAC\0"sv), Bytes(buffer, buffer + size));
    size = 3;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExW(HKEY_CURRENT_USER, u"Euro", nullptr, nullptr, buffer, &size));
    EXPECT_EQ(4u, size);

    ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Count", 300));
    // Asking for the type alone is allowed, with neither buffer nor size.
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(HKEY_CURRENT_USER, "Count", nullptr, &type, nullptr, nullptr));
    EXPECT_EQ(REG_DWORD, type);
    // A buffer without a size is refused, as the call could not know how much fits.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExA(HKEY_CURRENT_USER, "Count", nullptr, nullptr, buffer, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(HKEY_CURRENT_USER, "Missing", nullptr, &type, nullptr, &size));
    // A null name asks for the key's unnamed value, which is not set here.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(HKEY_CURRENT_USER, nullptr, nullptr, &type, nullptr, &size));
    // Null data is refused when the size says that there are bytes to read.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegSetValueExA(HKEY_CURRENT_USER, "Count", 0, REG_BINARY, nullptr, 4));
}

TEST(RegistryValues, NamesMatchWithoutCaseAndKeepTheirFirstCase)
{
    Handle key, again;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Software\\Vorlent\\Äpfel", key));
    // The open swaps the case of Ä as well, so folding has to cover more than ASCII.
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\vorlent\\äPFEL", 0, KEY_READ, &again));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "LogLevel", 1));
    // Hits the value set above: the data changes, and the name keeps its first spelling, as the
    // enumeration below shows.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "LOGLEVEL", 2));
    EXPECT_EQ(2u, DwordOf(again, "loglevel"));

    char name[32];
    DWORD length = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("LogLevel", name);
    // Index 1 is past the end, since both sets went to one value.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr));
    // The call wrote the name's length here, so the buffer's size has to be put back before the
    // next one.
    length = sizeof name;
    Handle vorlent;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VORLENT", 0, KEY_READ, &vorlent));
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumKeyExA(vorlent, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    // The key shows the case it was created in, not the one it was opened with.
    EXPECT_STREQ("Äpfel", name);

    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"logLEVEL"));
    // The W call above removed the one value there was, so the A call finds nothing.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "LogLevel"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\VORLENT\\ÄPFEL"));
}

// The writer keeps the tree it wrote: a reader that parses the file gets the
// same keys and values, also for data the calls cut or replace on the way in.
TEST(RegistryValues, AReaderOfTheFileSeesWhatTheWriterReadsBack)
{
    struct Case {
        const char* name;
        DWORD type;
        Bytes data;
        bool wide;
    };
    // Data that does not go in and out unchanged: C0 80 and E0 80 80 spell a zero in more bytes
    // than needed and cut the string after a; the three bytes of "odd" make one unit. The rest
    // tries malformed text, reserved characters in a name and types or sizes that need the
    // numbered form.
    const Case cases[] = {
        {"overlong zero", REG_SZ, Narrow("a\xC0\x80z\0"sv), false},
        {"overlong zero in a list", REG_MULTI_SZ, Narrow("a\xE0\x80\x80z\0q\0\0"sv), false},
        {"bad UTF-8", REG_EXPAND_SZ, Narrow("\xFF\xC3 \xED\xA0\x80\0"sv), false},
        {"lone surrogate", REG_SZ, Wide(u"x\xD800y\0"sv), true},
        {"pair", REG_MULTI_SZ, Wide(u"\xD83D\xDE00|\0%\0\0"sv), true},
        {"odd", REG_SZ, Bytes{'a', 0, 'b'}, true},
        {"=[#%\x7F", REG_BINARY, {0x00, 0xFF}, false},
        {"short dword", REG_DWORD, {0x01}, false},
        {"dword", REG_DWORD, {0x01, 0x02, 0x03, 0x04}, false},
        {"", REG_NONE, {}, false},
        {"Type 99", 99, {'a', 0}, false},
    };
    // The second path repeats the first in another case and adds a key below it, so both share one
    // branch of the tree. The third has a '#' at the start of a key name.
    const char* const keys[] = {"Software\\%[x]\\Ä", "Software\\%[X]\\ä\\Sub", "Software\\#y"};
    for (const char* path : keys) {
        Handle key;
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, path, key));
        for (const auto& c : cases)
            ASSERT_EQ(ERROR_SUCCESS, c.wide ? SetW(key, c.name, c.type, c.data) : SetA(key, c.name, c.type, c.data));
    }
    // Collects the answer of every open and read as text, so the two passes are compared in one
    // step and a difference names its value.
    auto everything = [&] {
        std::vector<std::string> seen;
        for (const char* path : keys) {
            Handle key;
            seen.push_back(path + std::to_string(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key)));
            for (const auto& c : cases) {
                Read a = QueryA(key, c.name), w = QueryW(key, c.name);
                seen.push_back(std::string(c.name) + ":" + std::to_string(a.rc) + "," + std::to_string(a.type) +
                               "," + std::string(a.data.begin(), a.data.end()) + "," +
                               std::string(w.data.begin(), w.data.end()));
            }
        }
        return seen;
    };
    // Read by the process that made the changes, before the file is looked at under any other
    // path.
    const auto writer = everything();

    // A copy under another root has another path, and another path is what makes the next call
    // read the file.
    const auto fresh = videvov::testing::CurrentRoot() / "fresh";
    const auto folder = fresh / "registry" / "users" / std::to_string(getuid());
    std::filesystem::create_directories(folder);
    // create_directories leaves the modes to the umask, so they are set by hand: the users' folder
    // open to all, the user's own folder to its owner alone.
    std::filesystem::permissions(fresh / "registry" / "users", std::filesystem::perms::all);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(UserFile(), folder / "user.reg");
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    const std::string root = std::getenv("VIDEVOV_ROOT");
    setenv("VIDEVOV_ROOT", fresh.c_str(), 1);
    const auto reader = everything();
    // Put back before the check, so that whatever runs later works on the test's own root.
    setenv("VIDEVOV_ROOT", root.c_str(), 1);
    EXPECT_EQ(writer, reader);
}

// ---------------------------------------------------------------------------
// Keys

TEST(RegistryKeys, CreateOpenAndHandleRights)
{
    Handle created, existing, reader, missing;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "A\\B\\C", created, &disposition));
    // One call makes A, B and C; the disposition tells that something was new.
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"a\\b\\", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &existing, &disposition));
    // B was made on the way to C and is found here in another case; one trailing backslash is
    // accepted.
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);

    // Starts as a real key, so the null below proves that the failing call cleared it.
    HKEY result = HKEY_CURRENT_USER;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "A\\X", 0, KEY_READ, &result));
    EXPECT_EQ(nullptr, result);
    // A leading backslash, a double one in the middle and a double one at the end all leave an
    // empty name in the path.
    for (const char* bad : {"\\A", "A\\\\B", "A\\\\"})
        EXPECT_EQ(ERROR_BAD_PATHNAME, RegOpenKeyExA(HKEY_CURRENT_USER, bad, 0, KEY_READ, &missing))
            << bad;

    // A subkey opened relative to a handle; rights are those asked for.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(existing, "C", 0, KEY_READ, &reader));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(reader, "x", 1));
    // Denied although there is no x yet: the right is checked before the value is looked for.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reader, "x"));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(created, "x", 7));
    // A handle opened earlier sees what another handle changes later.
    EXPECT_EQ(7u, DwordOf(reader, "x"));

    // A bare HKEY, because a Handle would close it a third time.
    HKEY twice = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &twice));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(twice));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(twice));
    // A predefined key may be closed without having been opened.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
}

TEST(RegistryKeys, EnumerationAndKeyInformation)
{
    Handle key, sub;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Enum", key));
    // Created out of order, since enumeration has to sort them. "Äb" comes last because its first
    // UTF-8 byte is above the ASCII letters.
    for (const char* name : {"beta", "Alpha", "gamma", "Äb"})
        ASSERT_EQ(ERROR_SUCCESS, Create(key, name, sub));
    ASSERT_EQ(ERROR_SUCCESS, SetA(key, "Second", REG_SZ, Narrow("\xE2\x82\xAC\xE2\x82\xAC\0"sv)));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "First", 1));

    std::vector<std::string> names;
    char name[8];
    for (DWORD i = 0;; ++i) {
        // Set anew for each call, which takes the buffer's size in and gives the name's length
        // back.
        DWORD length = sizeof name;
        LONG rc = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // Any other error ends the test here, so the loop cannot run on without an end.
        ASSERT_EQ(ERROR_SUCCESS, rc);
        EXPECT_EQ(strlen(name), length);
        names.push_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma", "Äb"}), names);
    // "Alpha" needs 6 characters with its terminator, so 5 is one too few, and the 6 given to
    // RegEnumKeyA below is just enough.
    DWORD length = 5;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyA(key, 0, name, 6));
    EXPECT_STREQ("Alpha", name);
    WCHAR wide[8];
    // Two units and the terminator just fit; the length that comes back leaves the terminator out
    // and is 2.
    length = 3;
    EXPECT_EQ(ERROR_SUCCESS,
              RegEnumKeyExW(key, 3, wide, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"Äb"s, wide);
    EXPECT_EQ(2u, length);

    // Values in the order they were first set, with name, type and data.
    DWORD type = 0, size = 0;
    length = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 0, name, &length, nullptr, &type, nullptr, &size));
    EXPECT_STREQ("Second", name);
    EXPECT_EQ(REG_SZ, type);
    // Two euro signs of 3 bytes each and the terminator; the size 6 tried below is one byte short.
    EXPECT_EQ(7u, size);
    BYTE data[8];
    size = 6;
    length = sizeof name;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key, 0, name, &length, nullptr, nullptr, data, &size));
    EXPECT_EQ(7u, size);
    // The name's length counts UTF-16 units while the data's size counts bytes, hence the two ways
    // to measure the buffers.
    length = sizeof wide / sizeof wide[0];
    size = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, wide, &length, nullptr, nullptr, data, &size));
    EXPECT_EQ(Wide(u"€€\0"sv), Bytes(data, data + size));
    // "Second" takes 6 characters and a terminator, so the name does not fit even though no data
    // is asked for.
    length = 5;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    length = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumValueA(key, 1, name, &length, nullptr, &type, nullptr, nullptr));
    EXPECT_STREQ("First", name);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr));

    // Lengths count the characters of each form: "Äb" is 3 UTF-8 bytes and
    // 2 UTF-16 units; "€€" with its terminator 7 bytes in A and 6 in W.
    struct Info {
        DWORD subkeys, maxSubkey, values, maxName, maxData;
    } a{}, w{};
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &a.subkeys, &a.maxSubkey, nullptr,
                               &a.values, &a.maxName, &a.maxData, nullptr, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &w.subkeys, &w.maxSubkey, nullptr,
                               &w.values, &w.maxName, &w.maxData, nullptr, nullptr));
    EXPECT_EQ(4u, a.subkeys);
    // "Alpha" and "gamma" are the longest subkey names and "Second" the longest value name. Name
    // lengths leave the terminator out, while the data sizes include it.
    EXPECT_EQ(5u, a.maxSubkey);
    EXPECT_EQ(2u, a.values);
    EXPECT_EQ(6u, a.maxName);
    EXPECT_EQ(7u, a.maxData);
    EXPECT_EQ(4u, w.subkeys);
    EXPECT_EQ(5u, w.maxSubkey);
    EXPECT_EQ(6u, w.maxData);
}

TEST(RegistryKeys, DeleteRules)
{
    Handle parent, child;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "P\\C", child));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "P", 0, KEY_ALL_ACCESS, &parent));
    // P still holds C, and a key with subkeys is not deleted.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "P"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(parent, "Missing"));
    // An empty path names the predefined key itself, which cannot be deleted; a null path is a
    // wrong argument instead.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, ""));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(HKEY_CURRENT_USER, nullptr));
    // Deletes C by a name in another case while `child` still has it open.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"c"));

    // The handle of a deleted key answers that it is gone.
    EXPECT_EQ(ERROR_KEY_DELETED, SetDword(child, "x", 1));
    EXPECT_EQ(ERROR_KEY_DELETED, QueryA(child, "x").rc);
    Handle reopened;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_CURRENT_USER, "P\\C", 0, KEY_READ, &reopened));
    // With C gone, P has no subkeys and can go too, although `parent` is still open.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "P"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_CURRENT_USER, "P"));
}

// Writes through one name of the branch and reads through the other, then looks at which file was
// made. Needs root, because the classes lie in the machine store.
TEST(RegistryKeys, ClassesRootIsTheMachinesSoftwareClasses)
{
    SKIP_UNLESS_ROOT();
    DWORD size = 0;
    // Nothing is stored yet, so the predefined key answers like one that has no values.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(HKEY_CLASSES_ROOT, "", nullptr, nullptr, nullptr, &size));
    Handle viaClasses, viaMachine;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CLASSES_ROOT, ".vrl", viaClasses));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(viaClasses, "Kind", 3));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.VRL", 0,
                                           KEY_READ, &viaMachine));
    EXPECT_EQ(3u, DwordOf(viaMachine, "Kind"));
    EXPECT_TRUE(std::filesystem::exists(MachineFile()));
    // No user store appeared, so the write did not land in HKEY_CURRENT_USER by mistake.
    EXPECT_FALSE(std::filesystem::exists(UserFile()));
}

// ---------------------------------------------------------------------------
// The store files

TEST(RegistryStore, IsReadableTextThatHandEditsMayChange)
{
    // Uses freedoms that the writer does not: a comment, no lines for the parent keys and an
    // escape with an upper-case digit.
    Write(UserFile(), "# Videvov registry store, format 1\n"
                      "# edited by hand\n"
                      "[Software\\Vorlent\\Videvov\\CK]\n"
                      "LogLevel=dword:0000012c\n"
                      "\n"
                      "[Software\\Vorlent\\Videvov\\CK\\Sub%25key]\n"
                      "Readers=multi_sz:Reader A|Reader %7C B\n");
    Handle ck;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorlent\\Videvov\\CK", 0,
                                           KEY_ALL_ACCESS, &ck));
    // The hex digits 12c are 256 + 2 * 16 + 12 = 300.
    EXPECT_EQ(300u, DwordOf(ck, "LogLevel"));
    Handle sub;
    // The %25 in the file stands for '%', and the key is found without regard to case.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(ck, "SUB%KEY", 0, KEY_READ, &sub));
    EXPECT_EQ(Narrow("Reader A\0Reader | B\0\0"sv), QueryA(sub, "Readers").data);

    ASSERT_EQ(ERROR_SUCCESS, SetA(ck, "Path", REG_EXPAND_SZ, Narrow("%HOME%/log\n\0"sv)));
    ASSERT_EQ(ERROR_SUCCESS, SetA(ck, "=Odd[", REG_BINARY, {0x00, 0xAB}));
    // Set on the root itself, which brings the [] section to the top of the file; the name is
    // empty, so the line starts with '='.
    ASSERT_EQ(ERROR_SUCCESS, SetA(HKEY_CURRENT_USER, "", REG_SZ, Narrow("root")));
    // The rewrite drops the comment, gives each parent key its own line and writes escapes in
    // lower case. Values stay in the order they were first set, so LogLevel comes before Path.
    EXPECT_EQ("# Videvov registry store, format 1\n"
              "\n"
              "[]\n"
              "=sz:root\n"
              "\n"
              "[Software]\n"
              "\n"
              "[Software\\Vorlent]\n"
              "\n"
              "[Software\\Vorlent\\Videvov]\n"
              "\n"
              "[Software\\Vorlent\\Videvov\\CK]\n"
              "LogLevel=dword:0000012c\n"
              "Path=expand_sz:%25HOME%25/log%0a\n"
              "%3dOdd%5b=binary:00ab\n"
              "\n"
              "[Software\\Vorlent\\Videvov\\CK\\Sub%25key]\n"
              "Readers=multi_sz:Reader A|Reader %7c B\n",
              Contents(UserFile()));
}

TEST(RegistryStore, ACorruptStoreIsRefusedAndLeftAlone)
{
    const std::string header = "# Videvov registry store, format 1\n";
    // Each text breaks one rule of the parser. An empty file is corrupt as well, whereas a missing
    // one counts as an empty store.
    const std::string stores[] = {
        "garbage\n",
        "",
        header + "[A]\nx=dword:0000012c",  // cut before its last line ended
        header + "x=dword:00000001\n",     // a value outside any key
        header + "[A]\nx=dword:1\n",       // a dword of the wrong length
        header + "[A]\nx=qword:00\n",      // an unknown type
        header + "[A]\nx=binary:0g\n",     // not hex
        header + "[A]\nx=sz:50%\n",        // a broken escape
        header + "[A]\nx=sz:a\tb\n",       // a raw control character
        header + "[A]\nx\n",               // no type
        header + "[A\\\\B]\n",             // an empty key name
        header + "[A]\nx=sz:1\nX=sz:2\n",  // one value twice
        header + "[A]\nx=multi_sz:a||b\n", // an empty string inside a list
    };
    for (const auto& text : stores) {
        SCOPED_TRACE(text);
        Write(UserFile(), text);
        Handle key;
        DWORD size = 0;
        // Reading and writing calls alike have to load the store first, so all of them give the
        // same error.
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &key));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
                  RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, SetDword(HKEY_CURRENT_USER, "x", 1));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Create(HKEY_CURRENT_USER, "New", key));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegDeleteKeyA(HKEY_CURRENT_USER, "A"));
        // Compared after the writing calls, as none of them may replace a file it could not parse.
        EXPECT_EQ(text, Contents(UserFile()));
    }
}

// A set that leaves the tree as it was (the same data and type, the name in
// another case) does not rewrite the store: a hand edit's comment stays.
TEST(RegistryStore, ASetThatChangesNothingLeavesTheFileAlone)
{
    const std::string text = "# Videvov registry store, format 1\n# edited by hand\n[A]\nx=dword:00000001\n";
    Write(UserFile(), text);
    Handle a;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_ALL_ACCESS, &a));
    EXPECT_EQ(ERROR_SUCCESS, SetDword(a, "x", 1));
    // The value keeps its name x, so the tree still equals the stored one and nothing is written.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(a, "X", 1));
    EXPECT_EQ(text, Contents(UserFile()));
    // The same four bytes under another type do make the tree differ, so the file is replaced and
    // the hand-written comment goes.
    EXPECT_EQ(ERROR_SUCCESS, SetA(a, "x", REG_BINARY, {1, 0, 0, 0}));
    // Binary data is written in stored order, so the 1 comes first; as a dword it would read
    // 00000001.
    EXPECT_EQ("# Videvov registry store, format 1\n\n[A]\nx=binary:01000000\n", Contents(UserFile()));
}

// A process keeps the tree it parsed last: an edit of the same length at once
// after a read, and a corrupt store after a good one, are still seen.
TEST(RegistryStore, EveryCallSeesTheFileAsItIsNow)
{
    const std::string header = "# Videvov registry store, format 1\n[A]\n";
    Write(UserFile(), header + "x=dword:00000001\n");
    Handle a;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &a));
    EXPECT_EQ(1u, DwordOf(a, "x"));
    // The text is as long as before, so the size cannot give the change away.
    Write(UserFile(), header + "x=dword:00000002\n");
    EXPECT_EQ(2u, DwordOf(a, "x"));
    Write(UserFile(), header);
    DWORD size = 0;
    // The key is still in the file, but its value is gone.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(a, "x", nullptr, nullptr, nullptr, &size));
    Write(UserFile(), "garbage\n");
    // The handle opened on the good store gets the error too; the tree parsed earlier must not
    // answer for a corrupt file.
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegQueryValueExA(a, "x", nullptr, nullptr, nullptr, &size));
}

// A store read once stands until the file changes: an edit of the same length
// in place once the file's times have settled, a new store written by another
// process, and the store removed, are each seen at the next call of a process
// that keeps its key open and reads it warm in between.
TEST(RegistryStore, AWarmReaderSeesEveryLaterChange)
{
    const std::string header = "# Videvov registry store, format 1\n[A]\n";
    Write(UserFile(), header + "x=dword:00000001\n");
    Handle a;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &a));
    // File times advance in steps, so a change made right after the last one could carry the same
    // time; the pause moves past that.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    settle();
    // Repeated reads of an unchanged file, which the tree already parsed may answer.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1u, DwordOf(a, "x"));

    // Opening for input and output does not truncate, so the file keeps its size and its inode and
    // just one byte changes.
    std::fstream inPlace(UserFile(), std::ios::in | std::ios::out | std::ios::binary);
    // Skips the header and the first seven digits, so the eighth digit, the 1, is overwritten with
    // 7.
    inPlace.seekp(static_cast<std::streamoff>(header.size() + std::string("x=dword:0000000").size()));
    inPlace << '7';
    inPlace.close();
    EXPECT_EQ(7u, DwordOf(a, "x"));

    settle();
    EXPECT_EQ(7u, DwordOf(a, "x"));
    // The child changes the store through the calls, which replaces the file instead of editing
    // it. Its status tells which step failed: 1 the open, 2 the set.
    ASSERT_EQ(0, InChild([] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return 1;
        LONG rc = SetDword(key, "x", 8);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? 0 : 2;
    }));
    EXPECT_EQ(8u, DwordOf(a, "x"));

    settle();
    EXPECT_EQ(8u, DwordOf(a, "x"));
    std::filesystem::remove(UserFile());
    DWORD size = 0;
    // Any error will do; what matters is that the value read before the removal is not answered
    // again.
    EXPECT_NE(ERROR_SUCCESS, RegQueryValueExA(a, "x", nullptr, nullptr, nullptr, &size));
}

// ---------------------------------------------------------------------------
// Several calls as one write

// What each call of a sequence answered, with what it read.
using Answers = std::vector<std::string>;

std::string Answer(LONG rc) { return std::to_string(rc); }

// Puts code, type and data into one string, so a run in a scope can be compared with a run alone
// as a whole.
std::string Answer(const Read& read)
{
    return Answer(read.rc) + " " + std::to_string(read.type) + " " + std::string(read.data.begin(), read.data.end());
}

// Tells a replaced file from one left alone, since a rename brings in another inode. Answers 0
// when the file cannot be examined.
ino_t Inode(const std::filesystem::path& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct WriteScopeCase {
    const char* name;
    // Runs twice from the same starting store, so it has to open its own keys and keep nothing
    // from one run to the next.
    std::function<Answers()> calls;
    bool changes; // whether the calls leave the store changed
    // The comment line would not survive a rewrite, and A\Full\Sub gives the cases a key that
    // cannot be deleted at first.
    std::string store = "# Videvov registry store, format 1\n# edited by hand\n[A]\nx=dword:00000001\n[A\\Full\\Sub]\n";
};

// Calls in a scope answer as they do alone, each seeing what the calls before
// it did; the store stays as it was until the scope ends, and is then replaced
// once by what the calls alone leave, or not at all when that is what it held
// (a hand edit's comment stays).
TEST(RegistryWriteScope, CallsAnswerAsAloneAndTheStoreIsReplacedOnceWhenItChanged)
{
    const WriteScopeCase cases[] = {
        {"a value set and removed",
         [] {
             Handle a;
             // Initializers in braces are evaluated left to right, so the calls happen in the
             // order they are written.
             return Answers{Answer(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_ALL_ACCESS, &a)),
                            Answer(SetA(a, "probe", REG_SZ, Narrow("1\0"sv))), Answer(QueryA(a, "probe")),
                            Answer(RegDeleteValueA(a, "probe")), Answer(QueryA(a, "probe"))};
         },
         false},
        {"a key made and removed",
         [] {
             Handle made;
             DWORD disposition = 0;
             Answers answers{Answer(Create(HKEY_CURRENT_USER, "A\\New", made, &disposition)),
                             std::to_string(disposition)};
             answers.push_back(Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\New")));
             // Uses the handle of the key just deleted, which has to fail in a scope just as it
             // does alone.
             answers.push_back(Answer(SetDword(made, "x", 1)));
             return answers;
         },
         false},
        {"a key made with keys above it, removed",
         [] {
             Handle made;
             DWORD disposition = 0;
             // Deleting B fails because C is still below it, so B and C stay behind and the store
             // has changed.
             return Answers{Answer(Create(HKEY_CURRENT_USER, "B\\C\\D", made, &disposition)),
                            std::to_string(disposition), Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "B\\C\\D")),
                            Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "B"))};
         },
         true},
        {"a made key is there for the calls after it",
         [] {
             Handle made, opened, a;
             char name[16] = {};
             DWORD length = sizeof name, subkeys = 0;
             // `name` and `subkeys` are read after the calls that fill them, as the braces keep
             // the order. Index 1 is K, since Full sorts before it, and A then has 2 subkeys.
             return Answers{Answer(Create(HKEY_CURRENT_USER, "A\\K", made)),
                            Answer(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\K", 0, KEY_READ, &opened)),
                            Answer(SetDword(made, "y", 7)),
                            Answer(QueryA(opened, "y")),
                            Answer(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &a)),
                            Answer(RegEnumKeyExA(a, 1, name, &length, nullptr, nullptr, nullptr, nullptr)),
                            name,
                            Answer(RegQueryInfoKeyA(a, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr)),
                            std::to_string(subkeys)};
         },
         true},
        {"failing calls between others",
         [] {
             // Full cannot go while Sub is below it, and the second delete of Sub finds nothing.
             // The errors must not spoil the changes around them: Sub is gone and z is set at the
             // end.
             return Answers{Answer(RegDeleteValueA(HKEY_CURRENT_USER, "missing")),
                            Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\Full")),
                            Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\Full\\Sub")),
                            Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\Full\\Sub")),
                            Answer(SetDword(HKEY_CURRENT_USER, "z", 3)), Answer(QueryA(HKEY_CURRENT_USER, "z"))};
         },
         true},
        {"a value set to what it holds",
         [] {
             Handle a;
             // X names the value x, which already holds 1, so there is nothing to write.
             return Answers{Answer(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_ALL_ACCESS, &a)),
                            Answer(SetDword(a, "X", 1))};
         },
         false},
        {"a value set twice",
         [] {
             return Answers{Answer(SetDword(HKEY_CURRENT_USER, "w", 1)), Answer(SetDword(HKEY_CURRENT_USER, "w", 2)),
                            Answer(QueryA(HKEY_CURRENT_USER, "w"))};
         },
         true},
        {"a corrupt store",
         [] {
             Handle made;
             // The stored dword has a single digit, so the store does not parse; every call fails,
             // and the file keeps its text.
             return Answers{Answer(SetDword(HKEY_CURRENT_USER, "x", 2)),
                            Answer(Create(HKEY_CURRENT_USER, "New", made)),
                            Answer(RegDeleteKeyA(HKEY_CURRENT_USER, "A")),
                            Answer(QueryA(HKEY_CURRENT_USER, "x"))};
         },
         false, "# Videvov registry store, format 1\n[A]\nx=dword:1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(UserFile(), c.store);
        // The run without a scope sets the standard for the answers and for the final text.
        const Answers alone = c.calls();
        const std::string after = Contents(UserFile());

        // The first run may have changed the store, so the start is put back before the second.
        Write(UserFile(), c.store);
        // Taken after the store is put back, because the first run may have brought in a file with
        // another inode.
        const ino_t inode = Inode(UserFile());
        win::RegistryWriteScope scope(HKEY_CURRENT_USER);
        EXPECT_EQ(c.calls(), alone);
        // The changes so far are in memory, so the file has to be untouched until End.
        EXPECT_EQ(Contents(UserFile()), c.store);
        EXPECT_EQ(scope.End(), ERROR_SUCCESS);
        EXPECT_EQ(Contents(UserFile()), c.changes ? after : c.store);
        // The new file is written beside the old one before the rename, so the two cannot share an
        // inode number, and a difference means a replacement.
        EXPECT_EQ(Inode(UserFile()) != inode, c.changes);
    }
}

// Whether a process waits in flock(2), or has ended (without waiting).
bool WaitsForALock(pid_t pid)
{
    // Linux gives the number of the system call a process is blocked in as the first field of this
    // file.
    const auto path = "/proc/" + std::to_string(pid) + "/syscall";
    // The limit keeps a writer that never waits from hanging the test.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        int status = 0;
        // This also reaps an ended child, so the caller's own waitpid then fails, which its ASSERT
        // reports.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        long call = -1;
        // A running process shows a word instead of a number; the extraction then fails and the
        // loop tries again.
        if (std::ifstream(path) >> call && call == SYS_flock)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// From its first change to its end a scope keeps the store: other processes
// read it as it was, a writer waits and then writes on the result, and a
// process killed inside a scope leaves the store as it was.
TEST(RegistryWriteScope, OtherProcessesSeeTheStoreBeforeOrAfterAndWriteAfterIt)
{
    ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Before", 1));
    const std::string before = Contents(UserFile());
    {
        win::RegistryWriteScope scope(HKEY_CURRENT_USER);
        ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Mine", 2));
        // The scope's own thread reads its change before it is in the file.
        EXPECT_EQ(2u, DwordOf(HKEY_CURRENT_USER, "Mine"));
        // The forked child starts with a copy of the parent's memory, changes of the scope
        // included, and still has to answer from the file.
        EXPECT_EQ(0, InChild([] { return QueryA(HKEY_CURRENT_USER, "Mine").rc == ERROR_FILE_NOT_FOUND ? 0 : 1; }));
        const pid_t writer = fork();
        // Likewise the writer must wait for the lock although it was forked from the process that
        // holds it.
        if (writer == 0)
            _exit(SetDword(HKEY_CURRENT_USER, "Theirs", 3) == ERROR_SUCCESS ? 0 : 1);
        EXPECT_TRUE(WaitsForALock(writer));
        EXPECT_EQ(before, Contents(UserFile()));
        // Ending the scope lets the writer go on, so this has to come before the waitpid below,
        // which would otherwise not return.
        EXPECT_EQ(ERROR_SUCCESS, scope.End());
        int status = 0;
        ASSERT_EQ(writer, waitpid(writer, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All three values are there, so the waiting writer built on the scope's result and not on the
    // store as it was when it started.
    EXPECT_EQ(1u, DwordOf(HKEY_CURRENT_USER, "Before"));
    EXPECT_EQ(2u, DwordOf(HKEY_CURRENT_USER, "Mine"));
    EXPECT_EQ(3u, DwordOf(HKEY_CURRENT_USER, "Theirs"));

    const std::string kept = Contents(UserFile());
    const pid_t killed = fork();
    if (killed == 0) {
        win::RegistryWriteScope scope(HKEY_CURRENT_USER);
        SetDword(HKEY_CURRENT_USER, "Mine", 4);
        // Stops the child with its change made but the scope still open; the parent then kills it
        // there, so the _exit is not reached.
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child too, so the kill comes after the change
    // was made.
    ASSERT_EQ(killed, waitpid(killed, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(killed, SIGKILL);
    ASSERT_EQ(killed, waitpid(killed, &status, 0));
    EXPECT_EQ(kept, Contents(UserFile()));
    // The lock ended with the killed process, or this write would wait without end.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Mine", 5));
    EXPECT_EQ(5u, DwordOf(HKEY_CURRENT_USER, "Mine"));
}

// A caller that may not change the machine store is refused inside a scope as
// outside it, and reads it as before.
TEST(RegistryWriteScope, ACallerThatMayNotWriteIsRefusedAsAlone)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    SKIP_UNLESS_ROOT();
    ASSERT_NO_FATAL_FAILURE(MakeMachineSetting());
    const std::string machine = Contents(MachineFile());
    const int failed = InChildAsNobody([] {
        win::RegistryWriteScope scope(HKEY_LOCAL_MACHINE);
        Handle key, writable, created;
        const char* path = "SOFTWARE\\Vorlent\\Videvov";
        // The checks run in order and share their keys: the second opens `key` for reading, and
        // the third and sixth use it.
        const std::vector<std::function<bool()>> checks = {
            [&] {
                return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &writable) ==
                       ERROR_ACCESS_DENIED;
            },
            [&] { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS; },
            [&] { return SetDword(key, "Setting", 6) == ERROR_ACCESS_DENIED; },
            [&] {
                return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\New", 0, "", 0,
                                       KEY_ALL_ACCESS, nullptr, &created, nullptr) == ERROR_ACCESS_DENIED;
            },
            [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, path) == ERROR_ACCESS_DENIED; },
            [&] { return DwordOf(key, "Setting") == 5; },
            [&] { return scope.End() == ERROR_SUCCESS; },
        };
        return FirstFailing(checks);
    });
    // The number is that of the failing check, counted from 1; 100 means that the child could not
    // become nobody.
    EXPECT_EQ(0, failed) << "check " << failed << " failed in the unprivileged child";
    // Compares the whole file, so a rewrite that kept the setting but changed other text would
    // show as well.
    EXPECT_EQ(machine, Contents(MachineFile()));
}

// A change inside a scope that the store's folder cannot take (its mode here; a
// read-only file system alike) fails as it fails alone, though a later call
// undoes it and nothing is written.
TEST(RegistryWriteScope, AChangeTheFolderCannotTakeFailsAsAlone)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Mine", 0)); // the users' folder
    const int failed = InChildAsNobody([] {
        // Makes nobody's own folder and store, which the mode change below needs. Codes from 101
        // mark a failed preparation, and 1 to 3 a wrong answer from the scope.
        if (SetDword(HKEY_CURRENT_USER, "Kept", 1) != ERROR_SUCCESS)
            return 101;
        const std::string folder = UserFile().parent_path().string();
        // The owner can still list and enter the folder but not create a file in it, so the temp
        // file for a new store cannot be made.
        if (chmod(folder.c_str(), 0500) != 0)
            return 102;
        // The answer without a scope is the standard for the one inside.
        const LONG alone = SetDword(HKEY_CURRENT_USER, "probe", 1);
        LONG set = 0, removed = 0, ended = 0;
        {
            win::RegistryWriteScope scope(HKEY_CURRENT_USER);
            set = SetDword(HKEY_CURRENT_USER, "probe", 1);
            // The set failed, so the scope's tree must not hold the value either, and the delete
            // finds nothing.
            removed = RegDeleteValueA(HKEY_CURRENT_USER, "probe");
            ended = scope.End();
        }
        // Restored before any of the returns below, so the folder can be written again whatever
        // the outcome.
        chmod(folder.c_str(), 0700);
        if (alone == ERROR_SUCCESS)
            return 103;
        if (set != alone)
            return 1;
        if (removed != ERROR_FILE_NOT_FOUND)
            return 2;
        // With no change taken, End has nothing to write and succeeds, and the value stored
        // earlier is still there.
        return ended == ERROR_SUCCESS && DwordOf(HKEY_CURRENT_USER, "Kept") == 1 ? 0 : 3;
    });
    EXPECT_EQ(0, failed) << "check " << failed << " failed in the unprivileged child";
}

// ---------------------------------------------------------------------------
// Several processes

TEST(RegistryProcesses, ConcurrentWritersLoseNothing)
{
    // Four processes with ten writes each leave 40 values if no write is lost.
    constexpr int kWriters = 4, kWrites = 10;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kWrites; ++i) {
                // The names differ between writers, so a missing one means that a write replaced
                // the store with a tree read before another's change.
                std::string name = "w" + std::to_string(w) + "." + std::to_string(i);
                if (SetDword(HKEY_CURRENT_USER, name.c_str(), static_cast<DWORD>(w * 100 + i)) !=
                    ERROR_SUCCESS)
                    _exit(1);
            }
            _exit(0);
        }
        // All writers are started before the first is waited for, so that their writes can
        // overlap.
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &values, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(kWriters * kWrites), values);
    // The last write of the last writer: 3 * 100 + 9, found by a name in another case.
    EXPECT_EQ(309u, DwordOf(HKEY_CURRENT_USER, "W3.9"));
}

// The parameter names the point at which the writer stops.
class RegistryKilledWriter : public ::testing::TestWithParam<const char*> {};

// Stops a writer in the middle of replacing the store, checks that readers still get the old
// value, and then either kills it or lets it finish.
TEST_P(RegistryKilledWriter, LeavesTheOldValueOrTheNew)
{
    ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Value", 1));
    const std::string before = Contents(UserFile());
    // The killed run comes first and leaves the value at 1, so the second starts from the same
    // `before`.
    for (int signal : {SIGKILL, SIGCONT}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "continued");
        pid_t pid = fork();
        if (pid == 0) {
            // Set in the child alone, so the parent's own writes run through without stopping.
            setenv("VIDEVOV_REGISTRY_PAUSE", GetParam(), 1);
            _exit(SetDword(HKEY_CURRENT_USER, "Value", 2) == ERROR_SUCCESS ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, WUNTRACED));
        // Fails when the writer ran to its end, that is, when the named point was not reached.
        ASSERT_TRUE(WIFSTOPPED(status));
        // While the writer stands still, readers see the old store.
        EXPECT_EQ(1u, DwordOf(HKEY_CURRENT_USER, "Value"));
        EXPECT_EQ(before, Contents(UserFile()));
        kill(pid, signal);
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        if (signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(1u, DwordOf(HKEY_CURRENT_USER, "Value"));
            // The old store is kept byte for byte, though the writer died with its new file begun.
            EXPECT_EQ(before, Contents(UserFile()));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // Let go on, the same writer completes its change.
            EXPECT_EQ(2u, DwordOf(HKEY_CURRENT_USER, "Value"));
        }
    }
    // The lock died with the killed writer: the next write goes through.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Value", 3));
    EXPECT_EQ(3u, DwordOf(HKEY_CURRENT_USER, "Value"));
}

INSTANTIATE_TEST_SUITE_P(PausePoints, RegistryKilledWriter,
                         ::testing::Values("temp-half", "before-rename"), [](const auto& info) {
                             // Test names may hold letters, digits and underscores alone, so
                             // "temp-half" becomes temp_half.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(RegistryProcesses, OnlyRootChangesTheMachineStoreAndEachUserHasTheirOwn)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    SKIP_UNLESS_ROOT();
    ASSERT_NO_FATAL_FAILURE(MakeMachineSetting());
    // Root's own value, which nobody must not see below; the write also makes the users' folder.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_CURRENT_USER, "Mine", 0));
    const std::string machine = Contents(MachineFile());

    const int failed = InChildAsNobody([] {
        Handle key, writable, created;
        DWORD value = 0, size = sizeof value;
        // The first check opens `key` for reading, and the second and fourth use it, so their
        // order matters.
        const std::vector<std::function<bool()>> checks = {
            [&] {
                return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov", 0, KEY_READ,
                                     &key) == ERROR_SUCCESS;
            },
            [&] {
                return RegQueryValueExA(key, "Setting", nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                       value == 5;
            },
            [&] {
                return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov", 0,
                                     KEY_ALL_ACCESS, &writable) == ERROR_ACCESS_DENIED;
            },
            [&] { return SetDword(key, "Setting", 6) == ERROR_ACCESS_DENIED; },
            [&] { return SetDword(HKEY_LOCAL_MACHINE, "Setting", 6) == ERROR_ACCESS_DENIED; },
            [&] {
                return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_READ,
                                       nullptr, &created, nullptr) == ERROR_ACCESS_DENIED;
            },
            [&] { return Create(HKEY_CLASSES_ROOT, ".vrl", created) == ERROR_ACCESS_DENIED; },
            [&] { return RegDeleteValueA(HKEY_LOCAL_MACHINE, "Setting") == ERROR_ACCESS_DENIED; },
            [&] {
                return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov") ==
                       ERROR_ACCESS_DENIED;
            },
            // The user's own store is theirs to change, and starts empty.
            [&] { return QueryA(HKEY_CURRENT_USER, "Mine").rc == ERROR_FILE_NOT_FOUND; },
            [&] { return SetDword(HKEY_CURRENT_USER, "Theirs", 1) == ERROR_SUCCESS; },
        };
        return FirstFailing(checks);
    });
    EXPECT_EQ(0, failed) << "check " << failed << " failed in the unprivileged child";
    EXPECT_EQ(machine, Contents(MachineFile()));
    // The separation holds the other way round as well: root does not find nobody's value in its
    // own store.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryA(HKEY_CURRENT_USER, "Theirs").rc);
    struct stat info {};
    auto theirs = videvov::testing::CurrentRoot() / "registry" / "users" / "65534" / "user.reg";
    ASSERT_EQ(0, stat(theirs.c_str(), &info));
    EXPECT_EQ(kNobody, info.st_uid);
    // Readable and writable by the owner alone, so other users cannot read a user's settings.
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

} // namespace
