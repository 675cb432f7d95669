// The PINs of the GSC-IS edge: the user PIN (reference 00 00) and its
// unblocking PIN (00 10), with their policies in the 32-byte form. Each PIN
// and policy drives the card through a proxy card object of its own.
#pragma once

#include "cci/GscisProxy.h"
#include "cci/Pin.h"
#include "cci/PinPolicyForm.h"

#include <cstdint>
#include <functional>

namespace cci {

class CEdgeCard;
class CGscisEdge;

constexpr std::uint16_t kGscisUserPin = 0x0000;
constexpr std::uint16_t kGscisUnblockPin = 0x0010;

// The card's code of a PIN reference: 00 for a second byte 00, 10 for 01 or 10.
std::uint8_t GscisReferenceCode(std::uint16_t reference);

class CGscisEdgePinPolicy : public CFormPinPolicy {
public:
    CGscisEdgePinPolicy(CEdgeCard& card, std::uint16_t reference);

    void Read() override;
    void Write() override;

    // Selects the access-control applet.
    void SelectAccessControl();

private:
    CCardHandle m_card;
    std::uint16_t m_reference;
    CGscProxyCardPtr m_proxy;
};

class CGscisEdgePin : public CPin {
public:
    // A reference other than 00 00 and 00 10 raises ccBadIndex.
    CGscisEdgePin(CEdgeCard& card, std::uint16_t reference);

    // Padded with FF to the card's maximum PIN length.
    void Verify(const scu::SecureBytes& pin) override;
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    // The state does not reach the card.
    void Set(const scu::SecureBytes& newPin, int state) override;
    // The user PIN only.
    void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) override;
    // A generated PIN, set with state 0.
    void Reset() override;
    int Status() override;
    CPinPolicyHandle Policy() override;
    CPinPolicyHandle UnblockPolicy() override;
    void SetUnblockPin(const scu::SecureBytes& newUnblockPin) override;

    std::uint16_t Reference() const { return m_reference; }

private:
    CEdgeCard& Card() const;
    CGscisEdge& Edge() const;
    gsc::IAccessControl& AccessControl() const { return m_proxy->Card().AccessControl(); }
    CGscisEdgePinPolicy& OwnPolicy();
    scu::SecureBytes Padded(const scu::SecureBytes& pin);
    // The edge's applet selected again and its container selection
    // forgotten.
    void RenewEdgeSelection();
    // A command on the access-control applet, selected through the policy's
    // proxy object; the edge's selection is renewed after it, also when the
    // card refuses it.
    void OnAccessControl(const std::function<void(gsc::IAccessControl&)>& command);
    void SetOn(std::uint16_t reference, const scu::SecureBytes& pin);
    // Tells every process that a PIN of the card changes (marker type 0),
    // ahead of the command, so that no cached PIN outlives it.
    void AnnouncePinChange();

    std::uint16_t m_reference;
    CGscProxyCardPtr m_proxy;
    CPinPolicyHandle m_policy;
    CPinPolicyHandle m_unblockPolicy;
};

} // namespace cci
