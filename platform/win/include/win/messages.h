// The system message table: texts for the Win32 codes and HRESULTs the suite raises.
#pragma once

#include "win/types.h"

namespace win {

// The text of a Win32 code or HRESULT, or null for a code the table lacks.
// The text lives as long as the program.
const char* SystemMessage(DWORD code);

// A PC/SC code in words, lower case and without a full stop ("no smart card
// is in a reader"), for a sentence such as "... failed with error 0x8010000C:
// no smart card is in a reader."; null for a code it does not know.
const char* SmartCardErrorText(DWORD code);

} // namespace win
