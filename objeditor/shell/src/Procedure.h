// Every procedure of the editor runs under the error trap: an error that it
// does not handle goes to the kit, which answers "leave", and the procedure
// returns its empty result.
#pragma once

#include "ax/Error.h"
#include "errortrap/ErrorTrap.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>

namespace vrlZeph {

inline constexpr const char* kModuleName = "vrlZeph";

void TrapCurrentError(const char* procedure);

// A 32-bit value as a signed 16-bit integer; error 6 (overflow) beyond.
inline std::int16_t ToShort(std::int32_t value)
{
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
        throw ax::RuntimeError(ax::errOverflow, kModuleName);
    return static_cast<std::int16_t>(value);
}

template <class F>
auto Procedure(const char* procedure, F&& body) -> decltype(body())
{
    using Result = decltype(body());
    try {
        errortrap::Scope scope(std::string(kModuleName) + "." + procedure);
        return body();
    } catch (...) {
        TrapCurrentError(procedure);
    }
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

} // namespace vrlZeph
