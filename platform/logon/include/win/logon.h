// Logon sessions: which login of the machine a process or thread belongs to.
//
// A process's logon session is its systemd-logind session when it has one
// (read from its cgroup), else its Unix session (getsid). Setting
// VIDEVOV_LOGON_SOURCE=unix skips logind, so that a test can give a child
// process a session of its own with setsid(). Identifiers:
//   logind session "N"   LowPart N, HighPart 0
//   logind session "cN"  LowPart N, HighPart 2
//   Unix session N       LowPart N, HighPart 1
// A thread may impersonate another logon session; it then counts as that
// session until it reverts.
#pragma once

#include "win/types.h"

#include <sys/types.h>

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

namespace win {

// The logon session of a process; false with the last error set when the
// process cannot be examined.
bool ProcessLogonSession(int pid, LUID& session);

// The session the calling thread impersonates, else its process's.
bool CurrentLogonSession(LUID& session);

// True while the calling thread impersonates.
bool IsImpersonating();
void ImpersonateLogonSession(const LUID& session);
// The calling thread counts as that user (win::CurrentUserId) in that session.
void ImpersonateUser(uid_t uid, const LUID& session);
void RevertToSelf();

} // namespace win
