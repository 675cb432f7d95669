// Security identifiers and the group test of a token.
//
// A process here belongs to the built-in Administrators group when its
// effective uid is 0; it belongs to no other group.
#pragma once

#include "win/handle.h"
#include "win/types.h"

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
using PSID = void*;
using PBOOL = BOOL*;

#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}

constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;

// A SID of the authority and the first `count` (at most 8) sub-authorities;
// FreeSid releases it. FALSE with ERROR_INVALID_PARAMETER for a count above 8
// or a null argument.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid);
PSID FreeSid(PSID sid);

// `token` must be null (the calling thread's own token). TRUE in *member when
// the SID is built-in Administrators and the effective uid is 0.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL member);
