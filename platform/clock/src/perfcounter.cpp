/*
 * Reads the monotonic clock as one count of nanoseconds, unless a frozen value held in
 * process-wide atomics stands in for it.
 */
#include "win/perfcounter.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

constexpr LONGLONG kTicksPerSecond = 1000000000;

std::atomic<bool> g_frozen{false};
std::atomic<LONGLONG> g_frozenValue{0};

} // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    if (!counter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (g_frozen) {
        counter->QuadPart = g_frozenValue;
        return TRUE;
    }
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        SetLastError(win::Win32FromErrno(errno));
        return FALSE;
    }
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    counter->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kTicksPerSecond + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

namespace win {

void FreezePerformanceCounter(LONGLONG value)
{
    // The value is stored before the flag, so a reader that sees the flag newly set does not pick
    // up the value from before this freeze.
    g_frozenValue = value;
    g_frozen = true;
}

// Without a freeze this changes only the stored value, which the next freeze overwrites.
void AdvancePerformanceCounter(LONGLONG ticks) { g_frozenValue += ticks; }

void ReleasePerformanceCounter() { g_frozen = false; }

} // namespace win
