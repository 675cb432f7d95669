/*
 * Formats UTF-16 text in the manner of printf with the Windows size prefixes. FormatWide copies
 * plain text and parses each conversion into a Conversion, for which AppendConversion then takes
 * the value. Numbers go through snprintf with a rebuilt narrow spec, while strings and characters
 * are cut and padded here. One argument list runs through all the helpers, so each must read
 * exactly the type its conversion names, or every later value is misread.
 */
#include "p11/WideFormat.h"

#include "win/text.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace p11::detail {
namespace {

enum class Width { Default, Char, Short, Long32, Long64, Size, LongDouble, Wide, Narrow };

struct Conversion {
    std::string flags;
    // For width and precision, -1 means not given; a precision of 0 is a real one.
    int width = -1;
    int precision = -1;
    bool leftAligned = false;
    Width size = Width::Default;
    char16_t type = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Leaves p at the first non-digit. With no digits it returns 0, so "%.f" gets precision 0.
int ReadNumber(const char16_t*& p)
{
    int value = 0;
    while (IsDigit(*p))
        value = value * 10 + (*p++ - u'0');
    return value;
}

// A '*' takes its count from the arguments, ahead of the value to be formatted.
int ReadCount(const char16_t*& p, va_list& args)
{
    if (*p == u'*') {
        ++p;
        return va_arg(args, int);
    }
    return ReadNumber(p);
}

Width ReadSize(const char16_t*& p)
{
    std::u16string_view rest(p);
    auto take = [&p](std::size_t n, Width size) {
        p += n;
        return size;
    };
    // The longer prefixes are tested first; otherwise "hh" would be read as "h", and "I64" as "I"
    // followed by stray digits.
    if (rest.starts_with(u"hh")) return take(2, Width::Char);
    if (rest.starts_with(u"ll")) return take(2, Width::Long64);
    if (rest.starts_with(u"I64")) return take(3, Width::Long64);
    if (rest.starts_with(u"I32")) return take(3, Width::Long32);
    switch (*p) {
    case u'h': return take(1, Width::Short);
    // A long has 32 bits on Windows, so 'l' reads no more than an int; only "ll" and "I64" always
    // read 64 bits.
    case u'l': return take(1, Width::Long32);
    case u'w': return take(1, Width::Wide);
    case u'L': return take(1, Width::LongDouble);
    case u'I': case u'z': case u'j': case u't': return take(1, Width::Size);
    default: return Width::Default;
    }
}

// The spec without its size, for one call of snprintf with a value of type T.
template <class T>
void AppendNumber(std::u16string& out, const Conversion& c, const char* size, T value)
{
    // Rebuilds the spec with the size that fits T: "%-8.3I64d" becomes "%-8.3lld".
    std::string spec = "%" + c.flags;
    if (c.width >= 0)
        spec += std::to_string(c.width);
    if (c.precision >= 0)
        spec += "." + std::to_string(c.precision);
    spec += size;
    spec += static_cast<char>(c.type);
    char text[512];
    // snprintf returns the full length even when it had to cut, so the append is limited to the
    // 511 characters that text can hold.
    int length = std::snprintf(text, sizeof text, spec.c_str(), value);
    if (length > 0)
        out.append(text, text + std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

void AppendText(std::u16string& out, const Conversion& c, std::u16string_view text)
{
    // The precision cuts before the width pads, both in UTF-16 units: "%5.2s" with "abc" gives
    // three spaces and "ab".
    if (c.precision >= 0 && text.size() > static_cast<std::size_t>(c.precision))
        text = text.substr(0, static_cast<std::size_t>(c.precision));
    std::size_t pad = c.width > 0 && static_cast<std::size_t>(c.width) > text.size()
                          ? static_cast<std::size_t>(c.width) - text.size() : 0;
    if (!c.leftAligned)
        out.append(pad, u' ');
    out.append(text);
    if (c.leftAligned)
        out.append(pad, u' ');
}

// Decides how 's' and 'c' arguments are read: narrow with 'h' or as 'S' and 'C', else wide.
bool IsNarrow(Width size, char16_t type) { return size == Width::Short || type == u'S' || type == u'C'; }

void AppendSigned(std::u16string& out, const Conversion& c, va_list& args)
{
    switch (c.size) {
    case Width::Long64: AppendNumber(out, c, "ll", va_arg(args, long long)); break;
    case Width::Size: AppendNumber(out, c, "ll", static_cast<long long>(va_arg(args, std::intptr_t))); break;
    // Variadic calls promote char and short to int, so an int is read and then narrowed: "%hhd"
    // with 300 prints 44.
    case Width::Char: AppendNumber(out, c, "", static_cast<signed char>(va_arg(args, int))); break;
    case Width::Short: AppendNumber(out, c, "", static_cast<short>(va_arg(args, int))); break;
    default: AppendNumber(out, c, "", va_arg(args, int)); break;
    }
}

void AppendUnsigned(std::u16string& out, const Conversion& c, va_list& args)
{
    switch (c.size) {
    case Width::Long64: AppendNumber(out, c, "ll", va_arg(args, unsigned long long)); break;
    case Width::Size:
        AppendNumber(out, c, "ll", static_cast<unsigned long long>(va_arg(args, std::uintptr_t)));
        break;
    case Width::Char: AppendNumber(out, c, "", static_cast<unsigned char>(va_arg(args, unsigned))); break;
    case Width::Short: AppendNumber(out, c, "", static_cast<unsigned short>(va_arg(args, unsigned))); break;
    default: AppendNumber(out, c, "", va_arg(args, unsigned)); break;
    }
}

void AppendConversion(std::u16string& out, const Conversion& c, va_list& args)
{
    switch (c.type) {
    case u'd': case u'i':
        AppendSigned(out, c, args);
        break;
    case u'u': case u'o': case u'x': case u'X':
        AppendUnsigned(out, c, args);
        break;
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        if (c.size == Width::LongDouble)
            AppendNumber(out, c, "L", va_arg(args, long double));
        else
            AppendNumber(out, c, "", va_arg(args, double));
        break;
    case u'p':
        AppendNumber(out, c, "", va_arg(args, void*));
        break;
    case u'c': case u'C': {
        int value = va_arg(args, int);
        // The cast through unsigned char keeps the byte 0xE9 at U+00E9 instead of sign-extending
        // it to 0xFFE9.
        char16_t ch = IsNarrow(c.size, c.type) ? static_cast<unsigned char>(value) : static_cast<char16_t>(value);
        AppendText(out, c, std::u16string_view(&ch, 1));
        break;
    }
    case u's': case u'S':
        if (IsNarrow(c.size, c.type)) {
            const char* text = va_arg(args, const char*);
            AppendText(out, c, win::ToWide(text ? text : "(null)"));
        } else {
            // The string must end in a null even when a precision is given, since its whole length
            // is measured before the cut.
            const WCHAR* text = va_arg(args, const WCHAR*);
            AppendText(out, c, text ? std::u16string_view(text) : u"(null)");
        }
        break;
    // Writes nothing through the pointer, but still consumes it to keep the later arguments in
    // step.
    case u'n':
        (void)va_arg(args, void*);
        break;
    default:
        break;
    }
}

} // namespace

std::u16string FormatWide(LPCWSTR format, va_list args)
{
    va_list rest;
    // The helpers advance this copy, so the caller's list stays where it was.
    va_copy(rest, args);
    std::u16string out;
    for (const char16_t* p = format; *p;) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        const char16_t* start = p++;
        if (*p == u'%') {
            out += *p++;
            continue;
        }
        Conversion c;
        // Takes a leading '0' as a flag before the width is read: "%08x" has flag '0' and width 8.
        for (; *p && std::u16string_view(u"-+ #0").find(*p) != std::u16string_view::npos; ++p)
            c.flags += static_cast<char>(*p);
        c.leftAligned = c.flags.find('-') != std::string::npos;
        if (*p == u'*' || IsDigit(*p)) {
            c.width = ReadCount(p, rest);
            // A negative width from '*' means left-aligned: -8 acts as "-" with width 8.
            if (c.width < 0) {
                c.flags += '-';
                c.leftAligned = true;
                c.width = -c.width;
            }
        }
        if (*p == u'.') {
            ++p;
            c.precision = ReadCount(p, rest);
            if (c.precision < 0)
                c.precision = -1; // a negative precision counts as none
        }
        c.size = ReadSize(p);
        c.type = *p;
        // Also catches a format that ends inside a conversion, as the type is then 0. p stays on
        // the unknown character, which the loop handles next: "%5y" copies "%5" and then "y". An
        // argument already taken by '*' stays consumed.
        if (std::u16string_view(u"diuoxXeEfFgGaApcCsSn").find(c.type) == std::u16string_view::npos) {
            out.append(start, p); // not a conversion: copied as it stands
            continue;
        }
        ++p;
        AppendConversion(out, c, rest);
    }
    va_end(rest);
    return out;
}

} // namespace p11::detail
