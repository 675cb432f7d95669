/*
 * Keeps an inherited VIDEVOV_ROOT; otherwise mkdtemp completes the folder name in place, and the
 * process aborts if either step fails.
 */
#include "Fuzz.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

void UsePrivateRoot()
{
    if (std::getenv("VIDEVOV_ROOT"))
        return;
    std::string folder = (std::filesystem::temp_directory_path() / "videvov-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data()) || setenv("VIDEVOV_ROOT", folder.c_str(), 1) != 0)
        std::abort();
}

} // namespace fuzz
