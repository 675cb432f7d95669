/*
 * Converts between bytes and UTF-16 units one for one, so the length never changes.
 */
#include "win/latin1.h"

namespace win {

std::string NarrowLatin1(std::u16string_view wide)
{
    std::string narrow(wide.size(), '?');
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] <= 0xFF)
            narrow[i] = static_cast<char>(wide[i]);
    return narrow;
}

std::u16string WidenLatin1(std::string_view narrow)
{
    std::u16string wide(narrow.size(), u'\0');
    // Without the unsigned cast a signed char would extend its sign: byte 0xE9 must give U+00E9,
    // not U+FFE9.
    for (std::size_t i = 0; i < narrow.size(); ++i)
        wide[i] = static_cast<unsigned char>(narrow[i]);
    return wide;
}

} // namespace win
