#include "win/root.h"

#include <cstdlib>
#include <system_error>

namespace videvov {

std::filesystem::path RootDir()
{
    const char* env = std::getenv("VIDEVOV_ROOT");
    std::filesystem::path root = (env && *env) ? env : "/var/lib/videvov";
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    return root;
}

} // namespace videvov
