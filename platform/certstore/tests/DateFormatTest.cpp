/*
 * Checks how GetDateFormatW renders one fixed day, in the short form of a locale and through
 * explicit pictures. March5th2024 builds the day from a FILETIME, so the weekday comes out of the
 * conversion, and Format makes the text with a sizing call followed by a writing call. The short
 * form follows LC_ALL, which the first test sets for each case and clears at its end.
 */
#include "win/datetime.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::u16string Format(const SYSTEMTIME& date, DWORD flags, const char16_t* picture)
{
    int length = GetDateFormatW(LOCALE_USER_DEFAULT, flags, &date, picture, nullptr, 0);
    EXPECT_GT(length, 0);
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    EXPECT_EQ(length, GetDateFormatW(LOCALE_USER_DEFAULT, flags, &date, picture, text.data(), length));
    // The reported length counts the terminating null, which is dropped here: "3/5/2024" is
    // reported as 9 and leaves 8 characters.
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

SYSTEMTIME March5th2024()
{
    // 2024-03-05 00:00 UTC as a FILETIME.
    constexpr std::uint64_t ticks = (1709596800ull + 11644473600ull) * 10000000ull;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME date{};
    EXPECT_TRUE(FileTimeToSystemTime(&time, &date));
    return date;
}

TEST(DateFormat, ShortDateOfTheUsersLocale)
{
    const SYSTEMTIME date = March5th2024();
    EXPECT_EQ(2, date.wDayOfWeek);
    struct Case {
        const char* locale;
        const char16_t* text;
    };
    const Case cases[] = {{"en_US.UTF-8", u"3/5/2024"}, {"de_DE.UTF-8", u"05.03.2024"},
                          {"en_GB", u"05/03/2024"}, {"C", u"2024-03-05"}};
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(std::u16string(c.text), Format(date, DATE_SHORTDATE, nullptr)) << c.locale;
    }
    unsetenv("LC_ALL");
}

TEST(DateFormat, Pictures)
{
    const SYSTEMTIME date = March5th2024();
    EXPECT_EQ(u"Tuesday, 5 March 24", Format(date, 0, u"dddd, d MMMM yy"));
    EXPECT_EQ(u"Tue Mar 05 '2024", Format(date, 0, u"ddd MMM dd ''yyyy"));
    EXPECT_EQ(u"day 5 of 3", Format(date, 0, u"'day' d 'of' M"));
    WCHAR shortBuffer[4];
    // The year takes four characters plus the terminating null, so a buffer of four is one short.
    EXPECT_EQ(0, GetDateFormatW(LOCALE_USER_DEFAULT, 0, &date, u"yyyy", shortBuffer, 4));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    SYSTEMTIME bad = date;
    bad.wMonth = 13;
    EXPECT_EQ(0, GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &bad, nullptr, nullptr, 0));
}

} // namespace
