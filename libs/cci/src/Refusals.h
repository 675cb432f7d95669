// The exceptions of operations that a card kind refuses outright.
#pragma once

#include "cci/Errors.h"

namespace cci {

[[noreturn]] inline void ReadOnly() { throw Exception(ccReadOnly); }
[[noreturn]] inline void NotSupported() { throw Exception(ccNotSupported); }

} // namespace cci
