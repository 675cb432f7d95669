// The makers of the native card's edges, one per edge family.
//
// Each family's edge fills its own entry of EdgeFactories
// (src/EdgeFactories.cpp) with its maker when it is built. An entry that no
// edge fills yet raises ccNotSupported.
#pragma once

#include "cci/CardEdge.h"

#include <memory>

namespace cci {

class CEdgeCard;

// The edge of an edge type for the card; the card's connected card object
// is card.SmartCard().
using CEdgeFactory = std::unique_ptr<CCardEdge> (*)(CEdgeCard& card, int edgeType);

// Indexed by edge family - 1: file system, applet, GSC-IS.
extern const CEdgeFactory EdgeFactories[3];

// The edge of the type's family; a type outside 1..7 raises ccNoCardFormat.
std::unique_ptr<CCardEdge> MakeEdge(CEdgeCard& card, int edgeType);

} // namespace cci
