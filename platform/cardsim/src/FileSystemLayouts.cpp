/*
 * Gives a file system card one of two ready-made layouts. AddFixedLayout only creates files of set
 * sizes, while AddNativeLayout also fills in a header and four empty zones and adds four key
 * files. Both take their access rights from Data and Keys, so key files can never be read, while
 * other files are readable by anyone unless a different right is passed.
 */
#include "cardsim/FileSystemLayouts.h"

namespace cardsim {
namespace {

constexpr std::size_t kZoneHeader = 10;
constexpr std::size_t kLabelArea = 32;

FileOptions Data(Access read = acAlways) { return {0, read, acChv1, acChv1, false}; }
FileOptions Keys() { return {0, acNever, acChv1, acChv1, true}; }

void PutWord(Bytes& bytes, std::size_t at, std::size_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The native header file: fixed part, slot bitmaps, label.
Bytes NativeHeader()
{
    Bytes header(42, 0);
    header[0] = 0x1F;  // packed date 2026-12-15: 14 bits year, 4 bits month, 6 bits day
    header[1] = 0xAB;
    header[2] = 0x0F;
    header[3] = 2;     // format
    header[4] = 2;     // revision
    header[5] = 0x83;  // CryptoAPI, PKCS #11, on-card key generation
    PutWord(header, 8, kLabelArea);
    for (std::size_t size : {3u, 4u}) {
        // Sizes 3 and 4 put their two counts at offsets 24 to 27; the counts of sizes 1 and 2 stay
        // zero.
        header[20 + 2 * (size - 1)] = kNativeKeySlots;
        header[21 + 2 * (size - 1)] = kNativeKeySlots;
    }
    // Room for two empty bitmaps, each rounded up to whole bytes. The label area follows directly,
    // so a wrong length here would shift it.
    header.insert(header.end(), 2 * ((kNativeKeySlots + 7) / 8), 0);
    header.insert(header.end(), kLabelArea, 0);
    return header;
}

// A zone file's empty object directory after its zone header: ten free
// slots, then one free block over the rest.
Bytes EmptyZone(std::size_t fileSize)
{
    const std::size_t area = fileSize - kZoneHeader;
    // Ten slots of 6 bytes after a 5-byte directory header put the first block at 65. In a
    // 2048-byte file the area is 2038, which leaves 1973 bytes free.
    const std::size_t slots = 10, first = 5 + 6 * slots;
    Bytes zone(fileSize, 0);
    Bytes::iterator directory = zone.begin() + kZoneHeader;
    directory[0] = static_cast<std::uint8_t>(slots);
    Bytes words(4, 0);
    PutWord(words, 0, first);
    PutWord(words, 2, area - first);
    std::copy(words.begin(), words.end(), directory + 1);
    // The free size is written twice, in the directory header and at the start of the free block
    // itself; the two must agree.
    std::copy(words.begin() + 2, words.end(), directory + static_cast<long>(first));
    return zone;
}

} // namespace

void AddFixedLayout(CFileSystemCard& card)
{
    card.AddEf("3F00/0000", 16, Data());
    card.AddEf("3F00/0005", 32, Data());
    card.AddEf("3F00/0015", 1744, Data());
    card.AddDf("3F00/3F11");
    card.AddEf("3F00/3F11/0012", 646, Keys());
    card.AddEf("3F00/3F11/0015", 300, Data());
}

void AddNativeLayout(CFileSystemCard& card)
{
    card.AddEf("3F00/0000", 16, Data());
    card.AddDf("3F00/3F11");
    card.AddEf("3F00/3F11/0020", 256, Data());
    card.SetContent("3F00/3F11/0020", NativeHeader());
    // Zones 0031 and 0033 are the private ones: reading them takes acChv1, while 0030 and 0032 are
    // open.
    const struct {
        const char* path;
        std::size_t size;
        Access read;
    } zones[] = {{"3F00/3F11/0030", 2048, acAlways},
                 {"3F00/3F11/0031", 2048, acChv1},
                 {"3F00/3F11/0032", 1024, acAlways},
                 {"3F00/3F11/0033", 1024, acChv1}};
    for (const auto& zone : zones) {
        card.AddEf(zone.path, zone.size, Data(zone.read));
        card.SetContent(zone.path, EmptyZone(zone.size));
    }
    for (const char* keyFile : {"3F00/3F11/3F01", "3F00/3F11/3F02", "3F00/3F11/3F03", "3F00/3F11/3F04"})
        card.AddEf(keyFile, 0, Keys());
}

} // namespace cardsim
