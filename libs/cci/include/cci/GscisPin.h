// The one PIN of a GSC-IS PKI applet card and its policy, read from the
// card properties.
#pragma once

#include "cci/Pin.h"
#include "cci/PinPolicy.h"

namespace cci {

class CGscisCard;

class CGscisPinPolicy : public CPinPolicy {
public:
    explicit CGscisPinPolicy(const CCardHandle& card);

    // Lengths from the card properties, the other rules fixed: digits only,
    // no unblocking, no stated retry limit.
    void Read() override;
    // Raises ccReadOnly.
    void Write() override;

    // The length to which PINs are padded with FF.
    std::size_t PaddedLength() const { return m_paddedLength; }

private:
    CCardHandle m_card;
    std::size_t m_paddedLength = 0;
};

class CGscisPin : public CPin {
public:
    explicit CGscisPin(const CCardHandle& card);

    // An empty PIN raises the card's 63 00 refusal; a PIN that must be
    // changed first raises ccPinExpired.
    void Verify(const scu::SecureBytes& pin) override;
    // The new PIN is checked against the policy before any command.
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    void Set(const scu::SecureBytes& newPin, int type) override;
    void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) override;
    // 1 when the PIN must be changed, else 2.
    int Status() override;
    CPinPolicyHandle Policy() override;
    CPinPolicyHandle UnblockPolicy() override;
    void SetUnblockPin(const scu::SecureBytes& newUnblockPin) override;

private:
    CGscisCard& Card() const;
    CGscisPinPolicy& ReadPolicy();
    scu::SecureBytes Padded(const scu::SecureBytes& pin);
    void SendVerify(const scu::SecureBytes& padded);

    CPinPolicyHandle m_policy;
};

} // namespace cci
