#include "testing/root.h"
#include "testing/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

#ifdef VIDEVOV_ASAN
// AddressSanitizer's __tls_get_addr hook takes the 16 bytes before a loaded
// module's thread-local block for an old glibc's block header. Current glibc
// takes these blocks from malloc, so for a block 16 bytes into a page the hook
// reads the allocator's chunk header and records a range of gigabytes from
// near 0, and every leak check after that crashes in its tracer ("Tracer
// caught signal 11"). Where malloc puts the block follows the allocations
// before it, so it came only in some environments. Without the hook the
// blocks are still scanned: the thread's dtv, on the heap and reached from its
// thread pointer, points to them. ASAN_OPTIONS still overrides this.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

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
