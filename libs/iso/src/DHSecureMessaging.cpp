/*
 * Sets up a secure messaging session with a card. A Diffie-Hellman agreement gives the session
 * keys; if mutual authentication is on, host and card then each sign the agreed values under those
 * keys. The setters fill m_state and must run before Establish, which checks them, calls AgreeKeys
 * and Authenticate in that order and settles the protection level. Each setter also clears the
 * established mark, since a running session no longer matches the new data.
 */
#include "iso/DHSecureMessaging.h"

#include "iso/Card.h"
#include "iso/Errors.h"
#include "iso/Tlv.h"

#include "pki/DiffieHellman.h"
#include "pki/Digest.h"
#include "pki/Random.h"
#include "pki/RsaKey.h"

namespace iso {

using Bytes = CDHSecureMessaging::Bytes;

namespace {

constexpr std::size_t kHolderReferenceLength = 12;
constexpr std::size_t kChallengeLength = 8;
constexpr int kMaxAnswerLength = 256;

// MANAGE SECURITY ENVIRONMENT parameters.
constexpr unsigned char kMseSetCompute = 0xC1;
constexpr unsigned char kMseSetVerify = 0x81;
constexpr unsigned char kMseSetInternal = 0x41;
constexpr unsigned char kKeyAgreementTemplate = 0xA6;
constexpr unsigned char kSignatureTemplate = 0xB6;
constexpr unsigned char kAuthenticationTemplate = 0xA4;
constexpr unsigned char kConfidentialityTemplate = 0xB8;
constexpr unsigned char kChecksumTemplate = 0xB4;

// The order of the parts matters: both signatures cover such a concatenation, and the card must
// form the same one.
Bytes Concat(std::initializer_list<const Bytes*> parts)
{
    Bytes all;
    for (const Bytes* part : parts)
        all.append(*part);
    return all;
}

// 95 [usage] 83|84 [reference] 80 01 [algorithm]
Bytes ControlReference(unsigned char usage, int referenceTag, const Bytes& reference,
                       unsigned char algorithm)
{
    // With usage C0, tag 83, reference 05 and algorithm 00 the result is 95 01 C0 83 01 05 80 01
    // 00.
    Bytes data = CTlv(0x95, Bytes{usage}).Encode();
    data.append(CTlv(referenceTag, reference).Encode());
    data.append(CTlv(0x80, Bytes{algorithm}).Encode());
    return data;
}

// Restores the level and leaves the session not established unless dismissed.
class EstablishGuard {
public:
    // Build the guard only after savedLevel has been stored, because the destructor restores from
    // that field.
    EstablishGuard(CSymmetricSecureMessaging& session, DHSessionState& state)
        : m_session(session), m_state(state)
    {
    }
    // Runs on each way out of Establish, so an exception from any card command or check undoes the
    // raised level and the established mark.
    ~EstablishGuard()
    {
        if (m_armed) {
            m_session.SetLevel(m_state.savedLevel);
            m_state.established = false;
        }
    }
    EstablishGuard(const EstablishGuard&) = delete;
    EstablishGuard& operator=(const EstablishGuard&) = delete;
    void Dismiss() { m_armed = false; }

private:
    CSymmetricSecureMessaging& m_session;
    DHSessionState& m_state;
    bool m_armed = true;
};

} // namespace

void CDHSecureMessaging::SetDomainParameters(unsigned char keyReference, const Bytes& p,
                                             const Bytes& g, const Bytes& q)
{
    // The size comparison also rejects an empty p, since g has at least one byte by then. Nothing
    // is stored before the check, so a refused call leaves the earlier parameters in force.
    if (g.empty() || q.empty() || p.size() < g.size())
        throw Exception(ccInvalidParameter);
    m_state.dhKeyReference = keyReference;
    m_state.p = p;
    m_state.g = g;
    m_state.q = q;
    m_state.established = false;
}

void CDHSecureMessaging::SetCardKey(unsigned char keyReference, const Bytes& modulus,
                                    const Bytes& exponent)
{
    if (modulus.empty() || exponent.empty())
        throw Exception(ccInvalidParameter);
    m_state.cardKeyReference = keyReference;
    m_state.cardModulus = modulus;
    m_state.cardExponent = exponent;
    m_state.established = false;
}

void CDHSecureMessaging::SetCertificateChain(unsigned char rootKeyReference,
                                             const std::vector<CertificateChainEntry>& chain,
                                             CIso9796* hostSigner)
{
    // The signer is kept by pointer and used only later, in AuthenticateHost, so it has to exist
    // until Establish has finished. The whole chain is checked before any of it is stored.
    if (chain.empty() || !hostSigner)
        throw Exception(ccInvalidParameter);
    for (const CertificateChainEntry& entry : chain)
        if (entry.holderReference.size() != kHolderReferenceLength || entry.certificate.empty())
            throw Exception(ccInvalidParameter);
    m_state.rootKeyReference = rootKeyReference;
    m_state.chain = chain;
    m_state.hostSigner = hostSigner;
    m_state.established = false;
}

// Without mutual authentication the domain parameters are enough; keys, chain, signer and host
// identifier are demanded only when they will be used.
void CDHSecureMessaging::RequireSetUp() const
{
    if (m_state.p.empty() || m_state.g.empty() || m_state.q.empty())
        throw Exception(ccInvalidParameter);
    if (m_state.mutualAuthentication &&
        (!m_state.hostSigner || m_state.chain.empty() || m_state.cardModulus.empty() ||
         m_state.cardExponent.empty() || HostIdentifier().empty()))
        throw Exception(ccInvalidParameter);
}

void CDHSecureMessaging::Establish(CCard* card)
{
    m_state.established = false;
    if (!card)
        throw Exception(ccInvalidParameter);
    RequireSetUp();

    // Must come before SetLevel: the guard, AnnounceProtection and the end of Establish all need
    // the level the caller had chosen, not the temporary full one.
    m_state.savedLevel = Level();
    EstablishGuard guard(*this, m_state);
    SetLevel(kFullProtection);
    // The agreement itself travels unprotected, because its result is what the new session keys
    // are derived from.
    card->DisableSecureMessaging();

    Bytes hostPublic;
    Bytes cardPublic;
    AgreeKeys(*card, hostPublic, cardPublic);
    card->EnableSecureMessaging();
    m_state.established = true;
    // Only this path tells the card about the saved level, through AnnounceProtection, so only
    // here is it restored. Otherwise the session stays at full protection.
    if (m_state.mutualAuthentication) {
        Authenticate(*card, hostPublic, cardPublic);
        SetLevel(m_state.savedLevel);
    }
    guard.Dismiss();
}

// Generates a new host key pair on each call. Both public values are handed back because the
// signatures of the authentication cover them.
void CDHSecureMessaging::AgreeKeys(CCard& card, Bytes& hostPublic, Bytes& cardPublic)
{
    pki::CDiffieHellman dh;
    dh.SetParameters(m_state.p, m_state.g);
    dh.GenerateKey();
    hostPublic = dh.PublicKey();

    Bytes mse = ControlReference(0xC0, 0x83, Bytes{m_state.dhKeyReference}, 0x00);
    mse.append(CTlv(0x91, hostPublic).Encode());
    card.ManageSecurityEnvironment(kMseSetCompute, kKeyAgreementTemplate, mse);
    // The list A6 02 91 00 asks for object 91 inside template A6, the same two tags under which
    // the host has just sent its own value.
    cardPublic = card.GetData(false, 0x02, 0x4D, Bytes{0xA6, 0x02, 0x91, 0x00});

    DeriveSessionKeys(dh.ComputeSharedSecret(cardPublic));
    // Starting value for the protected commands of the authentication; AuthenticateCard replaces
    // it at the end.
    SetSendSequenceCounter(Bytes{0, 0, 0, 0, 0, 0, 0, 1});
}

// The host goes first, which also yields the card's challenge needed later for the counter. The
// protection is announced after the card's key is selected and before the card signs.
void CDHSecureMessaging::Authenticate(CCard& card, const Bytes& hostPublic,
                                      const Bytes& cardPublic)
{
    Bytes cardChallenge;
    AuthenticateHost(card, hostPublic, cardPublic, cardChallenge);
    card.ManageSecurityEnvironment(
        kMseSetInternal, kAuthenticationTemplate,
        ControlReference(0x40, 0x84, Bytes{m_state.cardKeyReference}, 0x1B));
    AnnounceProtection(card);
    AuthenticateCard(card, hostPublic, cardPublic, cardChallenge);
}

// The card verifies the certificate chain, then the host's signature over
// the agreement.
void CDHSecureMessaging::AuthenticateHost(CCard& card, const Bytes& hostPublic,
                                          const Bytes& cardPublic, Bytes& cardChallenge)
{
    // Each certificate is checked with the key named by issuer, then its own holder takes that
    // role. With two entries the root key verifies the first, the first holder's key the second,
    // and the second holder's key is left for the host's signature.
    Bytes issuer{m_state.rootKeyReference};
    for (const CertificateChainEntry& entry : m_state.chain) {
        card.ManageSecurityEnvironment(kMseSetVerify, kSignatureTemplate,
                                       ControlReference(0x80, 0x83, issuer, 0x11));
        card.PerformSecurityOperation(0x00, 0xAE, entry.certificate, kMaxAnswerLength);
        issuer = entry.holderReference;
    }
    card.ManageSecurityEnvironment(kMseSetVerify, kAuthenticationTemplate,
                                   ControlReference(0x80, 0x83, issuer, 0x11));
    cardChallenge = card.GetChallenge(0x00, kChallengeLength);

    CIso9796& signer = *m_state.hostSigner;
    // The random part is exactly as long as the signer's capacity, so the agreed values all come
    // after it in the message.
    Bytes prnd = pki::GenerateRandomBytes(signer.Capacity());
    signer.SetMessage(Concat({&prnd, &hostPublic, &HostIdentifier(), &cardChallenge,
                              &cardPublic, &m_state.g, &m_state.p, &m_state.q}));
    Bytes data = HostIdentifier();
    data.append(signer.Sign());
    card.ExternalAuthenticate(0x1B, 0x00, data);
}

// States the protection of the responses and commands to come.
void CDHSecureMessaging::AnnounceProtection(CCard& card)
{
    // The current level is full protection at this point, so the caller's choice has to be read
    // from savedLevel.
    int level = m_state.savedLevel;
    // 0x10 stands for commands and 0x20 for responses, so encryption both ways gives 0x30. With
    // neither flag the value is 0 and no template is sent for that kind of protection.
    auto ct = static_cast<unsigned char>((level & kCommandEncrypted ? 0x10 : 0) |
                                         (level & kResponseEncrypted ? 0x20 : 0));
    auto cct = static_cast<unsigned char>((level & kCommandMac ? 0x10 : 0) |
                                          (level & kResponseMac ? 0x20 : 0));
    if (ct)
        card.ManageSecurityEnvironment(kMseSetInternal, kConfidentialityTemplate,
                                       ControlReference(ct, 0x83, Bytes{0x00}, 0x00));
    if (cct)
        card.ManageSecurityEnvironment(kMseSetInternal, kChecksumTemplate,
                                       ControlReference(cct, 0x83, Bytes{0x00}, 0x00));
}

// The card signs the agreement and the host's challenge.
void CDHSecureMessaging::AuthenticateCard(CCard& card, const Bytes& hostPublic,
                                          const Bytes& cardPublic, const Bytes& cardChallenge)
{
    Bytes hostChallenge = pki::GenerateRandomBytes(kChallengeLength);
    Bytes answer = card.InternalAuthenticate(0x1B, 0x00, hostChallenge, kMaxAnswerLength);
    std::size_t k = m_state.cardModulus.size();
    // The answer is a message part followed by a signature as long as the modulus. With a 128-byte
    // modulus, 148 bytes split into 20 and 128. An answer of 128 or fewer leaves no message part
    // and is refused, which also keeps the offsets below from wrapping around.
    if (answer.size() <= k)
        throw Exception(ccSecureMessagingError);
    Bytes m2 = answer.substr(0, answer.size() - k);

    pki::CRsaKey cardKey;
    cardKey.SetPublicKey(m_state.cardModulus, m_state.cardExponent);
    CIso9796Verifier verifier(false, pki::CDigest::kSha1, k);
    verifier.SetRepresentative(cardKey.PublicDecryptRaw(answer.substr(answer.size() - k)));
    // Mirrors the host's message: the signing side's public value comes first, then its data, the
    // other side's challenge and public value, and the parameters g, p, q. A different order would
    // not match what the card signed.
    verifier.SetTrailingPart(Concat({&cardPublic, &m2, &hostChallenge, &hostPublic,
                                     &m_state.g, &m_state.p, &m_state.q}));
    verifier.Verify();

    // The new counter joins the last four bytes of both challenges, the card's first. Challenges
    // 11 to 18 and 21 to 28 give 15 16 17 18 25 26 27 28. It is set last, after the final
    // authentication command has used the old counter.
    Bytes counter = cardChallenge.substr(cardChallenge.size() - 4);
    counter.append(hostChallenge.substr(kChallengeLength - 4));
    SetSendSequenceCounter(counter);
}

} // namespace iso
