// Test support: every test case runs in a fresh VIDEVOV_ROOT, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace videvov::testing {

// The root folder of the running test case.
std::filesystem::path CurrentRoot();

// Why a process of another user cannot reach the root (a folder above it that
// others may not enter, as a private TMPDIR is), or empty when it can.
std::string RootClosedToOthers();

} // namespace videvov::testing

// Skips a case that runs a part as another user where that user could not
// reach the root.
#define VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS()                                          \
    if (const std::string closed_ = ::videvov::testing::RootClosedToOthers(); !closed_.empty()) \
    GTEST_SKIP() << closed_
