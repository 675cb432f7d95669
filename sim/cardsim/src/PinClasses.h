// The class of a PIN character, as the simulated cards' PIN policies count it.
#pragma once

#include <cstdint>

namespace cardsim {

// 01 lower, 02 upper, 04 digit, 08 other printable, 10 control, 20 above 7F.
inline std::uint8_t ClassOf(std::uint8_t c)
{
    if (c >= 'a' && c <= 'z')
        return 0x01;
    if (c >= 'A' && c <= 'Z')
        return 0x02;
    if (c >= '0' && c <= '9')
        return 0x04;
    if (c >= 0x20 && c <= 0x7E)
        return 0x08;
    return c >= 0x80 ? 0x20 : 0x10;
}

} // namespace cardsim
