// The caller token that the control passes to the logon helper with every
// identity call: HKLM "SOFTWARE\Vorlent\Videvov\GINA" "CallerToken", or the
// built-in text the helper also falls back to. Held in a wiping buffer.
#pragma once

#include "scu/SecureArray.h"

namespace vrlZeph::rizIVOD {

// Reads the token into the module; the control's start-up calls it once.
void InitGINAKey();
// The token as a NUL-terminated UTF-16 text (empty until InitGINAKey).
const scu::SecureArray<char16_t>& GetGINAKey();

} // namespace vrlZeph::rizIVOD
