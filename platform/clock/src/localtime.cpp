/*
 * Answers with a frozen moment when one is set, otherwise splits the realtime clock into local
 * calendar fields; one mutex guards the frozen value shared by readers and setters.
 */
#include "win/localtime.h"

#include <ctime>
#include <mutex>
#include <optional>

namespace {

std::mutex g_localTimeLock;
std::optional<SYSTEMTIME> g_frozenLocalTime;

} // namespace

void GetLocalTime(SYSTEMTIME* time)
{
    if (!time)
        return;
    {
        std::lock_guard guard(g_localTimeLock);
        if (g_frozenLocalTime) {
            *time = *g_frozenLocalTime;
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    // tm counts months from 0, so August arrives as 7 and is stored as 8.
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    // tm_sec may be 60 in a leap second; it is held at 59 so the field stays within 0 to 59.
    time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

namespace win {

void FreezeLocalTime(const SYSTEMTIME& time)
{
    std::lock_guard guard(g_localTimeLock);
    g_frozenLocalTime = time;
}

void ReleaseLocalTime()
{
    std::lock_guard guard(g_localTimeLock);
    g_frozenLocalTime.reset();
}

} // namespace win
