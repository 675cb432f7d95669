// Logon tokens: a handle that stands for a logon session, and the
// impersonation of its session by the calling thread.
#pragma once

#include "win/handle.h"
#include "win/logon.h"

namespace win {

// A token of the session; CloseHandle frees it.
HANDLE MakeLogonToken(const LUID& session);

} // namespace win

// FALSE with ERROR_INVALID_HANDLE for a handle that is not a token.
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();
