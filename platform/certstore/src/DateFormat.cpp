/*
 * Converts a FILETIME to calendar fields and writes dates as text by a picture such as
 * "dd.MM.yyyy". GetDateFormatW checks its input, takes the caller's picture or chooses one, and
 * passes it to Format, which walks through it and has Field write each run of date letters.
 * FileTimeToSystemTime stands apart and uses integer arithmetic alone, so no time zone is applied.
 * Both report failure through the last error.
 */
#include "win/datetime.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char16_t* kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};
constexpr const char16_t* kMonths[] = {u"January", u"February", u"March", u"April",
                                       u"May", u"June", u"July", u"August",
                                       u"September", u"October", u"November", u"December"};

std::string UserLocale()
{
    // An empty variable counts as unset and the next one is tried.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            std::string locale(value);
            // Drops encoding and modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE".
            return locale.substr(0, locale.find_first_of(".@"));
        }
    return "C";
}

const char16_t* ShortFormat()
{
    struct Entry {
        const char* locale;
        const char16_t* format;
    };
    static constexpr Entry kFormats[] = {
        {"en_US", u"M/d/yyyy"}, {"en_GB", u"dd/MM/yyyy"}, {"fr_FR", u"dd/MM/yyyy"}, {"de_DE", u"dd.MM.yyyy"}};
    std::string locale = UserLocale();
    // The match is exact, so "en" or "C" falls through to the year-first format.
    for (const auto& entry : kFormats)
        if (locale == entry.locale)
            return entry.format;
    return u"yyyy-MM-dd";
}

// Pads with zeros but does not cut: 7 with two digits gives "07", 12 with one digit gives "12".
std::u16string Number(unsigned value, std::size_t digits)
{
    std::u16string text = win::ToWide(std::to_string(value));
    if (text.size() < digits)
        text.insert(0, digits - text.size(), u'0');
    return text;
}

// The month indexes kMonths unchecked, so callers must have made sure it is 1 to 12, as
// GetDateFormatW does. The weekday is the one in `date`, not worked out from the day.
std::u16string Field(char16_t letter, std::size_t count, const SYSTEMTIME& date)
{
    switch (letter) {
    case u'd':
        if (count >= 4)
            return kDays[date.wDayOfWeek % 7];
        if (count == 3)
            return std::u16string(kDays[date.wDayOfWeek % 7]).substr(0, 3);
        return Number(date.wDay, count);
    case u'M':
        if (count >= 4)
            return kMonths[date.wMonth - 1];
        if (count == 3)
            return std::u16string(kMonths[date.wMonth - 1]).substr(0, 3);
        return Number(date.wMonth, count);
    default: // y
        // For 2005, "y" gives "5", "yy" gives "05", and three or more letters give "2005".
        if (count <= 2)
            return Number(date.wYear % 100, count);
        return Number(date.wYear, 4);
    }
}

std::u16string Format(std::u16string_view picture, const SYSTEMTIME& date)
{
    std::u16string text;
    for (std::size_t i = 0; i < picture.size();) {
        char16_t c = picture[i];
        // Quoted text is copied without its quotes: "d 'of' MMMM" gives "3 of May". Two quotes
        // side by side, met outside quoted text, write one quote.
        if (c == u'\'') {
            std::size_t end = picture.find(u'\'', i + 1);
            if (end == i + 1) {
                text += u'\'';
                i += 2;
                continue;
            }
            // With no closing quote, the rest of the picture is taken as text.
            text += picture.substr(i + 1, end == picture.npos ? picture.npos : end - i - 1);
            i = end == picture.npos ? picture.size() : end + 1;
        } else if (c == u'd' || c == u'M' || c == u'y') {
            // Takes the whole run of one letter, since its length selects the form. Case counts:
            // 'D' or 'm' is copied as it stands.
            std::size_t count = 1;
            while (i + count < picture.size() && picture[i + count] == c)
                ++count;
            text += Field(c, count, date);
            i += count;
        } else {
            text += c;
            ++i;
        }
    }
    return text;
}

// Sakamoto's method; 0 is Sunday.
WORD DayOfWeek(int year, int month, int day)
{
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day at the year's end.
    // For 2024-03-01 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
    if (month < 3)
        --year;
    return static_cast<WORD>((year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7);
}

} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    // Refusing the top bit also keeps the year at 30828 or below, so it fits a WORD.
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint64_t ticks = (static_cast<std::uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    std::uint64_t milliseconds = ticks / 10000;
    // Signed, because dates before 1970 give a negative count.
    std::int64_t days = static_cast<std::int64_t>(milliseconds / 86400000) - 134774; // 1601 to 1970
    std::uint64_t rest = milliseconds % 86400000;
    // Days since 1970 to a civil date (Howard Hinnant's algorithm).
    days += 719468;
    // Day 0 is now 1 March of year 0, and an era is 400 years of 146097 days. For 1970-01-01: days
    // 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1 and year 369 + 1600 +
    // 1 = 1970.
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    auto year = static_cast<int>(yoe + era * 400 + (month <= 2));
    *systemTime = {static_cast<WORD>(year), static_cast<WORD>(month),
                   DayOfWeek(year, static_cast<int>(month), static_cast<int>(day)), static_cast<WORD>(day),
                   static_cast<WORD>(rest / 3600000), static_cast<WORD>(rest / 60000 % 60),
                   static_cast<WORD>(rest / 1000 % 60), static_cast<WORD>(rest % 1000)};
    return TRUE;
}

int GetDateFormatW(LCID /*locale*/, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateText,
                   int dateLength)
{
    // Flags only choose between the built-in pictures, so giving them along with a picture is an
    // error with its own code.
    if (!date || date->wMonth < 1 || date->wMonth > 12 || date->wDay < 1 || date->wDay > 31 ||
        dateLength < 0 || (format && flags)) {
        SetLastError(format && flags ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The long format wins if both flags are set; no flags at all means the short one.
    std::u16string picture = format ? std::u16string(format)
                                    : (flags & DATE_LONGDATE) ? u"dddd, MMMM d, yyyy" : ShortFormat();
    std::u16string text = Format(picture, *date);
    const int needed = static_cast<int>(text.size() + 1);
    // Comes before the buffer check, so a caller asking for the size may pass a null buffer.
    // "yyyy-MM-dd" needs 11.
    if (dateLength == 0)
        return needed;
    // A short buffer is left untouched.
    if (dateLength < needed || !dateText) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dateText, text.c_str(), static_cast<std::size_t>(needed) * sizeof(WCHAR));
    return needed;
}
