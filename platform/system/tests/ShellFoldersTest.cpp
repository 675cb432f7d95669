/*
 * Tests how the local application-data folder follows XDG_DATA_HOME and HOME, including creation
 * and failures. ScopedVariable changes the environment for one block and puts it back, so the
 * order of the nested blocks decides which variables each call sees.
 */
#include "win/errors.h"
#include "win/shellfolders.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets or clears a variable for the test's scope.
class ScopedVariable {
public:
    // A null value clears the variable. The name is kept as a pointer and must outlive the object.
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was not set before is removed again.
    ~ScopedVariable() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string LocalAppData(int flags, HRESULT expected)
{
    // The starting text shows that a failing call really empties the path.
    char path[260] = "untouched";
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | flags, nullptr, SHGFP_TYPE_CURRENT, path), expected);
    return path;
}

TEST(ShellFoldersTest, LocalAppDataFollowsTheDataHome)
{
    const auto root = videvov::testing::CurrentRoot();
    // Two missing levels show that parent folders are created too.
    const std::string data = (root / "data" / "home").string();
    {
        ScopedVariable xdg("XDG_DATA_HOME", data.c_str());
        EXPECT_EQ(LocalAppData(0, E_FAIL), ""); // missing and not asked to create
        EXPECT_EQ(LocalAppData(CSIDL_FLAG_CREATE, S_OK), data);
        EXPECT_TRUE(std::filesystem::is_directory(data));
    }
    ScopedVariable home("HOME", root.c_str());
    {
        // Set but empty must act like unset.
        ScopedVariable xdg("XDG_DATA_HOME", "");
        EXPECT_EQ(LocalAppData(CSIDL_FLAG_CREATE, S_OK), (root / ".local" / "share").string());
    }
    ScopedVariable xdg("XDG_DATA_HOME", nullptr);
    {
        // At the end of this block HOME points to the root again, which the last checks rely on.
        ScopedVariable none("HOME", nullptr);
        EXPECT_EQ(LocalAppData(CSIDL_FLAG_CREATE, E_FAIL), "");
    }
    // A file where the folder should be is no folder.
    std::filesystem::remove_all(root / ".local");
    std::filesystem::create_directories(root / ".local");
    std::ofstream(root / ".local" / "share") << "x";
    EXPECT_EQ(LocalAppData(CSIDL_FLAG_CREATE, E_FAIL), "");
    char path[260];
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, 0, path), E_INVALIDARG);
}

} // namespace
