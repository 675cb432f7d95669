/*
 * Sends commands to the applet either plain or encrypted under a DES session key. LoadCardKey
 * reads the card's RSA key, with which OpenChannel passes a fresh session key to the card.
 * SendApdu cuts the data into chained blocks, and SendProtected opens the channel on first use,
 * puts the message counter before the data and encrypts both. The counter has to keep step with
 * the card's, so it is advanced after answered commands and starts from zero with each new
 * channel.
 */
#include "cci/SecureChannel.h"

#include "cci/Errors.h"

#include "iop/SmartCard.h"
#include "pki/DesCipher.h"
#include "pki/RsaKey.h"

#include <algorithm>

namespace cci {

namespace {

constexpr std::uint8_t kPlainClass = 0xC0;
constexpr std::uint8_t kSecureClass = 0xA4;
constexpr std::uint8_t kChaining = 0x10;
constexpr std::size_t kPlainBlock = 255;
// Smaller than kPlainBlock, because the counter, the padding and three header bytes travel in the
// same command.
constexpr std::size_t kSecureBlock = 239;
// With the three header bytes this makes 255, the most that a command with a one-byte length can
// carry.
constexpr std::size_t kMaxCryptogram = 252;

constexpr std::uint8_t kGetChallenge = 0x84;
constexpr std::uint8_t kOpenChannel = 0x70;
constexpr std::uint8_t kGetData = 0xCA;
constexpr std::uint8_t kCryptogramTag = 0x86;

// The value reads of the card key (size index 3, slot 0): modulus, exponent.
const scu::SecureBytes kReadCardModulus = {0xC0, 0x02, 0x03, 0x00, 0xE8, 0x02, 0x81, 0x00};
const scu::SecureBytes kReadCardExponent = {0xC0, 0x02, 0x03, 0x00, 0xE8, 0x02, 0x82, 0x00};

// 0x6E00 is the ISO 7816-4 status for an unsupported class; here both statuses mean that the card
// no longer knows the channel.
bool ChannelLost(WORD status) { return status == 0x6988 || status == 0x6E00; }

} // namespace

CSecureChannel::CSecureChannel(CAppletPort& port) : m_port(port) {}

CSecureChannel::~CSecureChannel() = default;

bool CSecureChannel::LoadCardKey() {
    try {
        scu::SecureBytes modulus = SendApdu(false, kGetData, 0x01, 0x04, kReadCardModulus, 256);
        scu::SecureBytes exponent = SendApdu(false, kGetData, 0x01, 0x04, kReadCardExponent, 256);
        if (modulus.empty() || exponent.empty())
            return false;
        auto key = std::make_unique<pki::CRsaKey>();
        key->SetPublicKey(modulus, exponent);
        // The member is replaced only after both reads and SetPublicKey have succeeded, so a
        // failure keeps the earlier state.
        m_cardKey = std::move(key);
        return true;
    } catch (const scu::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void CSecureChannel::OpenChannel() {
    if (!m_cardKey)
        throw Exception(ccBadCommand);
    if (!m_cipher)
        m_cipher = std::make_unique<pki::CDesCipher>();
    // Marked closed until the card has accepted the new key; if a step below throws, the next
    // protected command opens the channel afresh.
    m_open = false;
    scu::SecureBytes key = pki::GenerateDesKey(16);
    m_cipher->SetKey(key);

    // Both commands go out plain: a protected one would find the channel closed and call
    // OpenChannel again. The card's challenge precedes the key in the encrypted block.
    scu::SecureBytes block = SendApdu(false, kGetChallenge, 0, 0, {}, 8);
    block.append(key);
    scu::SecureBytes reply = SendApdu(false, kOpenChannel, 0, 0, m_cardKey->PublicEncrypt(block), 1);
    if (reply.size() != 1)
        throw Exception(ccBadCommand);
    m_channelClass = reply[0];
    m_counter.fill(0);
    m_open = true;
}

scu::SecureBytes CSecureChannel::SendApdu(bool secure, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                          const scu::SecureBytes& data, std::uint16_t le) {
    // Protection takes both the caller's wish and a loaded card key; without the key the command
    // goes out plain, in blocks of up to 255 bytes.
    const bool isSecure = secure && m_cardKey;
    const std::uint8_t cla = isSecure ? kSecureClass : kPlainClass;
    const std::size_t block = isSecure ? kSecureBlock : kPlainBlock;
    std::size_t offset = 0;
    // Blocks before the last carry the chaining bit and expect no data. 500 protected bytes go as
    // 239, 239 and 22; empty data still sends one command. Only the first block may be retried,
    // since later ones depend on blocks sent over the lost channel.
    for (; data.size() - offset > block; offset += block)
        SendBlock(cla | kChaining, isSecure, ins, p1, p2, data.data() + offset, block, 0, offset == 0);
    return SendBlock(cla, isSecure, ins, p1, p2, data.data() + offset, data.size() - offset, le, offset == 0);
}

scu::SecureBytes CSecureChannel::SendBlock(std::uint8_t cla, bool secure, std::uint8_t ins, std::uint8_t p1,
                                           std::uint8_t p2, const unsigned char* data, std::size_t length,
                                           std::uint16_t le, bool retry) {
    if (!secure)
        return m_port.Send(cla, ins, p1, p2, data, length, le);
    return SendProtected(cla, ins, p1, p2, data, length, le, retry);
}

scu::SecureBytes CSecureChannel::SendProtected(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                               std::uint8_t p2, const unsigned char* data, std::size_t length,
                                               std::uint16_t le, bool retry) {
    if (!m_open)
        OpenChannel();
    // The changing counter at the front alters the cipher blocks that follow it under CBC, so
    // equal commands give different cryptograms.
    scu::SecureBytes plain(m_counter.data(), m_counter.size());
    plain.append(data, length);
    scu::SecureBytes cryptogram = m_cipher->Encrypt(plain, pki::kModeCbc, pki::kPaddingIso9797);
    if (cryptogram.size() > kMaxCryptogram)
        throw Exception(ccBadCommand);
    scu::SecureBytes wrapped = {kCryptogramTag, static_cast<unsigned char>(cryptogram.size() + 1), 0x01};
    wrapped.append(cryptogram);

    try {
        // The low two bits of the class give way to the byte the card returned on opening: 0xA4
        // with 0x01 becomes 0xA5.
        scu::SecureBytes reply = m_port.Send(static_cast<std::uint8_t>((cla & 0xFC) | m_channelClass), ins, p1,
                                             p2, wrapped.data(), wrapped.size(), le);
        Advance(m_counter);
        return reply;
    } catch (const iop::CSmartCard::Exception& error) {
        if (ChannelLost(error.Status()) && retry) {
            OpenChannel();
            // Starts again from the plain data, because the new channel has another key and a
            // counter of zero. Passing false limits this to one repeat.
            return SendProtected(cla, ins, p1, p2, data, length, le, false);
        }
        // Other refusals use up the counter value as a success does; after these three statuses it
        // stays as it was.
        if (!ChannelLost(error.Status()) && error.Status() != 0x6987)
            Advance(m_counter);
        throw;
    }
}

// Adds 2 to a big-endian number: 00 FC becomes 00 FE, and 00 FE becomes 01 00.
void CSecureChannel::Advance(Counter& counter) {
    auto last = counter.rbegin();
    *last = static_cast<unsigned char>(*last + 2);
    // After adding 2, a last byte of 0 or 1 can only come from 0xFE or 0xFF, which is the
    // overflow.
    if (*last != 0 && *last != 1)
        return;
    // The last byte wrapped: carry into the bytes before it.
    for (auto byte = last + 1; byte != counter.rend(); ++byte)
        if (++*byte != 0)
            break;
}

} // namespace cci
