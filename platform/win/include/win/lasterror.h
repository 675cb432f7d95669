// The per-thread last-error value.
#pragma once

#include "win/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

namespace win {

// Win32 code for an errno value. Stand-ins convert before they raise, so that
// errno and Win32 numbers never mix.
DWORD Win32FromErrno(int error);

} // namespace win
