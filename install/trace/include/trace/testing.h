// Test hook of the logging library: the thread id that lines carry.
#pragma once

namespace trace::testing {

// Lines carry source() in place of the caller's thread id; null restores gettid().
void SetThreadIdSource(int (*source)());

} // namespace trace::testing
