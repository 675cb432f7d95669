#include "win/errors.h"
#include "win/folders.h"
#include "win/lasterror.h"
#include "win/version.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

OSVERSIONINFOA Version()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_TRUE(GetVersionExA(&info));
    return info;
}

TEST(VersionTest, XpUntilAnotherVersionIsChosen)
{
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
    wrongSize.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&wrongSize));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FoldersTest, WindowsFolderLiesUnderTheRoot)
{
    char buffer[512];
    UINT length = GetWindowsDirectoryA(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(buffer, length), (videvov::testing::CurrentRoot() / "windows").string());
    EXPECT_TRUE(std::filesystem::is_directory(buffer));
    EXPECT_EQ(GetWindowsDirectoryA(buffer, 3), length + 1);
}

TEST(FoldersTest, ModuleFileNameIsTheProgramAndCutsToTheBuffer)
{
    char buffer[4096];
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::filesystem::path(buffer).filename(), "system_tests");
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small, 4), std::string(buffer, 4));
}

} // namespace
