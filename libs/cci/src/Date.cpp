/*
 * Converts between a Date and digit text in year, month, day order, reading the first eight
 * characters and writing fourteen, so that 20240229 comes back as 20240229000000.
 */
#include "cci/Date.h"

#include <algorithm>
#include <cstdio>

namespace cci {
namespace {

// The decimal value of text[begin, end), or false when a character is not a digit.
bool ReadDecimal(std::string_view text, std::size_t begin, std::size_t end, std::uint32_t& value)
{
    value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return true;
}

} // namespace

Date DateFromText(std::string_view text)
{
    Date date;
    // Only digits are checked, not calendar ranges. A failure returns a fresh Date, because date
    // may be partly filled by then.
    if (text.size() < 8 || !ReadDecimal(text, 0, 4, date.Year) ||
        !ReadDecimal(text, 4, 6, date.Month) || !ReadDecimal(text, 6, 8, date.Day))
        return Date{};
    return date;
}

std::string DateToText(const Date& date)
{
    char text[16];
    // The caps keep each field at its width, so the text has eight digits before the zeros are
    // added.
    std::snprintf(text, sizeof text, "%04u%02u%02u", std::min<unsigned>(date.Year, 9999),
                  std::min<unsigned>(date.Month, 99), std::min<unsigned>(date.Day, 99));
    std::string result(text);
    result.resize(14, '0');
    return result;
}

} // namespace cci
