// The card's side of the Open Platform secure channel that the simulated
// card managers open: INITIALIZE UPDATE (80 50) with the host's challenge,
// two-key 3DES session keys from both challenges, EXTERNAL AUTHENTICATE
// (84 82) with the host cryptogram, then a C-MAC on every later command.
#pragma once

#include "cardsim/Apdu.h"

#include <cstdint>
#include <optional>

namespace cardsim {

class COpSecureChannel {
public:
    struct KeySet {
        Bytes auth, mac, kek;  // 16 bytes each
    };

    // Security levels of EXTERNAL AUTHENTICATE's P1.
    static constexpr std::uint8_t kNoMac = 0x00;
    static constexpr std::uint8_t kMac = 0x01;

    // The class of EXTERNAL AUTHENTICATE and of the commands that carry a C-MAC.
    static constexpr std::uint8_t kSecureClass = 0x84;

    // The answer to 80 50 (key version P1: 0 or the card's): diversification
    // data, key version, protocol 01, card challenge, card cryptogram. Any
    // earlier channel ends.
    ResponseApdu InitializeUpdate(const CommandApdu& c, const KeySet& keys, std::uint8_t keyVersion,
                                  const Bytes& diversification);

    // 84 82 P1 (the security level: 00 no MAC on later commands, 01 a C-MAC
    // on each; another 6A 86) with the host cryptogram and its C-MAC: 90 00
    // opens the channel; a wrong host cryptogram 63 00 (checked first), a
    // missing or wrong C-MAC 69 82, and both close it. With macAlways every later command
    // carries a C-MAC whatever P1 says.
    ResponseApdu ExternalAuthenticate(const CommandApdu& c, bool macAlways = false);

    // A later command's data: without its C-MAC at level 1 (class 84), as it
    // is at level 0. nullopt when the channel is not open or the C-MAC is
    // missing or wrong; the channel is then closed.
    std::optional<Bytes> Unwrapped(const CommandApdu& c);

    bool Open() const { return m_open; }
    bool Initialized() const { return !m_sessionMac.empty(); }
    void Close();

    // Secrets sent under KEK: 3DES-ECB, no padding removed.
    static Bytes Deciphered(const Bytes& kek, const Bytes& secret);

private:
    Bytes m_hostChallenge, m_cardChallenge;
    Bytes m_sessionAuth, m_sessionMac;
    Bytes m_icv;
    std::uint8_t m_level = kMac;
    bool m_open = false;
};

} // namespace cardsim
