// The performance counter: a monotonic clock in ticks of 1 ns.
//
// Tests may stop the counter at a value of their choosing and move it on by
// hand (process-wide) to play with lifetimes without waiting.
#pragma once

#include "win/types.h"

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace win {

// From now on the counter reads value, until it is moved or released.
void FreezePerformanceCounter(LONGLONG value);
// Moves a frozen counter on by the given number of ticks.
void AdvancePerformanceCounter(LONGLONG ticks);
// The counter follows the clock again.
void ReleasePerformanceCounter();

} // namespace win
