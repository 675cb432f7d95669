/*
 * Converts between UTF-8 and UTF-16 and compares names without regard to case. Malformed input
 * never stops a conversion: U+FFFD takes its place. Case is folded on UTF-16 units, so narrow text
 * goes through ToWide, FoldUnit and ToNarrow before it is compared.
 */
#include "win/text.h"

namespace win {

std::u16string ToWide(std::string_view narrow)
{
    std::u16string wide;
    // Enough for any input: no sequence gives more units than it has bytes.
    wide.reserve(narrow.size());
    for (std::size_t i = 0; i < narrow.size();) {
        auto byte = static_cast<unsigned char>(narrow[i]);
        char32_t cp = 0xFFFD;
        std::size_t extra = 0;
        if (byte < 0x80) {
            cp = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            cp = byte & 0x1F;
            extra = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            cp = byte & 0x0F;
            extra = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            cp = byte & 0x07;
            extra = 3;
        }
        ++i;
        // No lead pattern matched: a stray continuation byte or 0xF8 and above.
        if (cp == 0xFFFD && byte >= 0x80) {
            wide.push_back(u'\uFFFD');
            continue;
        }
        bool valid = true;
        for (std::size_t k = 0; k < extra; ++k) {
            // The offending byte is not consumed and starts the next character: C3 41 gives
            // U+FFFD, then "A".
            if (i >= narrow.size() || (static_cast<unsigned char>(narrow[i]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (static_cast<unsigned char>(narrow[i]) & 0x3F);
            ++i;
        }
        if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            wide.push_back(u'\uFFFD');
        } else if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D and
            // DE00.
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
    }
    return wide;
}

std::string ToNarrow(std::u16string_view wide)
{
    std::string narrow;
    narrow.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        // The length test comes before the look at the next unit, so a high surrogate at the end
        // counts as unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            // Skips the low surrogate already used.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            narrow.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            narrow.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            narrow.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            narrow.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            narrow.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            narrow.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            narrow.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return narrow;
}

std::size_t WideLength(const WCHAR* text)
{
    std::size_t n = 0;
    // A null pointer counts as empty text.
    if (text)
        while (text[n])
            ++n;
    return n;
}

namespace {

// Folds to capitals, always one unit to one unit; U+00F7 is the division sign, not a letter.
char16_t FoldUnit(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 0x20);
    // Latin-1 small letters, except the sharp s and y with diaeresis.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    return c;
}

} // namespace

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    // Folding keeps the length, so unequal lengths cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldUnit(a[i]) != FoldUnit(b[i]))
            return false;
    return true;
}

std::string FoldCase(std::string_view text)
{
    std::u16string wide = ToWide(text);
    for (auto& c : wide)
        c = FoldUnit(c);
    return ToNarrow(wide);
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // Folding whole characters, not bytes, lets C3 A9 match C3 89 (U+00E9 and U+00C9).
    return FoldCase(a) == FoldCase(b);
}

} // namespace win
