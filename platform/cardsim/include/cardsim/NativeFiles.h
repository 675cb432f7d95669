// The native card format's files as a card issuer writes them, for the
// simulated cards that carry that format.
#pragma once

#include "cardsim/Apdu.h"

#include <cstddef>
#include <string>

namespace cardsim {

// Header file 0x20 of 2026-12-15: format and revision 2, CryptoAPI, PKCS #11
// and on-card key generation enabled, private and public key slot counts by
// key size index 1..4 (512, 768, 1024, 2048 bits), empty slot bitmaps, a
// 32-byte label area holding the label.
Bytes NativeHeaderFile(const unsigned (&privateSlots)[4], const unsigned (&publicSlots)[4],
                       const std::string& label);

// A zone file: the zone header and an empty object directory of ten slots
// with one free block over the rest of the file.
Bytes EmptyZoneFile(std::size_t size);

} // namespace cardsim
