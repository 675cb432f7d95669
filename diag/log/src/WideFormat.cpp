/*
 * Formats UTF-16 text by walking the format once, one conversion at a time. Texts and characters
 * are cut and padded here; an integer conversion is rebuilt as a narrow printf directive, run
 * through snprintf and widened again. Arguments are taken in the order of the format, so each must
 * be read with the type its length letters announce. The first conversion that is not known ends
 * the walk with false.
 */
#include "WideFormat.h"

#include "win/latin1.h"
#include "win/text.h"

#include <cstdio>
#include <string_view>

namespace diag {
namespace {

// Pads to the width with blanks, on the right for the "-" flag.
void Pad(std::u16string& text, std::u16string_view piece, int width, bool left)
{
    // The comparison comes before the subtraction because the sizes are unsigned: width 5 with a
    // piece of 2 fills 3, while width 2 with a piece of 5 fills 0 instead of wrapping.
    const std::size_t fill = width > 0 && static_cast<std::size_t>(width) > piece.size()
                                 ? static_cast<std::size_t>(width) - piece.size()
                                 : 0;
    if (!left)
        text.append(fill, u' ');
    text.append(piece);
    if (left)
        text.append(fill, u' ');
}

bool IsFlag(WCHAR c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

} // namespace

// The caller keeps va_start and va_end; args is used up here and cannot be read again without a
// copy.
bool FormatWide(const WCHAR* format, va_list args, std::u16string& text)
{
    text.clear();
    if (!format)
        return false;
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            text.push_back(*p);
            continue;
        }
        // A format ending in a lone "%" leaves p on the terminator. None of the scans below moves
        // past it, and the conversion check returns false before the loop could step over it.
        ++p;
        if (*p == u'%') {
            text.push_back(u'%');
            continue;
        }
        // The conversion as a narrow printf directive, for the integer conversions.
        std::string spec = "%";
        bool left = false;
        for (; IsFlag(*p); ++p) {
            left = left || *p == u'-';
            spec.push_back(static_cast<char>(*p));
        }
        int width = 0;
        if (*p == u'*') {
            width = va_arg(args, int);
            if (width < 0) {
                left = true;
                width = -width;
            }
            spec += std::to_string(width);
            ++p;
        } else {
            for (; IsDigit(*p); ++p) {
                width = width * 10 + (*p - u'0');
                spec.push_back(static_cast<char>(*p));
            }
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                for (; IsDigit(*p); ++p)
                    precision = precision * 10 + (*p - u'0');
            }
            // A "." without digits means precision 0. A negative value from "*" counts as no
            // precision, as in printf, and is left out of the directive.
            if (precision >= 0)
                spec += "." + std::to_string(precision);
        }
        std::string length;
        // Takes any run of these letters; a run that is no known length, such as "hhh", is refused
        // further down.
        while (*p == u'h' || *p == u'l' || *p == u'z')
            length.push_back(static_cast<char>(*p++));
        const WCHAR conversion = *p;
        if (conversion == u's') {
            const WCHAR* argument = va_arg(args, const WCHAR*);
            std::u16string_view piece = argument ? std::u16string_view(argument) : std::u16string_view(u"(null)");
            // The cut comes before the padding: "%5.2s" with "abc" gives three blanks and "ab".
            if (precision >= 0 && piece.size() > static_cast<std::size_t>(precision))
                piece = piece.substr(0, static_cast<std::size_t>(precision));
            Pad(text, piece, width, left);
            continue;
        }
        if (conversion == u'c') {
            // A WCHAR passed through "..." is promoted to int, so it has to be read as one.
            const WCHAR c = static_cast<WCHAR>(va_arg(args, int));
            Pad(text, std::u16string_view(&c, 1), width, left);
            continue;
        }
        const bool isSigned = conversion == u'd' || conversion == u'i';
        const bool isUnsigned = conversion == u'u' || conversion == u'o' || conversion == u'x' || conversion == u'X';
        if (!isSigned && !isUnsigned)
            return false;
        spec += length;
        spec.push_back(static_cast<char>(conversion));
        char buffer[128];
        int written = 0;
        // Arguments for h and hh also arrive promoted to int; snprintf narrows them by the length
        // letters in the directive.
        if (length.empty() || length == "h" || length == "hh")
            written = isSigned ? std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, int))
                               : std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, unsigned));
        else if (length == "l")
            written = isSigned ? std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long))
                               : std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, unsigned long));
        else if (length == "ll")
            written = isSigned ? std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long long))
                               : std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, unsigned long long));
        else if (length == "z")
            written = std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, std::size_t));
        else
            return false;
        // The buffer holds 127 characters and the terminator. A longer field, such as "%200d",
        // fails the whole message instead of being cut.
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer)
            return false;
        text += win::WidenLatin1(std::string_view(buffer, static_cast<std::size_t>(written)));
    }
    return true;
}

} // namespace diag
