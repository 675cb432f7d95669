/*
 * Checks how application entries are read from the registry, filtered by Windows version, and
 * started. The fixture writes entries as subkeys of kApplicationsKey and creates the program files
 * they point to under a test root. ReadAppEntries then turns them into objects whose names, paths
 * and command lines are compared. The entries come back in the order of their subkey names, which
 * is why the tests can address them by index.
 */
#include "systray/AppEntry.h"

#include "win/errors.h"
#include "win/process.h"
#include "win/registry.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using systray::ReadAppEntries;

// The braces zero the whole structure and the copy stops one byte short, so szCSDVersion stays
// terminated even for a text that is too long.
OSVERSIONINFOA Windows(DWORD platform, DWORD major, DWORD minor, const char* servicePack)
{
    OSVERSIONINFOA v{sizeof(OSVERSIONINFOA), major, minor, 0, platform, {}};
    std::strncpy(v.szCSDVersion, servicePack, sizeof v.szCSDVersion - 1);
    return v;
}

// OsBit gives one bit for a version, and an entry applies when its OS mask contains that bit. The
// service pack text matters too: NT 5.1 with "Service Pack 2" matches 0x80, with "1a" it matches
// 0x40. 6.0 and 6.1 share 0x200. A case with mask 0xFFFFFFFF that must not apply proves that the
// version gets no bit at all.
TEST(OsMaskTest, EachWindowsHasItsBit)
{
    constexpr DWORD NT = VER_PLATFORM_WIN32_NT, W9X = VER_PLATFORM_WIN32_WINDOWS;
    struct Case {
        OSVERSIONINFOA version;
        DWORD mask;
        bool applies;
    } cases[] = {
        {Windows(NT, 5, 1, "Service Pack 2"), 0x80, true},
        {Windows(NT, 5, 1, "Service Pack 2"), 0x40, false},
        {Windows(NT, 5, 1, "1a"), 0x40, true},
        {Windows(W9X, 4, 10, "a"), 0x2, true},
        {Windows(W9X, 4, 10, " A "), 0x2, false},
        {Windows(W9X, 4, 10, ""), 0xFFFFFFFF, false},
        {Windows(W9X, 4, 90, ""), 0x4, true},
        {Windows(NT, 5, 0, ""), 0x20, true},
        {Windows(NT, 5, 2, ""), 0x100, true},
        {Windows(NT, 6, 1, ""), 0x200, true},
        {Windows(NT, 6, 0, ""), 0x200, true},
        {Windows(NT, 5, 3, ""), 0xFFFFFFFF, false},
        {Windows(NT, 4, 0, ""), 0xFFFFFFFF, false},
        {Windows(NT, 7, 0, ""), 0xFFFFFFFF, false},
        {Windows(W9X, 4, 0, ""), 0xFFFFFFFF, false},  // Windows 95
    };
    for (const auto& c : cases) {
        const auto& v = c.version;
        EXPECT_EQ((systray::OsBit(v) & c.mask) != 0, c.applies)
            << v.dwPlatformId << ' ' << v.dwMajorVersion << '.' << v.dwMinorVersion << " '"
            << v.szCSDVersion << "' mask " << c.mask;
    }
}

class AppEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = videvov::testing::CurrentRoot();
        installed = root / "installed";
        fs::create_directories(installed);
    }

    // Creates the subkey, or opens it if it exists, and hands it over open; the caller closes it.
    HKEY Entry(const std::string& subkey)
    {
        HKEY key = nullptr;
        std::string path = std::string(systray::kApplicationsKey) + "\\" + subkey;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static void Text(HKEY key, const char* name, const std::string& value)
    {
        // A REG_SZ size counts the terminating null, hence the + 1.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    static void Number(HKEY key, const char* name, DWORD value)
    {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    fs::path Program(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        return file;
    }
    // A complete entry for XP (the default Windows).
    HKEY Full(const std::string& subkey, const std::string& name, const std::string& path,
              DWORD display = 1)
    {
        // The key stays open so that a test can replace values, such as OS, or add others, such as
        // Parameters, before closing it.
        HKEY key = Entry(subkey);
        Number(key, "OS", 0x80);
        Text(key, "Name", name);
        Text(key, "Path", path);
        Text(key, "WorkingDir", "");
        Number(key, "Display", display);
        return key;
    }

    // Files and folders of a test live below root; installed is the program folder given to
    // ReadAppEntries and starts empty.
    fs::path root, installed;
};

TEST_F(AppEntryTest, NamesDisplayAndCommandLine)
{
    auto tool = Program(root / "apps" / "tool").string();
    RegCloseKey(Full("a", "&Foo", tool));
    HKEY withParams = Full("b", "Bar && Co", tool, 0);
    Text(withParams, "Parameters", "-x \"y z\"");
    RegCloseKey(withParams);
    HKEY noDisplay = Entry("c");
    Number(noDisplay, "OS", 0x80);
    Text(noDisplay, "Name", "Baz");
    Text(noDisplay, "Path", tool);
    Text(noDisplay, "WorkingDir", root.string());
    RegCloseKey(noDisplay);

    auto entries = ReadAppEntries(installed);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->Name(), "&Foo");
    EXPECT_EQ(entries[0]->DisplayName(), "Foo");
    EXPECT_TRUE(entries[0]->Display());
    EXPECT_EQ(entries[0]->CommandLine(), "\"" + tool + "\"");
    EXPECT_EQ(entries[0]->FilePart(), "tool");
    // Full wrote an empty WorkingDir, which reads as no folder.
    EXPECT_FALSE(entries[0]->WorkingDir());
    // A single & marks the menu's access key and is dropped, while && stands for one literal &.
    EXPECT_EQ(entries[1]->DisplayName(), "Bar & Co");
    EXPECT_FALSE(entries[1]->Display());
    EXPECT_EQ(entries[1]->CommandLine(), "\"" + tool + "\" -x \"y z\"");
    EXPECT_EQ(entries[2]->Name(), "Baz");
    // Without a Display value the entry is kept but not displayed.
    EXPECT_FALSE(entries[2]->Display());
    EXPECT_TRUE(entries[2]->Found());
    EXPECT_EQ(entries[2]->WorkingDir(), root.string());
}

// Entries 1 to 3 are dropped: no OS value, an OS mask of 0x40 on a system whose bit is 0x80, and a
// name of 300 characters. Entries 4 to 6 stay, because a name of 259 characters fits and a bad
// path does not cost the entry its place.
TEST_F(AppEntryTest, MissingOrOversizedRequiredValuesDropTheEntry)
{
    auto tool = Program(root / "tool").string();
    HKEY noOs = Entry("1");
    Text(noOs, "Name", "x");
    RegCloseKey(noOs);
    HKEY otherOs = Full("2", "x", tool);
    Number(otherOs, "OS", 0x40);
    RegCloseKey(otherOs);
    RegCloseKey(Full("3", std::string(300, 'n'), tool));
    RegCloseKey(Full("4", std::string(259, 'n'), tool));
    HKEY longPath = Full("5", "p", "/" + std::string(299, 'p'));
    RegCloseKey(longPath);
    HKEY missingProgram = Full("6", "m", (root / "gone").string());
    RegCloseKey(missingProgram);

    auto entries = ReadAppEntries(installed);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->Name().size(), 259u);
    EXPECT_EQ(entries[1]->Name(), "p");  // a path that does not fit is absent
    EXPECT_EQ(entries[1]->Path(), "");
    EXPECT_FALSE(entries[1]->Found());
    EXPECT_EQ(entries[2]->Name(), "m");
    // Display was written as 1, yet an entry whose program is not found is not displayed and has
    // no command line.
    EXPECT_FALSE(entries[2]->Display());
    EXPECT_EQ(entries[2]->CommandLine(), "");
}

TEST_F(AppEntryTest, AtMost254SubkeysAreRead)
{
    // Written as one store file: 300 single writes take too long. OS and Name
    // are enough to keep an entry.
    fs::create_directories(root / "registry");
    std::ofstream store(root / "registry" / "machine.reg");
    store << "# Videvov registry store, format 1\n";
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", i);
        store << "\n[" << systray::kApplicationsKey << "\\" << name << "]\nOS=dword:00000080\nName=sz:"
              << name << "\n";
    }
    // Closing writes out what is still buffered, so the read below sees all 300 keys.
    store.close();
    EXPECT_EQ(ReadAppEntries(installed).size(), 254u);
}

TEST_F(AppEntryTest, StalePathIsLookedForInTheProgramFolderNotTheCurrentOne)
{
    // A file of the wanted name lies in the current folder, so a lookup there would wrongly find
    // it.
    auto planted = Program(root / "cwd" / "tool");
    auto current = fs::current_path();
    fs::current_path(planted.parent_path());
    RegCloseKey(Full("a", "A", (root / "old" / "tool").string()));
    HKEY withDir = Full("b", "B", (root / "old" / "tool").string());
    Text(withDir, "WorkingDir", root.string());
    RegCloseKey(withDir);

    // The program folder is still empty here, so neither entry may be found.
    auto notInstalled = ReadAppEntries(installed);
    ASSERT_EQ(notInstalled.size(), 2u);
    EXPECT_FALSE(notInstalled[0]->Found());
    EXPECT_EQ(notInstalled[0]->CommandLine(), "");

    // With the registry unchanged, adding the file to the program folder is enough: the next read
    // replaces the stale path, and an entry without a working folder gets the program folder.
    auto installedTool = Program(installed / "tool").string();
    auto entries = ReadAppEntries(installed);
    fs::current_path(current);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0]->Found());
    EXPECT_EQ(entries[0]->Path(), installedTool);
    EXPECT_EQ(entries[0]->WorkingDir(), installed.string());
    EXPECT_EQ(entries[1]->WorkingDir(), root.string());  // an existing folder is kept
    EXPECT_EQ(entries[0]->CommandLine(), "\"" + installedTool + "\"");

    // A bare name never moves.
    RegCloseKey(Full("c", "C", "tool"));
    // The file installed/tool exists by now, but only a path with a folder part is looked up
    // again. Entry c sorts third, hence index 2.
    EXPECT_FALSE(ReadAppEntries(installed).at(2)->Found());
}

TEST_F(AppEntryTest, StartGoesThroughCreateProcessWithTheWorkingFolder)
{
    auto tool = Program(root / "apps" / "my tool").string();
    HKEY key = Full("a", "A", tool);
    Text(key, "WorkingDir", root.string());
    Text(key, "Parameters", "--one \"two three\"");
    RegCloseKey(key);
    RegCloseKey(Full("b", "B", (root / "gone").string()));

    std::vector<win::ProcessLaunch> seen;
    // The hook records each launch that reaches process creation, and its true result makes Start
    // succeed.
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        seen.push_back(launch);
        return true;
    });
    auto entries = ReadAppEntries(installed);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0]->Start());
    EXPECT_FALSE(entries[1]->Start());
    // The hook refers to the local vector seen, so it is removed before that goes out of scope.
    win::SetProcessHook({});
    // Entry b has no program file, so its Start fails before the hook is reached.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].program, tool);
    // The quotes around the command line's parts keep "my tool" and "two three" whole as single
    // arguments.
    EXPECT_EQ(seen[0].arguments, (std::vector<std::string>{tool, "--one", "two three"}));
    EXPECT_EQ(seen[0].directory, root.string());
}

// The entry's mask is 0x80, so the same registry gives no entry under service pack text "1" and
// one under "Service Pack 2".
TEST_F(AppEntryTest, ServicePackDecidesOnXp)
{
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600, "1"));
    RegCloseKey(Full("a", "A", Program(root / "tool").string()));
    EXPECT_TRUE(ReadAppEntries(installed).empty());
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 2"));
    EXPECT_EQ(ReadAppEntries(installed).size(), 1u);
}

} // namespace
