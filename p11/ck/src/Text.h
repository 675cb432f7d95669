// The blank-padded text fields of the PKCS#11 structures.
#pragma once

#include "Cryptoki.h"

#include <cstddef>
#include <string_view>

namespace p11 {

// Fills the field with the text and blanks; a longer text is cut at the last
// whole UTF-8 character that fits.
void PadCopy(CK_UTF8CHAR* field, std::size_t size, std::string_view text);

template <std::size_t N>
void PadCopy(CK_UTF8CHAR (&field)[N], std::string_view text)
{
    PadCopy(field, N, text);
}

} // namespace p11
