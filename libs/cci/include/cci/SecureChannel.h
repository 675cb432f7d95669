// The crypto applet's secure channel: command data encrypted under a
// two-key triple-DES channel key that the card receives wrapped with its own
// RSA key, behind a send sequence counter.
#pragma once

#include "cci/AppletPort.h"

#include "scu/SecureArray.h"

#include <array>
#include <cstdint>
#include <memory>

namespace pki {
class CDesCipher;
class CRsaKey;
} // namespace pki

namespace cci {

class CSecureChannel {
public:
    using Counter = std::array<unsigned char, 8>;

    // The port is not owned. No card key, no channel.
    explicit CSecureChannel(CAppletPort& port);
    ~CSecureChannel();
    CSecureChannel(const CSecureChannel&) = delete;
    CSecureChannel& operator=(const CSecureChannel&) = delete;

    // Reads the card's RSA public key from the selected key-holding applet;
    // false on any failure.
    bool LoadCardKey();
    bool HasCardKey() const { return m_cardKey != nullptr; }
    // A new channel key, sent under the card key; ccBadCommand without a
    // card key or when the card answers other than one channel byte.
    void OpenChannel();
    bool IsOpen() const { return m_open; }

    // One command, chained in blocks of 239 (secure) or 255 (plain) bytes.
    // It goes secure only when asked and a card key is loaded. A first block
    // refused with 69 88 or 6E 00 is sent once more under a new channel key.
    scu::SecureBytes SendApdu(bool secure, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                              const scu::SecureBytes& data, std::uint16_t le);

    const Counter& SequenceCounter() const { return m_counter; }
    // Adds 2 to the last byte, carrying into the bytes before it.
    static void Advance(Counter& counter);

private:
    scu::SecureBytes SendBlock(std::uint8_t cla, bool secure, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                               const unsigned char* data, std::size_t length, std::uint16_t le, bool retry);
    scu::SecureBytes SendProtected(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                   const unsigned char* data, std::size_t length, std::uint16_t le, bool retry);

    CAppletPort& m_port;
    std::unique_ptr<pki::CRsaKey> m_cardKey;
    std::unique_ptr<pki::CDesCipher> m_cipher;
    bool m_open = false;
    Counter m_counter{};
    std::uint8_t m_channelClass = 0;
};

} // namespace cci
