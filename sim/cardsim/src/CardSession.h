// The card's side of a secure-messaging session: keys from a Diffie-Hellman
// secret, the send sequence counter, and the checks and protection of the
// commands and responses (ISO 7816-4 objects 87/81, 97, 99 and 8E).
#pragma once

#include "cardsim/Apdu.h"

#include <cstdint>
#include <optional>

namespace cardsim {

class CCardSession {
public:
    // Protection bits, as the host states them.
    static constexpr int kCommandMac = 0x01;
    static constexpr int kCommandEncrypted = 0x02;
    static constexpr int kResponseMac = 0x08;
    static constexpr int kResponseEncrypted = 0x10;
    static constexpr int kFullProtection = 0x1B;

    // K_enc and K_mac from the shared secret, counter 1, full protection.
    void Start(const Bytes& sharedSecret);
    void End();
    bool Active() const { return m_active; }

    // Takes effect once the answer of the current command is protected.
    void ChangeAfterAnswer(const Bytes& counter, int level);
    void ApplyChange();

    // The plain command: checks the MAC before deciphering anything. A status
    // word when the command fails its checks.
    std::optional<std::uint16_t> Unwrap(CommandApdu& command);
    // Errors go out bare, so that neither side moves its counter.
    ResponseApdu Wrap(const ResponseApdu& response);

private:
    Bytes NextMac(const Bytes& input);

    bool m_active = false;
    int m_level = 0;
    Bytes m_encryptionKey;
    Bytes m_macKey;
    Bytes m_counter;
    std::optional<std::pair<Bytes, int>> m_change;
};

// SHA-1 of the data.
Bytes Sha1(const Bytes& data);

} // namespace cardsim
