// Secure messaging whose session keys come from a Diffie-Hellman agreement
// with the card, optionally bound to both parties by a mutual authentication
// with card-verifiable certificates and ISO/IEC 9796-2 signatures.
#pragma once

#include "iso/Iso9796.h"
#include "iso/SymmetricSecureMessaging.h"

#include <vector>

namespace iso {

struct CertificateChainEntry {
    scu::SecureArray<unsigned char> holderReference; // 12 bytes
    scu::SecureArray<unsigned char> certificate;
};

struct DHSessionState {
    int savedLevel = 0;
    bool established = false;
    bool mutualAuthentication = true;
    unsigned char dhKeyReference = 0;
    scu::SecureArray<unsigned char> p;
    scu::SecureArray<unsigned char> g;
    scu::SecureArray<unsigned char> q;
    unsigned char rootKeyReference = 0;
    std::vector<CertificateChainEntry> chain;
    CIso9796* hostSigner = nullptr; // not owned
    unsigned char cardKeyReference = 0;
    scu::SecureArray<unsigned char> cardModulus;
    scu::SecureArray<unsigned char> cardExponent;
};

class CDHSecureMessaging : public CSymmetricSecureMessaging {
public:
    CDHSecureMessaging() = default;
    ~CDHSecureMessaging() override = default;

    void SetMutualAuthentication(bool on) { m_state.mutualAuthentication = on; }
    // The card's DH key and its domain parameters (big-endian).
    void SetDomainParameters(unsigned char keyReference, const Bytes& p, const Bytes& g,
                             const Bytes& q);
    // The card's key for INTERNAL AUTHENTICATE.
    void SetCardKey(unsigned char keyReference, const Bytes& modulus, const Bytes& exponent);
    // The chain the card verifies from its root key, and the host's signer (not owned).
    void SetCertificateChain(unsigned char rootKeyReference,
                             const std::vector<CertificateChainEntry>& chain,
                             CIso9796* hostSigner);

    bool IsEstablished() const override { return m_state.established; }
    void Invalidate() override { m_state.established = false; }
    void Establish(CCard* card) override;

private:
    void RequireSetUp() const;
    // Agrees the session keys; the host's and the card's public values.
    void AgreeKeys(CCard& card, Bytes& hostPublic, Bytes& cardPublic);
    void Authenticate(CCard& card, const Bytes& hostPublic, const Bytes& cardPublic);
    void AuthenticateHost(CCard& card, const Bytes& hostPublic, const Bytes& cardPublic,
                          Bytes& cardChallenge);
    void AnnounceProtection(CCard& card);
    void AuthenticateCard(CCard& card, const Bytes& hostPublic, const Bytes& cardPublic,
                          const Bytes& cardChallenge);

    DHSessionState m_state;
};

} // namespace iso
