// The simulated cards of the module's tests.
#pragma once

#include "cardsim/FileSystemLayouts.h"
#include "iop/testing/SimulatedCard.h"

namespace cards {

// A card no format knows: a file system with its master file only.
inline cardsim::CFileSystemCard Blank() { return cardsim::CFileSystemCard(); }

// A card of the fixed file-system format, serial number 5644000012345678; it has no label.
inline cardsim::CFileSystemCard Fixed()
{
    cardsim::CFileSystemCard card;
    cardsim::AddFixedLayout(card);
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

} // namespace cards
