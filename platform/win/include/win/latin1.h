// Byte-per-character conversions, as the C library makes them in its default
// "C" locale (glibc's own C locale refuses bytes above 0x7F, so these are
// written out here). Text in the ANSI code page is UTF-8: see win/text.h.
#pragma once

#include <string>
#include <string_view>

namespace win {

// Each UTF-16 unit up to U+00FF becomes the byte of that value; any unit
// above (surrogates included) becomes "?".
std::string NarrowLatin1(std::u16string_view wide);

// Each byte becomes the UTF-16 unit of that value.
std::u16string WidenLatin1(std::string_view narrow);

} // namespace win
