// Wide formatting with the Windows conversions.
#include "p11/WideFormat.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::u16string Format(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = p11::detail::FormatWide(format, args);
    va_end(args);
    return text;
}

TEST(FormatWideTest, WideAndNarrowTextAndCharacters)
{
    EXPECT_EQ(Format(u"[%s|%ls|%ws]", u"w\u00e9", u"x", u"y"), u"[w\u00e9|x|y]");
    EXPECT_EQ(Format(u"[%hs|%S]", "n\xc3\xa9", "m"), u"[n\u00e9|m]");
    EXPECT_EQ(Format(u"[%c%C%hc]", u'\u20ac', 'a', 'b'), u"[\u20acab]");
    // The * takes its width, 3, from the arguments ahead of the text, and .2 cuts abc to ab.
    EXPECT_EQ(Format(u"[%5s|%-5s|%.2s|%*s]", u"ab", u"ab", u"abc", 3, u"a"), u"[   ab|ab   |ab|  a]");
    EXPECT_EQ(Format(u"[%s|%hs]", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)),
              u"[(null)|(null)]");
}

TEST(FormatWideTest, NumbersWithWindowsSizes)
{
    // l is 32 bits: a LONG or DWORD argument, as Windows callers pass them.
    EXPECT_EQ(Format(u"%ld %lu %lx", static_cast<LONG>(-5), static_cast<DWORD>(7), static_cast<DWORD>(0xBEEF)),
              u"-5 7 beef");
    // The precision of 8 pads with zeros by itself: 1234 becomes 00001234.
    EXPECT_EQ(Format(u"(0x%0.8x) %08X", 0x1234u, 0xABu), u"(0x00001234) 000000AB");
    EXPECT_EQ(Format(u"%I64d %lld %I64u", INT64_MIN, 1LL << 40, UINT64_MAX),
              u"-9223372036854775808 1099511627776 18446744073709551615");
    // hd keeps the low 16 bits, 70000 - 65536 = 4464, and hhu the low 8, 257 - 256 = 1.
    EXPECT_EQ(Format(u"%Iu %zu %hd %hhu", static_cast<std::size_t>(1) << 33, static_cast<std::size_t>(3), 70000, 257),
              u"8589934592 3 4464 1");
    EXPECT_EQ(Format(u"%.2f %e %+d", 2.5, 1.0, 3), u"2.50 1.000000e+00 +3");
}

TEST(FormatWideTest, PercentSignsStrayConversionsAndN)
{
    int written = 42;
    // An unknown conversion and a lone percent sign at the end stay as text; %n yields no text and
    // must not store through its pointer, so written keeps 42.
    EXPECT_EQ(Format(u"100%% %q %n| %", &written), u"100% %q | %");
    EXPECT_EQ(written, 42);
}

} // namespace
