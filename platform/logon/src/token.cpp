#include "win/token.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <unistd.h>

namespace win {
namespace detail {

// Not in an anonymous namespace: its type name is the same in every copy of
// the library, so a token that another copy made is recognised as one.
class CUserToken : public KernelObject {
public:
    CUserToken(uid_t uid, const LUID& session) : m_uid(uid), m_session(session) {}
    ~CUserToken() override;
    uid_t Uid() const { return m_uid; }
    const LUID& Session() const { return m_session; }

private:
    uid_t m_uid;
    LUID m_session;
};

CUserToken::~CUserToken() = default;

} // namespace detail

HANDLE MakeLogonToken(const LUID& session) { return MakeHandle(new detail::CUserToken(::getuid(), session)); }

HANDLE CreateUserToken(uid_t uid, const LUID& session)
{
    if (uid != ::getuid() && ::geteuid() != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return MakeHandle(new detail::CUserToken(uid, session));
}

} // namespace win

BOOL ImpersonateLoggedOnUser(HANDLE token)
{
    auto* object = win::ObjectAs<win::detail::CUserToken>(token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win::ImpersonateUser(object->Uid(), object->Session());
    return TRUE;
}

BOOL RevertToSelf()
{
    win::RevertToSelf();
    return TRUE;
}
