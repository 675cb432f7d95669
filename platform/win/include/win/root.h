// The suite's root folder: every stand-in keeps its state below it.
//
// VIDEVOV_ROOT names the folder; when it is unset the root is /var/lib/videvov.
// The folder is created on first use.
#pragma once

#include <filesystem>

namespace videvov {

std::filesystem::path RootDir();

} // namespace videvov
