// Personalised crypto applet cards in the native card format, as a card
// issuer would ship them: header file 0x20 (format 2, key slot counts, label
// area), the four zone files 0x30..0x33 with empty object directories, the
// PINs and, from version 0x0107, the card key.
#pragma once

#include "cardsim/CryptoAppletCard.h"

#include <filesystem>

namespace cardsim {

// The PINs of a personalised card.
extern const Bytes kAppletUserPin;    // "1234", 3 tries
extern const Bytes kAppletUnblockPin; // "87654321", 5 tries
extern const Bytes kAppletSecondPin;  // "0000", 3 tries (version 0x0101 on)

// Private-key slots by key size index 1..4 (512, 768, 1024, 2048 bits).
constexpr unsigned kAppletKeySlots[4] = {2, 2, 4, 4};
// The label of a personalised card.
constexpr const char* kAppletLabel = "Videvov Applet";

CCryptoAppletCard PersonalisedAppletCard(std::uint16_t version, bool byAid = true);

// Writes the card as a new image file.
void WriteAppletImage(const std::filesystem::path& image, std::uint16_t version, bool byAid = true);

} // namespace cardsim
