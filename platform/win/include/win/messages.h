// The system message table: texts for the Win32 codes and HRESULTs the suite raises.
#pragma once

#include "win/types.h"

namespace win {

// The text of a Win32 code or HRESULT, or null for a code the table lacks.
// The text lives as long as the program.
const char* SystemMessage(DWORD code);

} // namespace win
