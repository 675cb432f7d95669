// printf-style formatting of UTF-16 formats and texts.
#pragma once

#include "win/types.h"

#include <cstdarg>
#include <string>

namespace diag {

// False for a conversion the wide log does not know (the text is then unusable).
bool FormatWide(const WCHAR* format, va_list args, std::u16string& text);

} // namespace diag
