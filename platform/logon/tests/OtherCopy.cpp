// A library with a copy of its own of the logon stand-in, as a loaded package has.
#include "win/token.h"

extern "C" __attribute__((visibility("default"))) HANDLE OtherCopyMakeToken(uid_t uid)
{
    return win::CreateUserToken(uid, LUID{42, 1});
}

// The uid the other copy sees while it impersonates the token; -1 when it refuses it.
extern "C" __attribute__((visibility("default"))) long OtherCopyImpersonate(HANDLE token)
{
    if (!ImpersonateLoggedOnUser(token))
        return -1;
    long uid = static_cast<long>(win::CurrentUserId());
    RevertToSelf();
    return uid;
}
