// The native card format's files as a card issuer writes them, for the
// simulated cards that carry that format.
#pragma once

#include "cardsim/Apdu.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cardsim {

// Flags of the header file, bit for bit as the card library reads them:
// CryptoAPI bit 0, PKCS #11 bit 1, changes need login (protected mode)
// bit 3, on-card key generation bit 7.
enum NativeHeaderFlag : std::uint8_t {
    nhCryptoApi = 0x01,
    nhPkcs11 = 0x02,
    nhChangesNeedLogin = 0x08,
    nhKeyGeneration = 0x80,
};

// Header file 0x20 of 2026-12-15: format and revision 2, the flags (CryptoAPI,
// PKCS #11 and on-card key generation unless given), private and public key
// slot counts by key size index 1..4 (512, 768, 1024, 2048 bits), empty slot
// bitmaps, a 32-byte label area holding the label (at most 31 bytes).
Bytes NativeHeaderFile(const unsigned (&privateSlots)[4], const unsigned (&publicSlots)[4],
                       const std::string& label, std::uint8_t flags = nhCryptoApi | nhPkcs11 | nhKeyGeneration);
// The slot counts of a card without public key slots.
inline constexpr unsigned kNoPublicKeySlots[4] = {0, 0, 0, 0};

// The smallest zone file: header, directory and one free block's length.
constexpr std::size_t kMinimalZoneFile = 77;

// A zone file: the zone header and an empty object directory of ten slots
// with one free block over the rest of the file (at least kMinimalZoneFile
// bytes).
Bytes EmptyZoneFile(std::size_t size);

} // namespace cardsim
