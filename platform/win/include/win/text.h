// Narrow and wide text. Narrow text is UTF-8 on this platform, wide text UTF-16.
#pragma once

#include "win/types.h"

#include <string>
#include <string_view>

namespace win {

std::u16string ToWide(std::string_view narrow);
std::string ToNarrow(std::u16string_view wide);

// Length of a zero-terminated wide text.
std::size_t WideLength(const WCHAR* text);

// Case-insensitive comparison as Windows compares names (ASCII and Latin letters).
bool EqualNoCase(std::string_view a, std::string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
std::string FoldCase(std::string_view text);

} // namespace win
