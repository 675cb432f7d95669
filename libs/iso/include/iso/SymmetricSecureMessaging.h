// Secure messaging with session keys: commands and responses protected by
// ISO 7816-4 data objects (87/81 data, 97 Le, 99 status, 8E MAC) under two-key
// triple DES and the retail MAC chained with a send sequence counter.
#pragma once

#include "iso/RetailMac.h"
#include "iso/SecureMessaging.h"

namespace iso {

struct SessionKeys {
    scu::SecureArray<unsigned char> hostIdentifier;
    int level = 0;
    pki::CDesCipher encryption; // K_enc
    CRetailMac mac;             // K_mac
    scu::SecureArray<unsigned char> sendSequenceCounter =
        scu::SecureArray<unsigned char>(8, 0);
};

class CSymmetricSecureMessaging : public CSecureMessaging {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // Protection bits.
    static constexpr int kCommandMac = 0x01;
    static constexpr int kCommandEncrypted = 0x02;
    static constexpr int kHeaderAuthenticated = 0x04;
    static constexpr int kResponseMac = 0x08;
    static constexpr int kResponseEncrypted = 0x10;
    static constexpr int kFullProtection = 0x1F;

    CSymmetricSecureMessaging() = default;
    ~CSymmetricSecureMessaging() override = default;

    int Level() const override { return m_keys.level; }
    void SetLevel(int level) { m_keys.level = level; }
    const Bytes& HostIdentifier() const { return m_keys.hostIdentifier; }
    // At least 8 bytes, else ccInvalidParameter.
    void SetHostIdentifier(const Bytes& identifier);
    const Bytes& SendSequenceCounter() const { return m_keys.sendSequenceCounter; }
    // Exactly 8 bytes, else ccInvalidParameter.
    void SetSendSequenceCounter(const Bytes& counter);
    // Adds one, big-endian, carrying over all eight bytes.
    void IncrementCounter();
    // K_enc and K_mac from SHA-1 of the shared secret and a counter.
    void DeriveSessionKeys(const Bytes& sharedSecret);

    CCommandAPDU Wrap(const CCommandAPDU& command, int le) override;
    // The MAC is checked before anything is deciphered.
    CResponseAPDU Unwrap(const CResponseAPDU& response) override;

private:
    // Moves the counter on and returns the MAC of the input chained from it.
    Bytes NextMac(const Bytes& input);

    SessionKeys m_keys;
};

} // namespace iso
