/*
 * Opens an authenticated channel to a smart card with two-key triple DES and sends commands over
 * it. The constructor trades eight-byte challenges, derives the session keys, checks the card's
 * proof and sends its own through Send. Send appends a MAC to the data and Transmit carries the
 * command and gathers the reply. The MAC of one command is the starting value for the next, so
 * commands must reach the card in the order Send was called. Data travels as given; secrets go
 * through Enciphered first.
 */
#include "SecureChannel.h"

#include "gscinit/Errors.h"

#include "iop/SmartCard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace gscinit {
namespace {

constexpr unsigned char kSecureClass = 0x84;
constexpr std::size_t kBlock = 8;
constexpr int kMaxGetResponses = 256;

// With padding off, data must be a multiple of the block size; the update then yields the full
// output and no final call is needed. key must point to the 16 bytes that the two-key ciphers
// read.
scu::SecureBytes Crypt(const EVP_CIPHER* cipher, const unsigned char* key, const scu::Blob& iv, const scu::Blob& data)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    scu::SecureBytes out(data.size());
    int written = 0;
    if (!EVP_EncryptInit_ex(context.get(), cipher, nullptr, key, iv.empty() ? nullptr : iv.data()) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0) ||
        !EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())))
        throw Exception(ccBadKeyLength);
    return out;
}

// The 0x80 is added even to full blocks: 5 bytes become 8, and 8 become 16.
scu::Blob Padded(scu::Blob data)
{
    data.push_back(0x80);
    while (data.size() % kBlock)
        data.push_back(0x00);
    return data;
}

scu::Blob Mac(const scu::SecureBytes& key, const scu::Blob& data, const scu::Blob& iv)
{
    scu::SecureBytes chained = Crypt(EVP_des_ede_cbc(), key.data(), iv.empty() ? scu::Blob(kBlock, 0) : iv, Padded(data));
    return scu::Blob(chained.data() + chained.size() - kBlock, kBlock);
}

scu::SecureBytes Derived(const scu::SecureBytes& key, const scu::Blob& derivation)
{
    return Crypt(EVP_des_ede_ecb(), key.data(), {}, derivation);
}

} // namespace

scu::Blob Transmit(iop::CSmartCard& card, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                   const scu::Blob& data, bool reply)
{
    WORD status = 0;
    scu::Blob buffer(256, 0);
    DWORD length = reply ? 256 : 0;
    card.SendCardAPDUEx(cla, ins, p1, p2, static_cast<BYTE>(data.size()), data.empty() ? nullptr : data.data(), length,
                        buffer.data(), 0, status);
    scu::Blob answer(buffer.data(), length);
    // Status 0x61xx means more data is waiting, with the count in the low byte: 0x6112 asks for 18
    // more bytes. The limit ends the loop if the card keeps answering this way.
    for (int fetched = 0; (status >> 8) == 0x61; ++fetched) {
        if (fetched == kMaxGetResponses)
            throw iop::CSmartCard::Exception(0x6F00);
        length = 256;
        card.SendCardAPDUEx(0x00, 0xC0, 0, 0, 0, nullptr, length, buffer.data(), static_cast<BYTE>(status), status);
        answer.append(buffer.data(), length);
    }
    return answer;
}

CSecureChannel::CSecureChannel(iop::CSmartCard& card, const scu::SecureBytes& auth, const scu::SecureBytes& mac,
                               const scu::SecureBytes& kek)
    : m_card(card), m_kek(kek)
{
    scu::Blob host(kBlock, 0);
    RAND_bytes(host.data(), static_cast<int>(host.size()));
    const scu::Blob answer = Transmit(card, 0x80, 0x50, 0x00, 0x00, host, true);
    // The 28 bytes are 12 of leading data, the card's challenge at 12 and its proof at 20.
    if (answer.size() != 28)
        throw iop::CSmartCard::Exception(0x6F00);
    const scu::Blob cardChallenge = answer.substr(12, kBlock);
    // Four half challenges make 16 bytes, which encrypt to a session key of the same length.
    const scu::Blob derivation =
        cardChallenge.substr(4, 4) + host.substr(0, 4) + cardChallenge.substr(0, 4) + host.substr(4, 4);
    const scu::SecureBytes sessionAuth = Derived(auth, derivation);
    m_sessionMac = Derived(mac, derivation);
    const scu::Blob expected = Mac(sessionAuth, host + cardChallenge, {});
    if (CRYPTO_memcmp(expected.data(), answer.data() + 20, kBlock) != 0)
        throw Exception(ccWrongMasterKeys);
    try {
        // m_sessionMac must be set by now, as Send uses it. The challenges are in the reverse
        // order of the card's proof.
        Send(0x82, 0x00, 0x00, Mac(sessionAuth, cardChallenge + host, {}));
    } catch (const iop::CSmartCard::Exception& refusal) {
        // A wrong MAC key shows only in the card's check of the first C-MAC.
        if (refusal.Status() == 0x6982 || refusal.Status() == 0x6300)
            throw Exception(ccWrongMasterKeys);
        throw;
    }
}

CSecureChannel::~CSecureChannel() = default;

scu::Blob CSecureChannel::Send(unsigned char ins, unsigned char p1, unsigned char p2, const scu::Blob& data, bool reply)
{
    // The length covers the MAC too, because the MAC is computed over the header as the card
    // receives it: 16 data bytes give 24. Data may hold at most 247 bytes, as 247 + 8 fills the
    // byte.
    const unsigned char lc = static_cast<unsigned char>(data.size() + kBlock);
    scu::Blob header = {kSecureClass, ins, p1, p2, lc};
    m_icv = Mac(m_sessionMac, header + data, m_icv);
    // Every command of the channel but the authentication and the status
    // reads changes what the card holds, its PINs and keys among it: other
    // processes learn of it, and no PIN they keep outlives it.
    constexpr unsigned char kExternalAuthenticate = 0x82, kGetStatus = 0xF2;
    if (ins != kExternalAuthenticate && ins != kGetStatus) {
        m_card.UpdateMarker(iop::mtContent);
        m_card.UpdateMarker(iop::mtPin);
    }
    return Transmit(m_card, kSecureClass, ins, p1, p2, data + m_icv, reply);
}

scu::Blob CSecureChannel::Enciphered(const unsigned char* secret, std::size_t length) const
{
    scu::SecureBytes padded(secret, length);
    padded.append(1, 0x80);
    // The outer remainder avoids a needless extra block: 17 bytes get 7 zeros, 8 get none.
    padded.append((kBlock - padded.size() % kBlock) % kBlock, 0x00);
    scu::Blob plain(padded.data(), padded.size());
    scu::SecureBytes out = Crypt(EVP_des_ede_ecb(), m_kek.data(), {}, plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return scu::Blob(out.data(), out.size());
}

} // namespace gscinit
