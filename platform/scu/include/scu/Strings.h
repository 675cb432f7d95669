// Conversions between byte strings and text.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace scu {

using Blob = std::basic_string<unsigned char>;
// A byte string of text (reader names, labels) as the card libraries pass it.
using stringEx = std::string;

// The same bytes as characters, zero bytes included.
const std::string AsString(const Blob& bytes);
std::string AsString(Blob& bytes);

// The bytes of a byte container (a Blob, a SecureBytes) read as characters,
// zero bytes included, without a copy: valid while the container is unchanged.
template <class Bytes>
std::string_view AsText(const Bytes& bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The same bytes in the opposite order (between big- and little-endian numbers).
template <class Bytes>
Bytes Reversed(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The same characters as bytes.
const Blob AsBlob(const std::string& text);
Blob AsBlob(std::string& text);

// The bytes before the first zero byte; all of them when there is none.
std::string Stringize(const Blob& bytes);

// Two upper-case hexadecimal digits per byte, no separators.
std::string AsHexString(const Blob& bytes);

// The value of one hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// The bytes of a hexadecimal text; an odd-length text is read with a leading "0".
// A pair that is not hexadecimal yields 0.
Blob BlobFromHexString(const std::string& hex);

// Bytes needed for a number of bits, and bits in a number of bytes (modulo 2^32).
unsigned int LengthFromBits(unsigned int bits);
unsigned int LengthInBits(unsigned int bytes);

// The text cut to at most `most` bytes between two words, with "..." where
// it was cut (a tooltip field); a text that fits comes back whole, and one
// without a blank early enough is cut inside its first word.
std::string CutAtWord(const std::string& text, std::size_t most);

} // namespace scu
