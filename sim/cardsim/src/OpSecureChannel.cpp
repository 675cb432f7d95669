/*
 * Plays the card's side of a secure channel based on triple DES. InitializeUpdate derives session
 * keys from both challenges, ExternalAuthenticate checks the host's cryptogram and opens the
 * channel, and Unwrapped then checks and strips the MAC of later commands. The steps must come in
 * that order, and a failed check closes the channel, so the host has to start again.
 */
#include "cardsim/OpSecureChannel.h"

#include "ByteStrings.h"
#include "TripleDes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace cardsim {
namespace {

constexpr std::size_t kMacLength = 8;
constexpr std::size_t kChallenge = 8;
constexpr std::uint8_t kProtocol = 0x01;

// Compares a.size() bytes in constant time; b must hold that many, so callers check lengths first.
bool Same(const Bytes& a, const std::uint8_t* b) { return CRYPTO_memcmp(a.data(), b, a.size()) == 0; }

} // namespace

void COpSecureChannel::Close()
{
    // The keys are wiped before the assignment, which would otherwise release or replace their
    // buffers with the bytes still in them.
    OPENSSL_cleanse(m_sessionAuth.data(), m_sessionAuth.size());
    OPENSSL_cleanse(m_sessionMac.data(), m_sessionMac.size());
    *this = COpSecureChannel{};
}

ResponseApdu COpSecureChannel::InitializeUpdate(const CommandApdu& c, const KeySet& keys, std::uint8_t keyVersion,
                                                const Bytes& diversification)
{
    // Comes before the checks, so even a refused request ends the previous session.
    Close();
    if (c.data.size() != kChallenge)
        return swWrongLength;
    // P1 of 0 accepts whatever version the card has.
    if (c.p1 != 0 && c.p1 != keyVersion)
        return swDataNotFound;
    Bytes card(kChallenge);
    RAND_bytes(card.data(), static_cast<int>(card.size()));
    const Bytes& host = c.data;
    // Card bytes 4-7, host 0-3, card 0-3, host 4-7: 16 bytes, which ECB turns into a 16-byte
    // session key.
    const Bytes derivation =
        Concat(Concat(Slice(card, 4, 4), Slice(host, 0, 4)), Concat(Slice(card, 0, 4), Slice(host, 4, 4)));
    m_hostChallenge = host;
    m_cardChallenge = card;
    m_sessionAuth = TripleDesEcb(keys.auth, derivation, true);
    m_sessionMac = TripleDesEcb(keys.mac, derivation, true);
    Bytes reply = diversification;
    reply.push_back(keyVersion);
    reply.push_back(kProtocol);
    reply.insert(reply.end(), card.begin(), card.end());
    const Bytes cryptogram = TripleDesMac(m_sessionAuth, Concat(host, card), {});
    reply.insert(reply.end(), cryptogram.begin(), cryptogram.end());
    return reply;
}

std::optional<Bytes> COpSecureChannel::Unwrapped(const CommandApdu& c)
{
    if (m_sessionMac.empty()) {
        Close();
        return std::nullopt;
    }
    // At level kNoMac a command of another class passes as it is, but one with the secure class
    // still has its MAC checked.
    if (m_open && m_level == kNoMac && c.cla != kSecureClass)
        return c.data;
    if (c.cla != kSecureClass || c.data.size() < kMacLength) {
        Close();
        return std::nullopt;
    }
    Bytes data = Slice(c.data, 0, c.data.size() - kMacLength);
    // The length byte counts the MAC too: 16 data bytes give 18 hex here, though the MAC covers
    // just the 16.
    const Bytes header = {c.cla, c.ins, c.p1, c.p2, static_cast<std::uint8_t>(c.data.size())};
    const Bytes mac = TripleDesMac(m_sessionMac, Concat(header, data), m_icv);
    if (!Same(mac, c.data.data() + data.size())) {
        Close();
        return std::nullopt;
    }
    // Each accepted MAC is the starting value for the next, so a repeated or reordered command
    // fails.
    m_icv = mac;
    return data;
}

ResponseApdu COpSecureChannel::ExternalAuthenticate(const CommandApdu& c, bool macAlways)
{
    if (m_sessionMac.empty() || m_open) {
        Close();
        return swConditionsNotSatisfied;
    }
    if (!macAlways && c.p1 != kNoMac && c.p1 != kMac) {
        Close();
        return swWrongParameters;
    }
    // The host cryptogram first: wrong keys answer 63 00 even when the MAC
    // key is wrong too.
    const Bytes expected = TripleDesMac(m_sessionAuth, Concat(m_cardChallenge, m_hostChallenge), {});
    if (c.cla != kSecureClass || c.data.size() != expected.size() + kMacLength || !Same(expected, c.data.data())) {
        Close();
        return c.cla == kSecureClass && c.data.size() == expected.size() + kMacLength ? ResponseApdu(0x6300)
                                                                                       : ResponseApdu(swSecurityNotSatisfied);
    }
    // m_open is still false, so the MAC is required here whatever the level. On failure Unwrapped
    // has already closed the channel.
    if (!Unwrapped(c))
        return swSecurityNotSatisfied;
    m_level = macAlways ? kMac : c.p1;
    m_open = true;
    return swOk;
}

Bytes COpSecureChannel::Deciphered(const Bytes& kek, const Bytes& secret)
{
    return TripleDesEcb(kek, secret, false);
}

} // namespace cardsim
