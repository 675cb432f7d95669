// Run-time errors raised by this library.
#pragma once

#include "ax/Convert.h"
#include "ax/Error.h"

namespace vrlCB {

inline constexpr const char* kSource = "vrlCoolButtons";

[[noreturn]] inline void Raise(long number) { throw ax::RuntimeError(number, kSource); }

// Unlike Raise, which passes just a number, this supplies its own text: key 7 gives "There is no
// item with the key 7."
[[noreturn]] inline void RaiseNoKey(std::int32_t key)
{
    throw ax::RuntimeError(ax::errInvalidCall, kSource,
                           "There is no item with the key " + std::to_string(key) + ".");
}

} // namespace vrlCB
