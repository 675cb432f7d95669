/*
 * Turns the text of number boxes into numbers in two ways. The lenient reading takes what it can
 * up to the first character that does not fit, and gives 0 if there was no digit; the strict
 * reading throws a type mismatch unless the whole text is a number.
 */
#include "vrlZeph/TextNumber.h"

#include "ax/Convert.h"
#include "ax/Error.h"

#include <QRegularExpression>

#include <charconv>
#include <limits>
#include <string>

namespace vrlZeph {

double TextNumber(const QString& text)
{
    bool negative = false, sign = false, point = false, digits = false;
    std::string number; // digits and the point, without the sign
    for (QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        // A sign counts only before the first digit or point: "-3" gives -3, while "1-3" stops at
        // the 1.
        if (!sign && number.empty() && (c == u'+' || c == u'-')) {
            sign = true;
            negative = c == u'-';
        } else if (c >= u'0' && c <= u'9') {
            number += static_cast<char>(c.unicode());
            digits = true;
        } else if (c == u'.' && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    double value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed).ec ==
        std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    return negative ? -value : value;
}

std::int32_t TextWholeNumber(const QString& text)
{
    return ax::ToInt32(TextNumber(text));
}

double StrictNumber(const QString& text)
{
    static const QRegularExpression number(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)");
    bool ok = false;
    const double value = number.match(text).hasMatch() ? text.trimmed().toDouble(&ok) : 0;
    if (!ok)
        throw ax::RuntimeError(ax::errTypeMismatch);
    return value;
}

} // namespace vrlZeph
