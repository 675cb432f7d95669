/*
 * Builds a crypto applet card that already carries the native format's files, key slots and PINs.
 * PersonalisedAppletCard adds the header file and four empty zones, then sets the slot counts and
 * the PINs; newer applet versions also get a second PIN and a card key. WriteAppletImage stores
 * such a card as an image file. Multi-byte numbers in the files are little-endian.
 */
#include "cardsim/AppletCards.h"

#include "cardsim/SimulatedCard.h"

#include <string>

namespace cardsim {

const Bytes kAppletUserPin = {'1', '2', '3', '4'};
const Bytes kAppletUnblockPin = {'8', '7', '6', '5', '4', '3', '2', '1'};
const Bytes kAppletSecondPin = {'0', '0', '0', '0'};

namespace {

constexpr std::size_t kFixedHeader = 42;
constexpr std::size_t kLabelArea = 32;
constexpr std::uint8_t kFormat = 2;
// CryptoAPI and PKCS #11 use, on-card key generation.
constexpr std::uint8_t kFlags = 0x83;
constexpr std::size_t kZoneHeader = 10;
constexpr std::size_t kZoneSizes[4] = {6144, 3072, 1024, 1024};

void PutWord(Bytes& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

Bytes Header() {
    std::size_t bitmaps = 0;
    // Each bitmap is rounded up to whole bytes, so 9 slots would take 2.
    for (unsigned count : kAppletKeySlots)
        bitmaps += (count + 7) / 8;
    Bytes header(kFixedHeader + bitmaps + kLabelArea, 0);
    // 2026-12-15: 14 bits year, 4 bits month, 6 bits day.
    const unsigned year = 2026, month = 12, day = 15;
    // 2026, 12 and 15 pack to 1F AB 0F: the year's low six bits (42) shift to A8, and the month's
    // upper two bits add 3.
    header[0] = static_cast<std::uint8_t>(year >> 6);
    header[1] = static_cast<std::uint8_t>((year & 0x3F) << 2 | month >> 2);
    header[2] = static_cast<std::uint8_t>((month & 0x03) << 6 | day);
    header[3] = kFormat;
    header[4] = kFormat;
    header[5] = kFlags;
    PutWord(header, 8, kLabelArea);
    for (std::size_t k = 0; k < 4; ++k)
        header[21 + 2 * k] = static_cast<std::uint8_t>(kAppletKeySlots[k]);
    const std::string label = kAppletLabel;
    // The label starts right after the bitmaps and must fit in 32 bytes, since the copy does not
    // check; the rest stays zero.
    std::copy(label.begin(), label.end(), header.begin() + static_cast<long>(kFixedHeader + bitmaps));
    return header;
}

// A zone header and an empty object directory of ten slots with one free
// block over the rest of the file.
Bytes Zone(std::size_t size) {
    constexpr std::size_t kSlots = 10, kDirectoryHeader = 5, kSlotSize = 6;
    Bytes zone(size, 0);
    const std::size_t area = size - kZoneHeader;
    // Offsets count from the directory, not from the file. For 1024 bytes the area is 1014, the
    // first block lies at 65 and 949 bytes are free. The size must exceed the 75 bytes of headers
    // and slots, or the subtraction wraps.
    const std::size_t first = kDirectoryHeader + kSlotSize * kSlots;
    zone[kZoneHeader] = kSlots;
    PutWord(zone, kZoneHeader + 1, first);
    PutWord(zone, kZoneHeader + 3, area - first);
    PutWord(zone, kZoneHeader + first, area - first);
    return zone;
}

} // namespace

CCryptoAppletCard PersonalisedAppletCard(std::uint16_t version, bool byAid) {
    CCryptoAppletCard card(version, byAid);
    card.AddFile(0x20, Header());
    for (std::uint16_t z = 0; z < 4; ++z)
        card.AddFile(static_cast<std::uint16_t>(0x30 + z), Zone(kZoneSizes[z]));
    // Key size indexes run from 1 to 4, the array from 0 to 3.
    for (int k = 1; k <= 4; ++k)
        card.SetSlotCount(k, kAppletKeySlots[k - 1]);
    card.SetPin(0x00, 0x01, kAppletUserPin, 3);
    card.SetPin(0x00, 0x02, kAppletUnblockPin, 5);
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
