// vrlCmPC: the card-module plug-in of the help-desk unblock, over the card
// library and a GSC-IS proxy card object of its own.
#include "unblock/CardModuleInterface.h"

#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/Errors.h"
#include "cci/GscisProxy.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"

#include "iop/SmartCard.h"
#include "scu/Exception.h"
#include "scu/SecureArray.h"
#include "win/errors.h"
#include "win/text.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace {

constexpr std::uint8_t kUserPinCode = 0x00;
constexpr int kUserPinType = 0;
// The PIN state the card keeps after the reset: in use.
const scu::Blob kPinInUse = {0x02};

// Owned jointly by the table and by the calls running on it, so it can leave the table while a
// call still uses it.
struct CSession {
    std::mutex Lock; // one plug-in call on the session at a time
    cci::CCardHandle Card;
    cci::CGscProxyCardPtr Proxy;
};

// The live sessions by handle; handles count up and are never reused.
struct CSessionTable {
    std::mutex Lock;
    std::map<std::uintptr_t, std::shared_ptr<CSession>> Sessions;
    std::uintptr_t Next = 0x1000;
};

CSessionTable& Table()
{
    // Kept for the process: the library is never unloaded (-z nodelete).
    static CSessionTable* table = new CSessionTable;
    return *table;
}

// The pointer is copied under the table's lock, so the session outlives a Disconnect that erases
// it a moment later. The session's own lock is not taken here.
std::shared_ptr<CSession> Find(HANDLE handle)
{
    CSessionTable& table = Table();
    std::lock_guard<std::mutex> lock(table.Lock);
    auto it = table.Sessions.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.Sessions.end() ? nullptr : it->second;
}

// The call on a live session under its lock, with the card lock held and
// the access-control applet selected; a failure of the card or the library
// is E_FAIL.
template <class Operation>
HRESULT OnAccessControl(HANDLE handle, Operation operation)
{
    // Looked up again although the exports have done so already: they do it to report E_HANDLE
    // ahead of E_POINTER, and the session may have been ended since.
    std::shared_ptr<CSession> session = Find(handle);
    if (!session)
        return E_HANDLE;
    std::lock_guard<std::mutex> lock(session->Lock);
    try {
        // Made inside the try so that a failure to lock also becomes E_FAIL. It is released before
        // the session's lock, which was taken first.
        cci::CCardLock cardLock(session->Card);
        gsc::ICard& card = session->Proxy->Card();
        // Selected anew at each call, so no operation depends on the applet an earlier one left
        // selected.
        card.SelectApplet(cci::kGscisAccessControlAid);
        return operation(*session, card.AccessControl());
    } catch (...) {
        // The exports are called through plain function pointers, and no exception may leave them.
        // What the operation returns by itself passes unchanged.
        return E_FAIL;
    }
}

cci::CPinPolicyHandle UserPolicy(CSession& session) { return session.Card->Pin(kUserPinType)->Policy(); }

// An empty PIN skips the loop over its characters and fails only on a minimum length or a class
// minimum.
bool Matches(const cci::CPinPolicy& policy, const scu::SecureBytes& pin)
{
    const std::uint32_t length = static_cast<std::uint32_t>(pin.size());
    if (policy.MinLength() != cci::kPinNotStated && length < policy.MinLength())
        return false;
    if (policy.MaxLength() != cci::kPinNotStated && length > policy.MaxLength())
        return false;
    std::uint32_t run = 0;
    for (std::size_t i = 0; i < pin.size(); ++i) {
        // Classes are bit masks; a character must share at least one bit with the allowed ones.
        if (!(cci::CharacterClassOf(pin[i]) & policy.AllowedClasses()))
            return false;
        // Counts equal neighbours: 1123 gives the runs 1, 2, 1, 1. With a limit of 2, 111 fails at
        // its third character; a limit of 0 or one not stated allows any run.
        run = i > 0 && pin[i] == pin[i - 1] ? run + 1 : 1;
        if (policy.MaxRepeat() != 0 && policy.MaxRepeat() != cci::kPinNotStated && run > policy.MaxRepeat())
            return false;
    }
    // Each requirement counts over the whole PIN, so one character can serve several of them.
    for (const cci::CPinClassRequirement& requirement : policy.ClassRequirements()) {
        std::uint32_t count = 0;
        for (unsigned char c : pin)
            count += (cci::CharacterClassOf(c) & requirement.Classes) ? 1 : 0;
        if (count < requirement.Minimum)
            return false;
    }
    return true;
}

// The user PIN's policy described into the caller's list.
template <class Text>
HRESULT DescribeUserPolicy(HANDLE handle, std::vector<Text>* lines,
                           std::vector<Text> (cci::CPinPolicy::*describe)() const)
{
    if (!Find(handle))
        return E_HANDLE;
    if (!lines)
        return E_POINTER;
    // The description is complete before it is assigned, so if making it fails, the caller's list
    // keeps its contents.
    return OnAccessControl(handle, [&](CSession& session, gsc::IAccessControl&) {
        *lines = ((*UserPolicy(session)).*describe)();
        return S_OK;
    });
}

scu::SecureBytes Bytes(const char* text) { return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text)); }

} // namespace

// C linkage keeps the plain names by which the exports are looked up, and default visibility
// exports them even from a build that hides its symbols.
#define VRL_EXPORT extern "C" __attribute__((visibility("default")))

VRL_EXPORT HRESULT ConnectA(const char* readerName, HANDLE* session)
{
    if (!readerName || !session)
        return E_POINTER;
    try {
        auto opened = std::make_shared<CSession>();
        // The card is opened before the table's lock is taken, so a slow reader holds up no other
        // session. If opening fails, nothing has entered the table and *session is not written.
        opened->Card = cci::CCardHandle(std::string(readerName));
        opened->Proxy = cci::MakeGscProxyCard(*opened->Card->SmartCard());
        CSessionTable& table = Table();
        std::lock_guard<std::mutex> lock(table.Lock);
        const std::uintptr_t handle = table.Next++;
        table.Sessions.emplace(handle, std::move(opened));
        *session = reinterpret_cast<HANDLE>(handle);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

VRL_EXPORT HRESULT ConnectW(const WCHAR* readerName, HANDLE* session)
{
    // Only the name is checked here, because the conversion reads it; ConnectA answers for a null
    // session.
    if (!readerName)
        return E_POINTER;
    try {
        return ConnectA(win::ToNarrow(readerName).c_str(), session);
    } catch (...) {
        return E_FAIL;
    }
}

VRL_EXPORT HRESULT Disconnect(HANDLE handle)
{
    // Declared ahead of the guard on its lock, so that the mutex inside the session is still there
    // when the guard lets it go.
    std::shared_ptr<CSession> session;
    {
        CSessionTable& table = Table();
        std::lock_guard<std::mutex> lock(table.Lock);
        auto it = table.Sessions.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == table.Sessions.end())
            return E_HANDLE;
        // Once erased, the handle is unknown to new calls and to a second Disconnect. The table's
        // lock ends with this block, so waiting for a running call does not stop other sessions.
        session = std::move(it->second);
        table.Sessions.erase(it);
    }
    // A call still running on the session ends before the card is let go.
    std::lock_guard<std::mutex> lock(session->Lock);
    try {
        // The proxy goes first, since it was made over the smart card of Card. An error on the way
        // is dropped: the handle is gone already, and the result stays S_OK.
        session->Proxy.reset();
        session->Card = cci::CCardHandle();
    } catch (...) {
    }
    return S_OK;
}

VRL_EXPORT HRESULT IsBlocked(HANDLE handle, BOOL* blocked)
{
    if (!Find(handle))
        return E_HANDLE;
    if (!blocked)
        return E_POINTER;
    return OnAccessControl(handle, [&](CSession&, gsc::IAccessControl& control) {
        const scu::Blob status = control.PinStatus(kUserPinCode); // state, tries left
        // The second byte, the tries left, decides: 0 means blocked, and the state byte is not
        // looked at. A shorter answer cannot tell and is a failure.
        if (status.size() < 2)
            return E_FAIL;
        *blocked = status[1] == 0 ? TRUE : FALSE;
        return S_OK;
    });
}

VRL_EXPORT HRESULT IsUnblockable(HANDLE handle, BOOL* unblockable)
{
    if (!Find(handle))
        return E_HANDLE;
    if (!unblockable)
        return E_POINTER;
    return OnAccessControl(handle, [&](CSession&, gsc::IAccessControl& control) {
        *unblockable = control.HasXAuthKey() ? TRUE : FALSE;
        return S_OK;
    });
}

VRL_EXPORT HRESULT GetChallenge(HANDLE handle, BYTE* buffer, DWORD* length)
{
    if (!Find(handle))
        return E_HANDLE;
    if (!length)
        return E_POINTER;
    // Asked before *length is read, so a caller that only wants the size need not set it. Neither
    // this answer nor the next one reaches the card.
    if (!buffer) {
        *length = unblock::kChallengeLength;
        return S_OK;
    }
    if (*length < unblock::kChallengeLength) {
        *length = unblock::kChallengeLength;
        return unblock::kInsufficientBuffer;
    }
    return OnAccessControl(handle, [&](CSession&, gsc::IAccessControl& control) {
        const scu::Blob challenge = control.GetChallenge();
        // Checked before copying, so a challenge of another size leaves the caller's buffer
        // untouched.
        if (challenge.size() != unblock::kChallengeLength)
            return E_FAIL;
        std::memcpy(buffer, challenge.data(), challenge.size());
        *length = unblock::kChallengeLength;
        return S_OK;
    });
}

VRL_EXPORT HRESULT MatchPinPolicy(HANDLE handle, const char* pin, BOOL* matches)
{
    if (!Find(handle))
        return E_HANDLE;
    if (!pin || !matches)
        return E_POINTER;
    // A PIN that breaks the policy is no error: the result is S_OK with *matches FALSE.
    return OnAccessControl(handle, [&](CSession& session, gsc::IAccessControl&) {
        *matches = Matches(*UserPolicy(session), Bytes(pin)) ? TRUE : FALSE;
        return S_OK;
    });
}

// The plug-in refills a vector owned by the caller, so both must be built with the same standard
// library layout.
VRL_EXPORT HRESULT PinPolicyDescriptionA(HANDLE handle, std::vector<std::string>* lines)
{
    return DescribeUserPolicy(handle, lines, &cci::CPinPolicy::DescribeA);
}

VRL_EXPORT HRESULT PinPolicyDescriptionW(HANDLE handle, std::vector<std::u16string>* lines)
{
    return DescribeUserPolicy(handle, lines, &cci::CPinPolicy::DescribeW);
}

VRL_EXPORT HRESULT Unblock(HANDLE handle, const BYTE* response, DWORD, const char* newPin)
{
    if (!Find(handle))
        return E_HANDLE;
    if (!response || !newPin)
        return E_POINTER;
    return OnAccessControl(handle, [&](CSession& session, gsc::IAccessControl& control) {
        // Takes eight bytes whatever length the caller gave, so the response must be at least that
        // long.
        const scu::Blob answer(response, unblock::kChallengeLength);
        scu::SecureBytes padded;
        try {
            // Padded before the response goes to the card, so a new PIN that is too long is
            // refused without an authentication attempt.
            padded = cci::PadPin(Bytes(newPin), UserPolicy(session)->Limits().MaxLength);
        } catch (const cci::Exception& error) {
            if (error.Cause() == cci::ccTooLong)
                return unblock::kNewPinRejected;
            throw;
        }
        try {
            control.ExternalAuthenticate(answer);
        } catch (const iop::CSmartCard::Exception& error) {
            // A wrong response, no tries left, or no challenge to answer.
            const std::uint16_t status = error.Status();
            // The high byte alone is compared for 0x63, as the low byte varies: 0x63C2 >> 8 is
            // 0x63. The other two must match in full, and any further status is rethrown and ends
            // as E_FAIL.
            if ((status >> 8) == 0x63 || status == 0x6983 || status == 0x6985)
                return unblock::kResponseRejected;
            throw;
        }
        try {
            // Follows the authentication within the same operation, so no other call on this
            // session comes between the two.
            control.ResetPin(padded, kPinInUse);
        } catch (const iop::CSmartCard::Exception& error) {
            if ((error.Status() >> 8) == 0x64)
                return unblock::kNewPinRejected;
            throw;
        }
        return S_OK;
    });
}

// The exports have the shapes of the interface.
static_assert(std::is_same_v<decltype(&ConnectA), unblock::ConnectAFunction>);
// Callers find the exports by name and cast them, so a changed parameter would go unnoticed there;
// here it stops the build.
static_assert(std::is_same_v<decltype(&ConnectW), unblock::ConnectWFunction>);
static_assert(std::is_same_v<decltype(&Disconnect), unblock::DisconnectFunction>);
static_assert(std::is_same_v<decltype(&GetChallenge), unblock::GetChallengeFunction>);
static_assert(std::is_same_v<decltype(&IsBlocked), unblock::IsBlockedFunction>);
static_assert(std::is_same_v<decltype(&IsUnblockable), unblock::IsUnblockableFunction>);
static_assert(std::is_same_v<decltype(&MatchPinPolicy), unblock::MatchPinPolicyFunction>);
static_assert(std::is_same_v<decltype(&PinPolicyDescriptionA), unblock::PinPolicyDescriptionAFunction>);
static_assert(std::is_same_v<decltype(&PinPolicyDescriptionW), unblock::PinPolicyDescriptionWFunction>);
static_assert(std::is_same_v<decltype(&Unblock), unblock::UnblockFunction>);
