/*
 * Verifies, changes and unblocks the PINs described by the card's password objects, and reports
 * their rules as policies. A PIN takes its reference, flags and padding from its record when it is
 * built, and the later commands rely on these. The flags decide whether an operation is allowed
 * and whether a change sends both PINs or the new one alone. Commands pass through Send, which
 * locks the card, demands secure messaging and selects the application first. The PIN that
 * unblocks another is found through the authentication iD in the record of the PIN it unblocks.
 */
#include "cci/CiaPin.h"

#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/CiaCard.h"
#include "cci/CiaObjects.h"
#include "cci/Errors.h"

namespace cci {
namespace {

constexpr unsigned char kChangeAfterVerify = 0x00; // old and new reference data
constexpr unsigned char kChangeNewOnly = 0x01;
constexpr unsigned char kResetWithNewPin = 0x02;
constexpr int kUtf8Password = 2;
constexpr int kNewPinType = 2; // the only type of Set

const iso::CPasswordObject& PasswordAt(const CCardHandle& card, int index)
{
    // Password objects are looked up in storage class 1 alone, so an index by itself identifies a
    // PIN.
    return CiaRecordAt<iso::CPasswordObject>(card, ckAuthentication, {index, 1}, ccBadIndex);
}

// Zero or a negative length means that the record gives no limit: 4 stays 4, while 0 becomes
// kPinNotStated.
std::uint32_t StatedLength(int length) { return length > 0 ? static_cast<std::uint32_t>(length) : kPinNotStated; }

} // namespace

// Policy

CCiaPinPolicy::CCiaPinPolicy(const CCardHandle& card, int index) : m_card(card), m_index(index) {}

void CCiaPinPolicy::Read()
{
    const iso::CPasswordObject& password = PasswordAt(m_card, m_index);
    const int flags = password.PwdFlags();
    m_editable = false;
    m_changeAllowed = !(flags & pfChangeDisabled);
    m_maxTries = kPinNotStated;
    // The record gives no number of unblockings, just whether they are allowed, so the limit is
    // either none at all or unlimited.
    m_unblockLimit = (flags & pfUnblockDisabled) ? 0 : kPinUnlimited;
    m_minLength = StatedLength(password.MinLength());
    m_maxLength = StatedLength(password.MaxLength());
    m_historyLength = 0;
    // Password types other than UTF-8 are treated as digits only.
    m_allowedClasses = password.PwdType() == kUtf8Password ? (pcLower | pcUpper | pcDigit | pcOther) : pcDigit;
    m_requirements.clear();
    m_maxRepeat = 0;
}

void CCiaPinPolicy::Write() { throw Exception(ccReadOnly); }

// PIN

CCiaPin::CCiaPin(const CCardHandle& card, int index) : CPin(card), m_index(index)
{
    // An index of -1 stands for no PIN. The object can still be built and asked for its Status,
    // while other operations stop in RequirePin.
    if (index == -1)
        return;
    const iso::CPasswordObject& password = Record();
    // The reference is sent as one byte, so a value that does not fit is refused before the cast.
    if (password.PwdReference() < 0 || password.PwdReference() > 255)
        throw Exception(ccBadIndex);
    m_reference = static_cast<unsigned char>(password.PwdReference());
    m_flags = password.PwdFlags();
    // Padding needs both a target length and a fill character. Checking them here means that Block
    // can use them without checks of its own.
    if (Has(pfNeedsPadding)) {
        if (password.StoredLength() < 1)
            throw Exception(ccBadLength);
        if (!password.HasPadChar())
            throw Exception(ccCorruptValue);
        m_storedLength = password.StoredLength();
        m_padChar = password.PadChar();
    }
}

const iso::CPasswordObject& CCiaPin::Record() const { return PasswordAt(CardHandle(), m_index); }

void CCiaPin::RequirePin() const
{
    if (m_index == -1)
        throw Exception(ccNoPin);
}

scu::SecureBytes CCiaPin::Block(const scu::SecureBytes& pin) const
{
    scu::SecureBytes block(pin);
    // With a stored length of 8 and a pad character of FF, the PIN 1234 is sent as 31 32 33 34 FF
    // FF FF FF. Without the padding flag it goes out as entered.
    if (Has(pfNeedsPadding))
        block.resize(static_cast<std::size_t>(m_storedLength), m_padChar);
    return block;
}

template <class Command>
void CCiaPin::Send(Command command)
{
    CCardLock lock(CardHandle());
    CCiaApplication& application = CiaApplicationOf(CardHandle());
    // This check comes before the command is built and sent, so a PIN does not leave for the card
    // if the requirement is not met.
    application.RequireSecureMessagingForPins();
    application.SelectApplication();
    command(application.IsoCard());
}

void CCiaPin::Verify(const scu::SecureBytes& pin)
{
    RequirePin();
    Send([&](iso::CCard& card) { card.Verify(m_reference, Block(pin)); });
}

void CCiaPin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    RequirePin();
    if (Has(pfChangeDisabled))
        throw Exception(ccPinOperationDisabled);
    RequireNewPin(newPin);
    if (!Has(pfExchangeRefData)) {
        // The card accepts the new PIN on the strength of the verification just before it, so one
        // lock spans both steps. Verify and Set lock again inside Send, which means that CCardLock
        // must nest.
        CCardLock lock(CardHandle());
        Verify(oldPin);
        Set(newPin, kNewPinType);
        return;
    }
    // Old and new PIN are sent joined, with no separator. The card can split them only if each has
    // the fixed stored length: with 8, bytes 0 to 7 are the old PIN and 8 to 15 the new one.
    if (!Has(pfNeedsPadding))
        throw Exception(ccKeyFunctionNotPermitted);
    Send([&](iso::CCard& card) {
        scu::SecureBytes data = Block(oldPin);
        data.append(Block(newPin));
        card.ChangeReferenceData(kChangeAfterVerify, m_reference, data);
    });
    // Reached only if the command succeeded, since a failure throws. The marker records that PIN
    // data on the card has changed.
    CardHandle()->SmartCard()->UpdateMarker(iop::mtPin);
}

void CCiaPin::Set(const scu::SecureBytes& newPin, int type)
{
    RequirePin();
    if (type != kNewPinType)
        throw Exception(ccNotSupported);
    if (Has(pfChangeDisabled))
        throw Exception(ccPinOperationDisabled);
    // A card that wants the old and new PIN together cannot be served here, because the old one is
    // not known. Change handles that case.
    if (Has(pfExchangeRefData))
        throw Exception(ccKeyFunctionNotPermitted);
    Send([&](iso::CCard& card) { card.ChangeReferenceData(kChangeNewOnly, m_reference, Block(newPin)); });
    CardHandle()->SmartCard()->UpdateMarker(iop::mtPin);
}

void CCiaPin::Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin)
{
    RequirePin();
    if (Has(pfUnblockDisabled))
        throw Exception(ccPinOperationDisabled);
    RequireNewPin(newPin);
    // Held from the verification of the unblocking PIN to the reset, so that no other command can
    // come between them.
    CCardLock lock(CardHandle());
    CPinHandle unblocking(new CCiaPin(CardHandle(), UnblockIndex()));
    unblocking->Verify(unblockPin);
    // The reset names this PIN's reference, not that of the unblocking PIN, and sets the new value
    // in the same command.
    Send([&](iso::CCard& card) { card.ResetRetryCounter(kResetWithNewPin, m_reference, Block(newPin)); });
    CardHandle()->SmartCard()->UpdateMarker(iop::mtPin);
}

int CCiaPin::Status()
{
    if (m_index == -1)
        return 0;
    return Has(pfInitialized) ? 2 : 0;
}

namespace {

// A policy is read from the card when it is made, so that its first reader
// sees the card's rules.
CPinPolicyHandle ReadPolicy(const CCardHandle& card, int index)
{
    CPinPolicyHandle policy(new CCiaPinPolicy(card, index));
    policy->Read();
    return policy;
}

} // namespace

CPinPolicyHandle CCiaPin::Policy()
{
    RequirePin();
    // Read on first request and then shared, so later callers get the same policy object.
    if (!m_policy)
        m_policy = ReadPolicy(CardHandle(), m_index);
    return m_policy;
}

CPinPolicyHandle CCiaPin::UnblockPolicy()
{
    RequirePin();
    if (!m_unblockPolicy)
        m_unblockPolicy = ReadPolicy(CardHandle(), UnblockIndex());
    return m_unblockPolicy;
}

void CCiaPin::SetUnblockPin(const scu::SecureBytes& newUnblockPin)
{
    RequirePin();
    // The unblocking PIN is a PIN object of its own, so its own flags decide whether Set is
    // allowed.
    CPinHandle(new CCiaPin(CardHandle(), UnblockIndex()))->Set(newUnblockPin, kNewPinType);
}

int CCiaPin::UnblockIndex() const
{
    iso::Bytes authId = Record().AuthId();
    // Without an authentication iD no other PIN is named as the one that unblocks this one, so
    // there is nothing to look up.
    if (authId.empty())
        throw Exception(ccBadIndex);
    return CiaApplicationOf(CardHandle()).AuthenticationIndexById(authId);
}

} // namespace cci
