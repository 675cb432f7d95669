/*
 * Runs the tool as a child process under a simulated Windows version and reads back the card and
 * provider keys. SetWindowsVersion has to come before the run, since the version decides which
 * rows are written, if any. Read and Sections look at single values and key names, while Store
 * takes the whole registry file for comparison between runs. The last test also starts the tool
 * under another user to see how registry errors are reported.
 */
#include "RunProgram.h"

#include "install/cRegistry.h"
#include "testing/root.h"
#include "win/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using install::cRegistry;
using install::RegValue;
using install::testing::RunProgram;
using install::testing::RunProgramAs;
using Bytes = std::vector<std::uint8_t>;

namespace {

// These paths and names are written out here and not taken from the tool, so a change on one side
// alone makes the tests fail.
const std::string kCards = "SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";
const std::string kProvider =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Kessmoor Cryptographic Service Provider";

// The number is the whole ATR's length, its two leading bytes included: 8 for the first row is 2
// plus 6 historical bytes.
const std::vector<std::pair<std::string, std::size_t>> kXpCards = {
    {"Kessmoor Morvalis 4K", 8},         {"Kessmoor Morvalis 8K", 9},         {"Kessmoor Morvalis 8k v2", 10},
    {"Kessmoor Morvalis ActivCard", 7},  {"Kessmoor Morvalis y-vell", 10},    {"Kessmoor Tandrel Videvov 16K", 9},
    {"Kessmoor Tandrel Videvov Vesmer", 6},
};

// An absent value comes back as std::monostate, which the tests use to show that nothing was
// written.
RegValue Read(const std::string& key, const std::string& name)
{
    cRegistry reg;
    reg.SetClassKey(cRegistry::HKeyLocalMachine);
    reg.SetSectionKey(key);
    reg.SetValueKey(name);
    return reg.Value();
}

// Gives the names of the direct subkeys, or an empty list when the key itself does not exist.
std::vector<std::string> Sections(const std::string& key)
{
    cRegistry reg;
    reg.SetClassKey(cRegistry::HKeyLocalMachine);
    reg.SetSectionKey(key);
    std::vector<std::string> names;
    std::int32_t count = 0;
    if (reg.KeyExists())
        reg.EnumerateSections(names, count);
    return names;
}

std::string Store()
{
    std::ifstream in(videvov::testing::CurrentRoot() / "registry" / "machine.reg", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ExpectWellFormedCard(const std::string& name, std::size_t length)
{
    SCOPED_TRACE(name);
    // std::get throws if the value is absent or not binary, which fails the test at once.
    auto atr = std::get<Bytes>(Read(kCards + name, "ATR"));
    // Guards the indexing below. ASSERT leaves only this helper, so the calling test goes on to
    // its next card.
    ASSERT_EQ(atr.size(), length);
    EXPECT_EQ(atr[0], 0x3B);
    EXPECT_EQ(atr[1], length - 2); // no interface bytes, the rest historical
    EXPECT_EQ(Read(kCards + name, "ATRMask"), RegValue(Bytes(length, 0xFF)));
    EXPECT_EQ(Read(kCards + name, "Crypto Provider"), RegValue(std::string("Kessmoor Cryptographic Service Provider")));
}

} // namespace

TEST(vrlCSPReg, WritesNothingOutsideWindows5)
{
    // Platform 1 is the Windows 9x line and 2 is NT. The two NT rows have major versions on either
    // side of 5, the only one accepted.
    const struct {
        DWORD platform, major, minor;
    } versions[] = {{1, 4, 10}, {1, 4, 90}, {2, 4, 0}, {2, 6, 0}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.major * 100 + v.minor);
        ASSERT_TRUE(win::SetWindowsVersion(v.platform, v.major, v.minor, 1000));
        auto out = RunProgram(TOOL, {});
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_TRUE(Sections(kCards).empty());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(Read(kProvider, "Type")));
    }
}

TEST(vrlCSPReg, HelpChangesNothing)
{
    // A version on which a plain run would write all rows, so an empty registry can only be due to
    // the help option.
    ASSERT_TRUE(win::SetWindowsVersion(2, 5, 1, 2600));
    for (const char* help : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(help);
        auto out = RunProgram(TOOL, {help});
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_TRUE(Sections(kCards).empty());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(Read(kProvider, "Type")));
    }
}

TEST(vrlCSPReg, Windows2000RowsHaveNoPrimaryProvider)
{
    ASSERT_TRUE(win::SetWindowsVersion(2, 5, 0, 2195));
    // The argument is no help option, so the tool must ignore it and do its full work.
    auto out = RunProgram(TOOL, {"ignored"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    // Compares order and letter case as well, which tells these rows from the XP ones with their
    // capital K.
    EXPECT_EQ(Sections(kCards),
              (std::vector<std::string>{"Kessmoor Morvalis 4k", "Kessmoor Morvalis 8k", "Kessmoor Morvalis 8k v2"}));
    for (const auto& [name, length] : {std::pair<std::string, std::size_t>{"Kessmoor Morvalis 4k", 8},
                                       {"Kessmoor Morvalis 8k", 9}, {"Kessmoor Morvalis 8k v2", 10}}) {
        ExpectWellFormedCard(name, length);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(Read(kCards + name, "Primary Provider")));
    }
}

TEST(vrlCSPReg, XpAnd2003WriteSevenRowsAndTheProvider)
{
    // Both minor versions take the same branch. The second pass runs over the keys left by the
    // first, so a count of seven also shows that no rows are doubled.
    for (DWORD minor : {1u, 2u}) {
        SCOPED_TRACE(minor);
        ASSERT_TRUE(win::SetWindowsVersion(2, 5, minor, 2600));
        auto out = RunProgram(TOOL, {});
        ASSERT_EQ(out.exitCode, 0) << out.err;
        EXPECT_EQ(Sections(kCards).size(), 7u);
        for (const auto& [name, length] : kXpCards) {
            ExpectWellFormedCard(name, length);
            EXPECT_EQ(Read(kCards + name, "Primary Provider"), RegValue(Bytes{0xE8, 0xE2, 0xB7, 0x19}));
        }
        // The expected path is built from the test root's own system folder and joined with a
        // forward slash, just as the tool does it.
        auto system = (videvov::testing::CurrentRoot() / "windows" / "system32").string();
        EXPECT_EQ(Read(kProvider, "Image Path"), RegValue(system + "/ksmcsp.dll"));
        EXPECT_EQ(Read(kProvider, "Type"), RegValue(std::int32_t{1}));
        EXPECT_EQ(Read(kProvider, "SigInFile"), RegValue(std::int32_t{0}));
    }
}

TEST(vrlCSPReg, RerunsAreIdenticalAndForeignValuesStay)
{
    ASSERT_TRUE(win::SetWindowsVersion(2, 5, 1, 2600));
    // Prepares the first card's key before the tool runs, with a value it does not know and an ATR
    // it must replace.
    cRegistry foreign;
    foreign.SetClassKey(cRegistry::HKeyLocalMachine);
    foreign.SetSectionKey(kCards + "Kessmoor Morvalis 4K");
    foreign.SetValueKey("Note");
    foreign.SetValueType(1);
    foreign.SetValue(std::string("kept"));
    // The object still points at the same key; only value name, type and content change.
    foreign.SetValueKey("ATR");
    foreign.SetValueType(3);
    foreign.SetValue(Bytes{1, 2, 3});

    ASSERT_EQ(RunProgram(TOOL, {}).exitCode, 0);
    const std::string once = Store();
    ASSERT_EQ(RunProgram(TOOL, {}).exitCode, 0);
    // Equality of the whole store also catches additions that reading single values would miss.
    EXPECT_EQ(Store(), once);
    EXPECT_EQ(Read(kCards + "Kessmoor Morvalis 4K", "Note"), RegValue(std::string("kept")));
    ExpectWellFormedCard("Kessmoor Morvalis 4K", 8);
}

TEST(vrlCSPReg, UnprivilegedRunFailsWithTheRegistryError)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    // Only root can start a child under another user's id.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start an unprivileged child";
    ASSERT_TRUE(win::SetWindowsVersion(2, 5, 1, 2600));
    // Lets other users enter and read the root directory but not write to it, so the child gets as
    // far as the registry and is refused there.
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms(0755));

    auto fresh = RunProgramAs(65534, TOOL, {});
    EXPECT_EQ(fresh.exitCode, 1);
    // No card key exists yet, so creating the one for the first XP row is what fails.
    EXPECT_EQ(fresh.err, "Failed to create registry Key: '" + kCards + "Kessmoor Morvalis 4K\n");

    // This privileged run creates the keys. The next one therefore gets past SelectKey and fails
    // at the first value written, Primary Provider.
    ASSERT_EQ(RunProgram(TOOL, {}).exitCode, 0);
    auto existing = RunProgramAs(65534, TOOL, {});
    EXPECT_EQ(existing.exitCode, 1);
    // rfind from position 0 returns 0 only if the message starts with this text; what follows is
    // left open. 2147483650 is 0x80000002, the handle value of HKEY_LOCAL_MACHINE.
    EXPECT_EQ(existing.err.rfind("Failed to set registry value Key: '2147483650',Section: '" + kCards +
                                     "Kessmoor Morvalis 4K',Key: 'Primary Provider' to value: 'E8E2B719'",
                                 0),
              0u)
        << existing.err;
}
