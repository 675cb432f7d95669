// Test support: every test case runs in a fresh VIDEVOV_ROOT, removed afterwards.
#pragma once

#include <filesystem>

namespace videvov::testing {

// The root folder of the running test case.
std::filesystem::path CurrentRoot();

} // namespace videvov::testing
