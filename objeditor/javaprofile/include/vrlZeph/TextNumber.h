// "The number of a text" as the Java-card profile dialogs read a box.
#pragma once

#include <QString>

#include <cstdint>

namespace vrlZeph {

// Blanks (spaces, tabs, line feeds) are skipped wherever they stand; then an
// optional sign, decimal digits and an optional decimal fraction, read up to
// the first character that cannot continue them. An exponent letter or a
// "&H"/"&O" prefix ends the number like any other character ("1E3" is 1,
// "&H10" is 0). A text that does not begin with a number gives 0.
double TextNumber(const QString& text);

// The same rounded to a whole number, halves to the even neighbour; error 6
// outside the signed 32-bit range.
std::int32_t TextWholeNumber(const QString& text);

// A whole text as a number: blanks around it, an optional sign, decimal
// digits with an optional fraction and exponent; anything else, the empty
// text included, is error 13.
double StrictNumber(const QString& text);

} // namespace vrlZeph
