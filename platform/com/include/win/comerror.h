// The COM support library's message for an HRESULT: the system's text
// without its final line break; else "IDispatch error #%d" for the codes of
// IDispatch errors (0x80040200..0x8004FFFF, numbered from 0x200); else
// "Unknown error 0x%0lX".
#pragma once

#include "win/types.h"

#include <string>

namespace win {

std::string ComErrorMessage(HRESULT result);

} // namespace win
