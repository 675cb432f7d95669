/*
 * Builds two fixed file trees on a card, each file given a path, a size and access options. The
 * first tree sets only sizes and access, while the second also writes starting contents for its
 * header and zone files. In both, a directory is added before the files beneath it, and each file
 * is added before its content is set.
 */
#include "cardsim/FileSystemLayouts.h"

#include "cardsim/NativeFiles.h"

namespace cardsim {
namespace {

FileOptions Data(Access read = acAlways) { return {0, read, acChv1, acChv1, false}; }
// Unlike Data, no verified PIN opens these files for reading.
FileOptions Keys() { return {0, acNever, acChv1, acChv1, true}; }

constexpr unsigned kNativeSlots[4] = {0, 0, kNativeKeySlots, kNativeKeySlots};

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
    // The PIN state byte in the header is written after the PIN was set,
    // when CHV 1 is no longer verified.
    card.AddEf("3F00/3F11/0020", 256, {0, acAlways, acAlways, acChv1, false});
    card.SetContent("3F00/3F11/0020", NativeHeaderFile(kNativeSlots, kNativeSlots, ""));
    const struct {
        const char* path;
        std::size_t size;
        Access read;
    } zones[] = {{"3F00/3F11/0030", 2048, acAlways},
                 {"3F00/3F11/0031", 2048, acChv1},
                 {"3F00/3F11/0032", 1024, acAlways},
                 {"3F00/3F11/0033", 1024, acChv1}};
    // The same size goes to AddEf and EmptyZoneFile, so the content matches the space reserved.
    for (const auto& zone : zones) {
        card.AddEf(zone.path, zone.size, Data(zone.read));
        card.SetContent(zone.path, EmptyZoneFile(zone.size));
    }
    for (const char* keyFile : {"3F00/3F11/3F01", "3F00/3F11/3F02", "3F00/3F11/3F03", "3F00/3F11/3F04"})
        card.AddEf(keyFile, 0, Keys());
}

} // namespace cardsim
