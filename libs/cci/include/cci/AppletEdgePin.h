// The crypto applet's PINs and their policies in the applet's 32-byte form.
#pragma once

#include "cci/Handles.h"
#include "cci/Pin.h"
#include "cci/PinPolicyForm.h"

#include <cstdint>

namespace cci {

class CAppletEdge;

// A PIN reference: (P1, P2) of the applet's PIN commands. 00 01 the user
// PIN, 00 02 its unblocking PIN, 00 03 a second PIN; (size index OR 40,
// slot) a key's own PIN and ((size index OR 80), slot) its unblocking PIN.
struct CPinReference {
    std::uint8_t P1 = 0;
    std::uint8_t P2 = 0;

    bool operator==(const CPinReference&) const = default;
    bool IsKeyPin() const { return P1 >= 0x40 && P1 <= 0x7F; }
    bool IsKeyUnblockPin() const { return P1 >= 0x80 && P1 <= 0xBF; }
};

// The reference that unblocks a PIN: ccPinOperationUnavailable when there
// is none, ccBadIndex for a reference the applet does not know.
CPinReference UnblockReference(const CPinReference& pin);

class CAppletEdgePinPolicy : public CFormPinPolicy {
public:
    // The edge belongs to the card, which the policy keeps alive.
    CAppletEdgePinPolicy(const CCardHandle& card, CAppletEdge& edge, CPinReference reference);

    void Read() override;
    void Write() override;

protected:
    CCardHandle m_card;
    CAppletEdge& m_edge;
    CPinReference m_reference;
};

class CAppletEdgePin : public CPin {
public:
    // References the applet version does not offer raise ccNotSupported,
    // unknown ones ccBadIndex.
    CAppletEdgePin(const CCardHandle& card, CAppletEdge& edge, std::uint8_t p1, std::uint8_t p2);

    void Verify(const scu::SecureBytes& pin) override;
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    // The card keeps the state byte with the PIN and Status returns it.
    void Set(const scu::SecureBytes& newPin, int state) override;
    void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) override;
    int Status() override;
    CPinPolicyHandle Policy() override;
    CPinPolicyHandle UnblockPolicy() override;
    void SetUnblockPin(const scu::SecureBytes& newUnblockPin) override;

    const CPinReference& Reference() const { return m_reference; }

private:
    void VerifyAt(const CPinReference& reference, const scu::SecureBytes& pin);
    void SetAt(const CPinReference& reference, const scu::SecureBytes& pin, int state);
    CPinPolicyHandle PolicyOf(CPinPolicyHandle& cache, const CPinReference& reference);

    CAppletEdge& m_edge;
    std::uint16_t m_version;
    CPinReference m_reference;
    CPinPolicyHandle m_policy;
    CPinPolicyHandle m_unblockPolicy;
};

} // namespace cci
