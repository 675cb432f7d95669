/*
 * Builds security identifiers and tests whether the calling process counts as an administrator.
 * AllocateAndInitializeSid creates a tagged Sid behind the opaque PSID, CheckTokenMembership
 * checks the tag before it compares fields, and FreeSid releases the object.
 */
#include "win/security.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <unistd.h>

#include <cstring>
#include <new>

namespace {

// Marks memory as a Sid made here; AsSid compares it.
constexpr DWORD kSidMagic = 0x53494401;

struct Sid {
    DWORD magic;
    SID_IDENTIFIER_AUTHORITY authority;
    BYTE count;
    DWORD sub[8];
};

// Reads the tag through the pointer, so a non-null argument must point to readable memory of at
// least a DWORD.
const Sid* AsSid(PSID sid) {
    const auto* s = static_cast<const Sid*>(sid);
    return s != nullptr && s->magic == kSidMagic ? s : nullptr;
}

bool IsAdministrators(const Sid& sid) {
    constexpr BYTE nt[6] = {0, 0, 0, 0, 0, 5};
    return std::memcmp(sid.authority.Value, nt, sizeof nt) == 0 && sid.count == 2 &&
           sid.sub[0] == SECURITY_BUILTIN_DOMAIN_RID && sid.sub[1] == DOMAIN_ALIAS_RID_ADMINS;
}

} // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
    if (authority == nullptr || sid == nullptr || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The nothrow form turns a failed allocation into an error code instead of an exception.
    auto* s = new (std::nothrow) Sid{kSidMagic, *authority, count,
                                     {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7}};
    if (s == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Values beyond count are dropped: count 1 with 32 and 544 stores 32 and 0.
    for (unsigned i = count; i < 8; ++i)
        s->sub[i] = 0;
    *sid = s;
    return TRUE;
}

PSID FreeSid(PSID sid) {
    delete static_cast<Sid*>(sid);
    return nullptr;
}

// On failure *member keeps its old value.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL member) {
    const Sid* s = AsSid(sid);
    if (s == nullptr || member == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (token != nullptr) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *member = IsAdministrators(*s) && ::geteuid() == 0 ? TRUE : FALSE;
    return TRUE;
}
