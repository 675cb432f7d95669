// The Windows and system folders and the running program's own file.
#pragma once

#include "win/types.h"

using HMODULE = void*;

// The Windows folder, <root>/windows (created on first use). Returns the length
// without the terminating zero, or the size needed (with it) when the buffer is
// too small; 0 on failure.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

// The system folder, <root>/windows/system32 (created on first use), with the
// same results as GetWindowsDirectoryA.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// The path of the running program's executable (module must be null). Returns
// the length copied; a path that does not fit is cut to size characters without
// a terminating zero, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
