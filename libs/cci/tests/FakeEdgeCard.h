// A native card over a memory edge: a header and four formatted zone files.
#pragma once

#include "cci/EdgeCard.h"

#include "FakeEdge.h"

#include <memory>

namespace fake {

// Format 2, revision 2, flags 0x83, label area 8; size 3 has 9 private
// slots and one public one, size 4 one private slot; label "card".
inline scu::Blob HeaderFile() {
    scu::Blob fixed(cci::CEdgeCardHeader::kFixedSize, 0);
    fixed[3] = 2;
    fixed[4] = 2;
    fixed[5] = 0x83;
    fixed[8] = 8;
    fixed[24] = 1;
    fixed[25] = 9;
    fixed[27] = 1;
    return fixed + scu::Blob{0x00, 0x00} + scu::Blob{0x00} + scu::AsBlob("card") + scu::Blob(4, 0);
}

template <class Edge = MemoryEdge> class EdgeCard {
public:
    static constexpr std::uint16_t kZoneFile = 0x30;

    // A card of the type over the header and zone files of zoneSize bytes,
    // initialised.
    void Make(int type, const scu::Blob& header = HeaderFile(), std::size_t zoneSize = 200) {
        card = new cci::CEdgeCard("Reader", nullptr, type, MakeEdge);
        handle = card;
        edge = s_made;
        edge->Files[cci::CEdgeCardHeader::kFileId] = header;
        for (int zone = 1; zone <= cci::CEdgeCard::kZones; ++zone) {
            ZoneFile(zone) = scu::Blob(zoneSize, 0xEE);
            cci::CEdgeObjectStore(*edge, zone).FormatStore();
        }
        card->Initialize();
    }

    scu::Blob& ZoneFile(int zone) { return edge->Files[static_cast<std::uint16_t>(kZoneFile + zone - 1)]; }
    scu::Blob& HeaderBytes() { return edge->Files[cci::CEdgeCardHeader::kFileId]; }

    static std::unique_ptr<cci::CCardEdge> MakeEdge(cci::CEdgeCard& card, int) {
        auto made = std::make_unique<Edge>(&card);
        s_made = made.get();
        return made;
    }

    cci::CCardHandle handle;
    cci::CEdgeCard* card = nullptr;
    Edge* edge = nullptr;

private:
    static inline Edge* s_made = nullptr;
};

} // namespace fake
