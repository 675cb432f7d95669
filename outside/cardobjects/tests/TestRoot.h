// The running test's own folder, where the certificate tests make their files.
#pragma once

#include "testing/root.h"

#include <string>

namespace cardobjects::testing {

inline std::string Root() { return videvov::testing::CurrentRoot().string(); }

} // namespace cardobjects::testing
