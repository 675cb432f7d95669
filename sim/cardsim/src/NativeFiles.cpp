/*
 * Builds the starting contents of two kinds of card file in memory: a header with slot counts and
 * a label, and a zone with an empty directory. Both start zero-filled, so bytes that are not set
 * stay 00.
 */
#include "cardsim/NativeFiles.h"

#include <algorithm>

namespace cardsim {
namespace {

constexpr std::size_t kFixedHeader = 42;
constexpr std::size_t kLabelArea = 32;
constexpr std::uint8_t kFormat = 2;
constexpr std::size_t kZoneHeader = 10;

// Low byte first, 16 bits only: 490 (01EA) is stored as EA 01.
void PutWord(Bytes& bytes, std::size_t at, std::size_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

Bytes NativeHeaderFile(const unsigned (&privateSlots)[4], const unsigned (&publicSlots)[4],
                       const std::string& label, std::uint8_t flags)
{
    // One bit per private slot, rounded up to bytes; public slots add nothing. Counts of 10, 0, 8
    // and 1 take 2 + 0 + 1 + 1 = 4 bytes.
    std::size_t bitmaps = 0;
    for (unsigned count : privateSlots)
        bitmaps += (count + 7) / 8;
    Bytes header(kFixedHeader + bitmaps + kLabelArea, 0);
    // 14 bits year, 4 bits month, 6 bits day.
    const unsigned year = 2026, month = 12, day = 15;
    // The constants above pack to 1F AB 0F.
    header[0] = static_cast<std::uint8_t>(year >> 6);
    header[1] = static_cast<std::uint8_t>((year & 0x3F) << 2 | month >> 2);
    header[2] = static_cast<std::uint8_t>((month & 0x03) << 6 | day);
    header[3] = kFormat;
    header[4] = kFormat;
    header[5] = flags;
    PutWord(header, 8, kLabelArea);
    for (std::size_t k = 0; k < 4; ++k) {
        header[20 + 2 * k] = static_cast<std::uint8_t>(publicSlots[k]);
        header[21 + 2 * k] = static_cast<std::uint8_t>(privateSlots[k]);
    }
    // At most 31 label bytes are copied, so the area ends in at least one zero.
    std::copy_n(label.begin(), std::min(label.size(), kLabelArea - 1),
                header.begin() + static_cast<long>(kFixedHeader + bitmaps));
    return header;
}

Bytes EmptyZoneFile(std::size_t size)
{
    constexpr std::size_t kSlots = 10, kDirectoryHeader = 5, kSlotSize = 6;
    Bytes zone(size, 0);
    // size must be at least 77, since the last word below lands at offsets 75 and 76.
    const std::size_t area = size - kZoneHeader;
    // 5 + 6 * 10 = 65, counted from the end of the zone header.
    const std::size_t first = kDirectoryHeader + kSlotSize * kSlots;
    zone[kZoneHeader] = kSlots;
    PutWord(zone, kZoneHeader + 1, first);
    PutWord(zone, kZoneHeader + 3, area - first);
    PutWord(zone, kZoneHeader + first, area - first);
    return zone;
}

} // namespace cardsim
