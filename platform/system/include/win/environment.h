// Environment strings with %NAME% references.
#pragma once

#include "win/types.h"

#include <string>

// Replaces every %NAME% of source by the value of the environment variable
// NAME: an exact name first, then one that differs only in letter case. An
// unknown or empty reference stays as written, and so does a lone "%".
// Returns the size of the result in characters with its terminating zero; the
// result is written only when it fits in size characters (a null buffer or a
// size of 0 asks for the size). 0 with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR buffer, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR buffer, DWORD size);

namespace win {

// The text with its references replaced, as ExpandEnvironmentStringsW does.
std::u16string ExpandEnvironment(const std::u16string& text);

} // namespace win
