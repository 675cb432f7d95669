// The PINs of the ISO 7816-15 card format: AODF password records, verified,
// changed and unblocked with ISO 7816-4 commands, and their policies.
#pragma once

#include "cci/CachedHandle.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"

#include "iso/AuthenticationObjects.h"

namespace cci {

// Bits of the PasswordFlags that the format uses.
enum CiaPasswordFlag : int {
    pfChangeDisabled = 1 << 2,
    pfUnblockDisabled = 1 << 3,
    pfInitialized = 1 << 4,
    pfNeedsPadding = 1 << 5,
    pfUnblockingPassword = 1 << 6,
    pfSoPassword = 1 << 7,
    pfExchangeRefData = 1 << 11,
};

class CCiaPinPolicy : public CPinPolicy {
public:
    CCiaPinPolicy(const CCardHandle& card, int index);

    void Read() override;
    void Write() override;

private:
    CCardHandle m_card;
    int m_index;
};

class CCiaPin : public CPin, public CCacheable {
public:
    // index: the AODF password record, -1 when the card has none of the type.
    CCiaPin(const CCardHandle& card, int index);

    void Verify(const scu::SecureBytes& pin) override;
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    void Set(const scu::SecureBytes& newPin, int type) override;
    void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) override;
    int Status() override;
    CPinPolicyHandle Policy() override;
    CPinPolicyHandle UnblockPolicy() override;
    void SetUnblockPin(const scu::SecureBytes& newUnblockPin) override;

    // The PIN as the card stores it: padded or cut to the stored length when
    // the record asks for padding.
    scu::SecureBytes Block(const scu::SecureBytes& pin) const;

private:
    const iso::CPasswordObject& Record() const;
    bool Has(int flag) const { return (m_flags & flag) != 0; }
    void RequirePin() const;
    // Selects the application under the lock and sends one PIN command.
    template <class Command>
    void Send(Command command);
    // The AODF index of this PIN's unblocking PIN.
    int UnblockIndex() const;

    int m_index;
    unsigned char m_reference = 0;
    int m_flags = 0;
    int m_storedLength = 0;
    unsigned char m_padChar = 0;
    CPinPolicyHandle m_policy;
    CPinPolicyHandle m_unblockPolicy;
};

} // namespace cci
