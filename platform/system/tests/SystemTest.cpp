/*
 * Tests the version setting, the Windows and program folders, and the expansion of environment
 * variables. The version and folder tests work below the root that videvov::testing::CurrentRoot()
 * gives, while the expansion tests set their own variables and remove them at the end. Buffer
 * sizes are tested on both sides of the limit, because the calls differ in what they return when a
 * buffer is short.
 */
#include "win/environment.h"
#include "win/errors.h"
#include "win/folders.h"
#include "win/program.h"
#include "win/lasterror.h"
#include "win/version.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The size must be filled in before the call, or GetVersionExA refuses the structure.
OSVERSIONINFOA Version()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_TRUE(GetVersionExA(&info));
    return info;
}

TEST(VersionTest, XpUntilAnotherVersionIsChosen)
{
    // Read before a setting is written, so this shows the built-in defaults.
    auto xp = Version();
    EXPECT_EQ(xp.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(xp.dwMajorVersion, 5u);
    EXPECT_EQ(xp.dwMinorVersion, 1u);

    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000));
    auto me = Version();
    EXPECT_EQ(me.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(me.dwMinorVersion, 90u);
    EXPECT_EQ(me.dwBuildNumber, 3000u);

    OSVERSIONINFOA wrongSize{};
    // A size other than the structure's own must be refused.
    wrongSize.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&wrongSize));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(VersionTest, ServicePackTextTravelsWithTheVersionAndIsCut)
{
    EXPECT_STREQ(Version().szCSDVersion, "");
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 2"));
    auto sp2 = Version();
    EXPECT_STREQ(sp2.szCSDVersion, "Service Pack 2");
    EXPECT_EQ(sp2.dwBuildNumber, 2600u);

    // szCSDVersion has 128 bytes, so 127 of the 300 characters remain beside the terminating zero.
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600, std::string(300, 'x')));
    EXPECT_EQ(std::strlen(Version().szCSDVersion), 127u);
}

TEST(FoldersTest, WindowsFolderLiesUnderTheRoot)
{
    char buffer[512];
    UINT length = GetWindowsDirectoryA(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(buffer, length), (videvov::testing::CurrentRoot() / "windows").string());
    EXPECT_TRUE(std::filesystem::is_directory(buffer));
    // With too small a buffer the result is the size needed, one more than the length because it
    // includes the zero.
    EXPECT_EQ(GetWindowsDirectoryA(buffer, 3), length + 1);

    length = GetSystemDirectoryA(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(buffer, length), (videvov::testing::CurrentRoot() / "windows" / "system32").string());
    EXPECT_TRUE(std::filesystem::is_directory(buffer));
}

TEST(FoldersTest, ModuleFileNameIsTheProgramAndCutsToTheBuffer)
{
    char buffer[4096];
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    // Ties the test to the name of its executable; renaming the program means changing this line.
    EXPECT_EQ(std::filesystem::path(buffer).filename(), "system_tests");
    char small[4] = {'x', 'x', 'x', 'x'};
    // Unlike the folder calls, a short buffer is filled and its size returned.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Compared by length, because the cut text has no terminating zero.
    EXPECT_EQ(std::string(small, 4), std::string(buffer, 4));
}

TEST(FoldersTest, ProgramFolderIsTheFolderOfTheProgramsFile)
{
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(win::ProgramFolder(), program.parent_path().string());
    // Holds for a program outside the root folder, where the result would be "/" itself.
    EXPECT_NE(win::ProgramFolder().back(), '/');
}

// A source text and what it must become.
struct ExpandCase {
    const char* source;
    const char* expanded;
};

TEST(EnvironmentTest, ExpandsKnownNamesAndKeepsTheRest)
{
    ::setenv("VIDEVOV_TEST_DIR", "/tmp/x", 1);
    ::setenv("Videvov_Mixed", "mixed", 1);
    ::setenv("videvov_mixed", "lower", 1);
    ::unsetenv("VIDEVOV_UNSET");
    // The cases cover both search steps of a name and the texts that must stay as they are. In the
    // one with two adjacent names, the scan goes on behind the unknown name's closing sign, so the
    // next sign opens a new name. A lone sign and an empty name are kept.
    const ExpandCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%VIDEVOV_TEST_DIR%\\cp.log", "/tmp/x\\cp.log"},
        {"%videvov_test_dir%", "/tmp/x"},   // another case
        {"%videvov_mixed%", "lower"},       // the exact name wins
        {"%VIDEVOV_UNSET%", "%VIDEVOV_UNSET%"},
        {"%VIDEVOV_UNSET%%VIDEVOV_TEST_DIR%", "%VIDEVOV_UNSET%/tmp/x"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"a%VIDEVOV_TEST_DIR%b%VIDEVOV_TEST_DIR%c", "a/tmp/xb/tmp/xc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // A null buffer asks for the size needed, which includes the zero.
        DWORD needed = ExpandEnvironmentStringsA(c.source, nullptr, 0);
        EXPECT_EQ(needed, std::strlen(c.expanded) + 1);
        // Filled with "x", so the text comparison also proves that the terminating zero was
        // written.
        std::string buffer(needed, 'x');
        EXPECT_EQ(ExpandEnvironmentStringsA(c.source, buffer.data(), needed), needed);
        EXPECT_STREQ(buffer.c_str(), c.expanded);
    }
    ::unsetenv("VIDEVOV_TEST_DIR");
    ::unsetenv("Videvov_Mixed");
    ::unsetenv("videvov_mixed");
}

TEST(EnvironmentTest, ShortBufferIsLeftAloneAndWideFormCountsUnits)
{
    ::setenv("VIDEVOV_TEST_NAME", "\xc3\xa9t\xc3\xa9", 1);  // "été"
    char small[4] = {'x', 'x', 'x', 'x'};
    // The value takes five bytes in UTF-8, as each "é" needs two; with the zero that makes 6, too
    // many for the buffer.
    EXPECT_EQ(ExpandEnvironmentStringsA("%VIDEVOV_TEST_NAME%", small, sizeof small), 6u);
    EXPECT_EQ(std::string(small, 4), "xxxx");

    WCHAR wide[8] = {};
    // The same value is three UTF-16 units, so 4 with the zero.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%VIDEVOV_TEST_NAME%", wide, 8), 4u);
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
    // One unit short: the size needed comes back again.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%VIDEVOV_TEST_NAME%", wide, 3), 4u);

    // 0 marks a failure, since even an empty text needs 1.
    EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, small, sizeof small), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ::unsetenv("VIDEVOV_TEST_NAME");
}

} // namespace
