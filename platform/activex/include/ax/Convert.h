// The run time's numeric conversions.
#pragma once

#include <cstdint>

namespace ax {

// Nearest integer, halves to the even neighbour.
double Round(double value);

// Conversion to a 16-bit integer (rounded as Round): error 6 when out of range.
std::int16_t ToInt16(double value);

// Conversion to a 32-bit integer (rounded as Round): error 6 when out of range.
std::int32_t ToInt32(double value);

// Pixels and twips: 15 twips a pixel (96 pixels an inch).
constexpr int kTwipsPerPixel = 15;
inline double TwipsToPixels(double twips) { return twips / kTwipsPerPixel; }
inline double PixelsToTwips(double pixels) { return pixels * kTwipsPerPixel; }

} // namespace ax
