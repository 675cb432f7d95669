#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

namespace videvov::testing {
namespace {

std::filesystem::path g_root;

class FreshRoot : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "videvov-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        g_root = tmpl;
        setenv("VIDEVOV_ROOT", tmpl.c_str(), 1);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::error_code ignored;
        if (!std::getenv("VIDEVOV_KEEP_ROOT"))
            std::filesystem::remove_all(g_root, ignored);
        unsetenv("VIDEVOV_ROOT");
    }
};

} // namespace

std::filesystem::path CurrentRoot() { return g_root; }

std::string RootClosedToOthers()
{
    namespace fs = std::filesystem;
    // The root itself is opened by the case; every folder above it must let others pass.
    for (fs::path folder = g_root.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        std::error_code error;
        const fs::perms perms = fs::status(folder, error).permissions();
        if (!error && (perms & fs::perms::others_exec) == fs::perms::none)
            return "the folder " + folder.string() +
                   " is closed to other users and this case runs a part as another user; "
                   "give TMPDIR a folder every user may enter";
        if (folder == folder.root_path())
            break;
    }
    return {};
}

} // namespace videvov::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new videvov::testing::FreshRoot);
    return RUN_ALL_TESTS();
}
