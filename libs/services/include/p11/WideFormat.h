// printf-style formatting of wide text with the conversions of the Windows
// wide functions: %s and %c take WCHAR text, %hs/%S and %hc/%C narrow text,
// and l is 32 bits wide (ll and I64 are 64, I and z the size of a pointer).
#pragma once

#include "win/types.h"

#include <cstdarg>
#include <string>

namespace p11::detail {

// %n writes nothing (its pointer is consumed); an unknown conversion is copied as it stands.
std::u16string FormatWide(LPCWSTR format, va_list args);

} // namespace p11::detail
