// The names of the SetupAPI error codes, which have no system text.
#pragma once

#include "win/types.h"

namespace yvell {

// "ERROR_..." for a code of the table, else null.
const char* SetupErrorName(DWORD code);

} // namespace yvell
