// Little-endian numbers in the cards' byte strings.
#pragma once

#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>

namespace cci {

inline std::uint16_t Word(const scu::Blob& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

} // namespace cci
