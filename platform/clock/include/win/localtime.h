// The local time of day with milliseconds.
//
// Tests may freeze it at a moment of their choosing (process-wide).
#pragma once

#include "win/systemtime.h"

// The current local time (the time zone of the environment, TZ).
void GetLocalTime(SYSTEMTIME* time);

namespace win {

// From now on GetLocalTime gives this moment, until it is released.
void FreezeLocalTime(const SYSTEMTIME& time);
// GetLocalTime follows the clock again.
void ReleaseLocalTime();

} // namespace win
