/*
 * Converts between bytes, characters and hexadecimal text, and shortens text for display. The byte
 * and character conversions copy by explicit length, so a zero byte does not end them; Stringize
 * is the one that stops there. The hexadecimal reader replaces what it cannot read with zero
 * instead of failing.
 */
#include "scu/Strings.h"

namespace scu {

const std::string AsString(const Blob& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string AsString(Blob& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const Blob AsBlob(const std::string& text)
{
    return Blob(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

Blob AsBlob(std::string& text)
{
    return Blob(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string Stringize(const Blob& bytes)
{
    auto end = bytes.find(static_cast<unsigned char>(0));
    return std::string(reinterpret_cast<const char*>(bytes.data()),
                       end == Blob::npos ? bytes.size() : end);
}

std::string AsHexString(const Blob& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first: 0x3C gives "3", then "C".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Blob BlobFromHexString(const std::string& hex)
{
    // Makes the length even, so padded[i + 1] below stays inside the text: "ABC" is read as "0ABC"
    // and gives 0x0A, 0xBC.
    std::string padded = (hex.size() % 2) ? "0" + hex : hex;
    Blob bytes;
    bytes.reserve(padded.size() / 2);
    for (std::size_t i = 0; i < padded.size(); i += 2) {
        int hi = HexDigitValue(padded[i]);
        int lo = HexDigitValue(padded[i + 1]);
        // One bad digit zeroes the whole pair, and the bytes after it keep their places: "1G22"
        // gives 0x00, 0x22.
        bytes.push_back(hi < 0 || lo < 0 ? 0 : static_cast<unsigned char>(hi << 4 | lo));
    }
    return bytes;
}

// Rounds up without adding to bits first, which could overflow near the maximum: 9 bits give 1 + 1
// = 2 bytes.
unsigned int LengthFromBits(unsigned int bits) { return bits / 8 + (bits % 8 ? 1 : 0); }

unsigned int LengthInBits(unsigned int bytes) { return bytes * 8u; }

std::string CutAtWord(const std::string& text, std::size_t most)
{
    if (text.size() <= most)
        return text;
    static const std::string mark = "...";
    // No room for text beside the mark, so the plain beginning is returned without it.
    if (most <= mark.size())
        return text.substr(0, most);
    const std::size_t room = most - mark.size();
    // Looks for a blank at or before room, so a word that ends exactly there is kept. For "Hello,
    // world again" and most 12, room is 9 and the blank is at 6; the loop steps back over the
    // comma to 5, giving "Hello...".
    std::size_t end = text.find_last_of(' ', room);
    while (end != std::string::npos && end > 0 && (text[end - 1] == ' ' || text[end - 1] == ',' || text[end - 1] == ';' ||
                                                   text[end - 1] == '-' || text[end - 1] == ':'))
        --end;
    // No blank was found, or only blanks and punctuation stood before it; the cut then falls at
    // room itself.
    if (end == std::string::npos || end == 0)
        end = room;
    return text.substr(0, end) + mark;
}

} // namespace scu
