/*
 * Implements the applet's PINs and their policies on top of CAppletEdge. A PIN is named by a P1/P2
 * reference, which every command carries and from which the reference of its unblock PIN is
 * derived. PIN values travel through SendSecure, status and policies through SendPlain. Public
 * operations that send commands hold the card lock and reselect the applet first, since the
 * helpers that send do neither. Policies are read on first use and then kept by the PIN object.
 */
#include "cci/AppletEdgePin.h"

#include "AppletInstructions.h"
#include "cci/AppletEdge.h"
#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/Errors.h"

namespace cci {

namespace {

// P1 0x00 marks the PINs of the whole card, with P2 as their number. A key's PIN has 0x40 plus the
// size index in P1 and the slot in P2.
constexpr CPinReference kUserPin{0x00, 0x01};
constexpr CPinReference kUnblockPin{0x00, 0x02};
constexpr CPinReference kSecondPin{0x00, 0x03};

// The retry limit of a reference in the reply of INS E4 (version 0x0101).
std::uint8_t RetryLimit(const scu::SecureBytes& counts, const CPinReference& reference) {
    // Limits are packed two to a byte, the PIN in the high half and its unblock PIN in the low
    // half: counts[2] = 0x35 means 3 tries for the user PIN and 5 for its unblock PIN. counts[3]
    // does the same for key PINs. The second PIN has no field and is fixed at 3.
    if (counts.size() < 4)
        throw Exception(ccBadLength);
    if (reference == kUserPin)
        return counts[2] >> 4;
    if (reference == kUnblockPin)
        return counts[2] & 0x0F;
    if (reference == kSecondPin)
        return 3;
    if (reference.IsKeyPin())
        return counts[3] >> 4;
    if (reference.IsKeyUnblockPin())
        return counts[3] & 0x0F;
    throw Exception(ccBadIndex);
}

} // namespace

// For a key PIN the 0x40 mark is replaced by 0x80 and the slot kept, so 0x42 becomes 0x82. Unblock
// PINs and the second PIN have no unblock PIN of their own, which raises
// ccPinOperationUnavailable; an unknown reference raises ccBadIndex.
CPinReference UnblockReference(const CPinReference& pin) {
    if (pin == kUserPin)
        return kUnblockPin;
    if (pin.IsKeyPin())
        return {static_cast<std::uint8_t>((pin.P1 & 0x3F) | 0x80), pin.P2};
    if (pin == kUnblockPin || pin == kSecondPin || pin.IsKeyUnblockPin())
        throw Exception(ccPinOperationUnavailable);
    throw Exception(ccBadIndex);
}

// ---- policy ----------------------------------------------------------------

CAppletEdgePinPolicy::CAppletEdgePinPolicy(const CCardHandle& card, CAppletEdge& edge, CPinReference reference)
    : m_card(card), m_edge(edge), m_reference(reference) {}

void CAppletEdgePinPolicy::Read() {
    CCardLock lock(m_card);
    m_edge.Reselect();
    scu::SecureBytes version = m_edge.SendPlain(insVersion, 0, 0, {}, 2);
    if (version.size() != 2)
        throw Exception(ccBadLength);
    // Version 0x0100 has only the user PIN and its unblock PIN, and only the maximum length is
    // asked from the card; the rest is filled in here. The checks and the length read come before
    // the first field is set, so a failure there leaves the old values.
    if (version[0] == 0x01 && version[1] == 0x00) {
        if (m_reference.P1 >= 0x40)
            throw Exception(ccBadIndex);
        std::uint32_t unblockLimit = 0;
        if (m_reference == kUserPin)
            unblockLimit = kPinNotStated;
        else if (!(m_reference == kUnblockPin))
            throw Exception(ccBadIndex);
        scu::SecureBytes maxLength = m_edge.SendPlain(insMaxPinLength, 0, 0, {}, 1);
        if (maxLength.size() != 1)
            throw Exception(ccBadLength);
        m_flags = 1;
        m_changeAllowed = true;
        m_maxTries = kPinNotStated;
        m_unblockLimit = unblockLimit;
        m_minLength = 1;
        m_maxLength = maxLength[0];
        m_historyLength = 0;
        m_allowedClasses = pcAll;
        m_requirements.clear();
        m_maxRepeat = 0;
        m_editable = false;
        KeepMaxTries();
        return;
    }
    scu::SecureBytes bytes = m_edge.SendPlain(insReadPolicy, m_reference.P1, m_reference.P2, {}, 32);
    CPinForm form = ToPinForm(bytes.data(), bytes.size());
    // On version 0x0101 the try limits come from a separate command, so bytes 29 to 31 of the form
    // are replaced before Decode sees them. Later versions use the form as read.
    if (version[0] == 0x01 && version[1] == 0x01) {
        scu::SecureBytes counts = m_edge.SendPlain(insRetryCounts, 0, 0, {}, 18);
        form[29] = RetryLimit(counts, m_reference);
        form[30] = counts[0];
        form[31] = counts[1];
    }
    Decode(form);
}

void CAppletEdgePinPolicy::Write() {
    CCardLock lock(m_card);
    // Read-only first: the first applet's fixed policy has no card limits
    // and would never pass validation.
    if (m_edge.Version() == avFirst)
        throw Exception(ccReadOnly);
    // The form is built and checked before any command is sent, so a policy that fails the check
    // leaves the card and the PIN marker untouched.
    CPinForm form = CheckedForm();
    m_edge.Reselect();
    m_edge.Port().UpdateMarker(iop::mtPin);
    m_edge.SendPlain(insWritePolicy, m_reference.P1, m_reference.P2, scu::SecureBytes(form.data(), form.size()), 0);
}

// ---- PIN -------------------------------------------------------------------

CAppletEdgePin::CAppletEdgePin(const CCardHandle& card, CAppletEdge& edge, std::uint8_t p1, std::uint8_t p2)
    : CPin(card), m_edge(edge), m_version(edge.Version()), m_reference{p1, p2} {
    // Values from 0x40 up cover both key PINs and, from 0x80, their unblock PINs. The slot in P2
    // is not checked here.
    if (p1 >= 0x40) {
        if (m_version == avFirst)
            throw Exception(ccNotSupported);
        return;
    }
    if (p1 != 0x00 || (p2 != 0x01 && p2 != 0x02 && p2 != 0x03))
        throw Exception(ccBadIndex);
    if (p2 == 0x03 && m_version == avFirst)
        throw Exception(ccNotSupported);
}

void CAppletEdgePin::VerifyAt(const CPinReference& reference, const scu::SecureBytes& pin) {
    m_edge.SendSecure(insVerify, reference.P1, reference.P2, pin, 0);
}

// The data is a length byte, the PIN and the state: PIN 31 32 33 34 with state 2 gives 04 31 32 33
// 34 02. One length byte is why more than 255 bytes are refused. The PIN marker moves only after
// the card has accepted the command.
void CAppletEdgePin::SetAt(const CPinReference& reference, const scu::SecureBytes& pin, int state) {
    if (pin.size() > 0xFF)
        throw Exception(ccTooLong);
    scu::SecureBytes data(1, static_cast<unsigned char>(pin.size()));
    data.append(pin);
    data.append(1, static_cast<unsigned char>(state));
    m_edge.SendSecure(insSetPin, reference.P1, reference.P2, data, 0);
    m_edge.Port().UpdateMarker(iop::mtPin);
}

void CAppletEdgePin::Verify(const scu::SecureBytes& pin) {
    CCardLock lock(CardHandle());
    m_edge.Reselect();
    VerifyAt(m_reference, pin);
}

void CAppletEdgePin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) {
    // The new PIN is checked before the old one is sent. Verify takes the card lock again inside
    // this one; the outer lock keeps verification and change together.
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    Verify(oldPin);
    SetAt(m_reference, newPin, 2);
}

void CAppletEdgePin::Set(const scu::SecureBytes& newPin, int state) {
    CCardLock lock(CardHandle());
    m_edge.Reselect();
    SetAt(m_reference, newPin, state);
}

void CAppletEdgePin::Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) {
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    // Finding the reference first means that a PIN without an unblock PIN fails before anything is
    // sent. For the user PIN, 00/02 is verified and 00/01 is then set.
    const CPinReference unblock = UnblockReference(m_reference);
    m_edge.Reselect();
    VerifyAt(unblock, unblockPin);
    SetAt(m_reference, newPin, 2);
    m_edge.Port().UpdateMarker(iop::mtPin);
}

int CAppletEdgePin::Status() {
    CCardLock lock(CardHandle());
    m_edge.Reselect();
    scu::SecureBytes state = m_edge.SendPlain(insStatus, m_reference.P1, m_reference.P2, {}, 1);
    if (state.size() != 1)
        throw Exception(ccBadLength);
    return state[0];
}

// The cache is filled only after Read succeeds, so a failed read is tried again at the next call,
// and the local handle deletes the half-made policy. Later calls return the same object without
// asking the card.
CPinPolicyHandle CAppletEdgePin::PolicyOf(CPinPolicyHandle& cache, const CPinReference& reference) {
    if (!cache) {
        CPinPolicyHandle policy = new CAppletEdgePinPolicy(CardHandle(), m_edge, reference);
        policy->Read();
        cache = policy;
    }
    return cache;
}

CPinPolicyHandle CAppletEdgePin::Policy() { return PolicyOf(m_policy, m_reference); }

CPinPolicyHandle CAppletEdgePin::UnblockPolicy() { return PolicyOf(m_unblockPolicy, UnblockReference(m_reference)); }

// Sets the unblock PIN that belongs to this PIN, not the PIN itself; for a key PIN at P1 0x41 the
// command goes to 0x81.
void CAppletEdgePin::SetUnblockPin(const scu::SecureBytes& newUnblockPin) {
    CCardLock lock(CardHandle());
    const CPinReference unblock = UnblockReference(m_reference);
    m_edge.Reselect();
    SetAt(unblock, newUnblockPin, 2);
}

} // namespace cci
