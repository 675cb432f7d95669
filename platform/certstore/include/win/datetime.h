// Dates as the user's locale writes them.
//
// The user's locale is the one the environment names (LC_ALL, LC_TIME, LANG,
// the first that is set), e.g. "de_DE.UTF-8"; its short date format comes
// from a table of the suite's own (en_US "M/d/yyyy", en_GB and fr_FR
// "dd/MM/yyyy", de_DE "dd.MM.yyyy"); any other locale writes "yyyy-MM-dd".
// Day and month names are English.
#pragma once

#include "win/systemtime.h"
#include "win/types.h"

using LCID = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD DATE_LONGDATE = 0x2;

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// `format` is a picture (d dd ddd dddd, M MM MMM MMMM, y yy yyyy, 'quoted
// text'), or null for the locale's format chosen by `flags`. Gives the length
// written with the terminating zero (the length needed when `dateLength` is
// 0), or 0 with the last error set.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateText,
                   int dateLength);
