#include "win/token.h"

#include "win/errors.h"
#include "win/lasterror.h"

namespace win {
namespace {

class LogonToken : public KernelObject {
public:
    explicit LogonToken(const LUID& session) : m_session(session) {}
    const LUID& Session() const { return m_session; }

private:
    LUID m_session;
};

} // namespace

HANDLE MakeLogonToken(const LUID& session) { return MakeHandle(new LogonToken(session)); }

} // namespace win

BOOL ImpersonateLoggedOnUser(HANDLE token)
{
    auto* object = win::ObjectAs<win::LogonToken>(token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win::ImpersonateLogonSession(object->Session());
    return TRUE;
}

BOOL RevertToSelf()
{
    win::RevertToSelf();
    return TRUE;
}
