// Logon tokens: a handle that stands for a user (uid) in a logon session, and
// the impersonation of that user and session by the calling thread.
#pragma once

#include "win/handle.h"
#include "win/logon.h"

#include <sys/types.h>

namespace win {

// A token of the session for the process's own user; CloseHandle frees it.
HANDLE MakeLogonToken(const LUID& session);

// A token of another user in a session. Only root may make one for a uid
// other than its own: null with ERROR_ACCESS_DENIED otherwise.
HANDLE CreateUserToken(uid_t uid, const LUID& session);

// The uid the calling thread impersonates, else getuid().
uid_t CurrentUserId();

} // namespace win

// FALSE with ERROR_INVALID_HANDLE for a handle that is not a token. Tokens
// made by another copy of this library (a program and a library it loads) are
// tokens as well.
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();
