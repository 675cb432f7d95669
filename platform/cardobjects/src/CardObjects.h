// The digital-ID objects of a connected card over the card library.
#pragma once

#include "cardobjects/RUDEdiObjects.h"

#include "cci/Handles.h"

#include <functional>

namespace cardobjects::detail {

// Reads the card's collection of the kind (as RUDEdi::Card::CollectionOf names
// them); the private zones 2 and 4 only while privateReadable answers True.
std::function<RUDEdi::Collection::Objects()> RealLoader(cci::CCardHandle card, const QString& kind,
                                                        std::function<bool()> privateReadable);

} // namespace cardobjects::detail
