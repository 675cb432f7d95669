/*
 * Builds a crypto applet card in memory with its header file, zone files, key slots and PINs, and
 * can write it as an image file.
 */
#include "cardsim/AppletCards.h"

#include "cardsim/NativeFiles.h"
#include "cardsim/SimulatedCard.h"

#include <string>

namespace cardsim {

const Bytes kAppletUserPin = {'1', '2', '3', '4'};
const Bytes kAppletUnblockPin = {'8', '7', '6', '5', '4', '3', '2', '1'};
const Bytes kAppletSecondPin = {'0', '0', '0', '0'};

namespace {

// Sizes of the zone files 0x30 to 0x33, in that order.
constexpr std::size_t kZoneSizes[4] = {6144, 3072, 1024, 1024};

} // namespace

CCryptoAppletCard PersonalisedAppletCard(std::uint16_t version, bool byAid) {
    CCryptoAppletCard card(version, byAid);
    card.AddFile(0x20, NativeHeaderFile(kAppletKeySlots, kNoPublicKeySlots, kAppletLabel));
    for (std::uint16_t z = 0; z < 4; ++z)
        card.AddFile(static_cast<std::uint16_t>(0x30 + z), EmptyZoneFile(kZoneSizes[z]));
    // Key size indexes start at 1, the array at 0. The header file above carries the same counts,
    // so both come from kAppletKeySlots.
    for (int k = 1; k <= 4; ++k)
        card.SetSlotCount(k, kAppletKeySlots[k - 1]);
    card.SetPin(0x00, 0x01, kAppletUserPin, 3);
    card.SetPin(0x00, 0x02, kAppletUnblockPin, 5);
    // By version, a card at 0x0100 gets neither extra, and one at 0x0101 gets the third PIN but no
    // card key.
    if (version >= 0x0101)
        card.SetPin(0x00, 0x03, kAppletSecondPin, 3);
    if (version >= 0x0107)
        card.GenerateCardKey();
    return card;
}

void WriteAppletImage(const std::filesystem::path& image, std::uint16_t version, bool byAid) {
    CSimulatedCard::Create(image, PersonalisedAppletCard(version, byAid));
}

} // namespace cardsim
