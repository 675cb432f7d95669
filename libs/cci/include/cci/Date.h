// Dates of key attributes and their text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cci {

struct Date {
    std::uint32_t Year = 0;
    std::uint32_t Month = 0;
    std::uint32_t Day = 0;

    bool operator==(const Date&) const = default;
};

// "YYYYMMDD..." -> the date; a text shorter than 8 characters or with a
// non-digit among its first 8 gives (0, 0, 0).
Date DateFromText(std::string_view text);

// "YYYYMMDD" (year at most 9999, month and day at most 99) filled with the
// digit 0 to 14 characters.
std::string DateToText(const Date& date);

} // namespace cci
