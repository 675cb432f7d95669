// The PINs and PIN policies of the fixed file-system format.
#include "cci/FileObjects.h"

#include "cci/CardLock.h"
#include "cci/Errors.h"

namespace cci {
namespace {

// The one type that Set accepts in both PIN classes. CFileUnblockPin::Change passes it when it
// calls Set.
constexpr int kSetType = 2;

iop::CSmartCard& SmartCardOf(const CCardBinding& object) { return *object.CardHandle()->SmartCard(); }

void RequireSetType(int type)
{
    if (type != kSetType)
        throw Exception(ccInvalidArgument);
}

// Fills the caller's member on the first request and returns the same policy object from then on.
// Read runs right after construction because the policy's fields get their values there. Callers
// hold the card lock.
CPinPolicyHandle MadeOnce(CPinPolicyHandle& policy, const CCardHandle& card, bool unblockable)
{
    if (!policy) {
        policy = new CFilePinPolicy(card, unblockable);
        policy->Read();
    }
    return policy;
}

} // namespace

// Brings a PIN to the fixed block length. All PINs and unblocking PINs in this code pass through
// here on their way to the card, so a value set and a value verified are padded alike.
scu::SecureBytes FilePinBlock(const scu::SecureBytes& pin) { return PadPin(pin, CFilePin::kBlockLength); }

// User PIN

CFilePin::CFilePin(const CCardHandle& card) : CPin(card) {}

iop::CSmartCard& CFilePin::SmartCard() const { return SmartCardOf(*this); }

void CFilePin::Verify(const scu::SecureBytes& pin)
{
    CCardLock lock(CardHandle());
    // The padded block is a temporary that lives until the end of this statement, so its data
    // pointer is good for the call but must not be kept.
    SmartCard().VerifyCHV(kChv, FilePinBlock(pin).data());
}

void CFilePin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    // The new PIN is judged before the card is involved, so a refused one does not use up a try of
    // the old PIN.
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    SmartCard().ChangeCHV(kChv, FilePinBlock(oldPin).data(), FilePinBlock(newPin).data());
}

// Needs no old PIN; the type is checked before the lock is taken.
void CFilePin::Set(const scu::SecureBytes& newPin, int type)
{
    RequireSetType(type);
    CCardLock lock(CardHandle());
    SmartCard().SetCHV(kChv, FilePinBlock(newPin).data());
}

void CFilePin::Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin)
{
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    SmartCard().UnblockCHV(kChv, FilePinBlock(unblockPin).data(), FilePinBlock(newPin).data());
}

// A fixed answer; the card is not asked for its PIN state.
int CFilePin::Status() { return 2; }

// The user PIN's policy is made as unblockable, the one from UnblockPolicy as not unblockable.
// Each is kept in its own member.
CPinPolicyHandle CFilePin::Policy()
{
    CCardLock lock(CardHandle());
    return MadeOnce(m_policy, CardHandle(), true);
}

CPinPolicyHandle CFilePin::UnblockPolicy()
{
    CCardLock lock(CardHandle());
    return MadeOnce(m_unblockPolicy, CardHandle(), false);
}

void CFilePin::SetUnblockPin(const scu::SecureBytes& newUnblockPin)
{
    CCardLock lock(CardHandle());
    SmartCard().SetUnblockKey(kChv, FilePinBlock(newUnblockPin).data());
}

// Unblocking PIN

CFileUnblockPin::CFileUnblockPin(const CCardHandle& card) : CPin(card) {}

iop::CSmartCard& CFileUnblockPin::SmartCard() const { return SmartCardOf(*this); }

void CFileUnblockPin::Verify(const scu::SecureBytes& pin)
{
    CCardLock lock(CardHandle());
    // The unblocking key is addressed by the number of the user PIN it belongs to, so
    // CFilePin::kChv is used here and in Set.
    SmartCard().VerifyUnblockKey(CFilePin::kChv, FilePinBlock(pin).data());
}

// Done in two steps, verify and then set. Set is reached only if Verify returns, and the outer
// lock keeps other users of the card from getting between the two.
void CFileUnblockPin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    Verify(oldPin);
    Set(newPin, kSetType);
}

void CFileUnblockPin::Set(const scu::SecureBytes& newPin, int type)
{
    RequireSetType(type);
    CCardLock lock(CardHandle());
    SmartCard().SetUnblockKey(CFilePin::kChv, FilePinBlock(newPin).data());
}

// The unblocking PIN has no further PIN above it, so unblocking it, asking for its unblock policy
// and setting its unblock PIN are all refused.
void CFileUnblockPin::Unblock(const scu::SecureBytes&, const scu::SecureBytes&)
{
    throw Exception(ccPinOperationUnavailable);
}

CPinPolicyHandle CFileUnblockPin::UnblockPolicy() { throw Exception(ccPinOperationUnavailable); }

void CFileUnblockPin::SetUnblockPin(const scu::SecureBytes&) { throw Exception(ccPinOperationUnavailable); }

int CFileUnblockPin::Status() { return 2; }

CPinPolicyHandle CFileUnblockPin::Policy()
{
    CCardLock lock(CardHandle());
    return MadeOnce(m_policy, CardHandle(), false);
}

// PIN policy

CFilePinPolicy::CFilePinPolicy(const CCardHandle& card, bool unblockable) : m_card(card), m_unblockable(unblockable)
{
}

// Only the maximum length comes from the card's properties; the rest are constants of the format.
// An unblockable PIN gets flags 3 and an unlimited unblock count, any other gets flags 1 and count
// 0.
void CFilePinPolicy::Read()
{
    m_flags = m_unblockable ? 3 : 1;
    m_changeAllowed = true;
    m_maxTries = kPinNotStated;
    m_unblockLimit = m_unblockable ? kPinUnlimited : 0;
    m_minLength = 0;
    m_maxLength = m_card->Properties().MaxPinLength();
    m_historyLength = 0;
    m_allowedClasses = pcAll;
    m_requirements.clear();
    m_maxRepeat = 0;
}

void CFilePinPolicy::Write() { throw Exception(ccReadOnly); }

} // namespace cci
