// The digital-ID objects of a connected card over the card library.
#pragma once

#include "cardobjects/RUDEdiObjects.h"

#include "cci/Handles.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace cardobjects::detail {

// Reads the card's collection of the kind (as RUDEdi::Card::CollectionOf names
// them); the private zones 2 and 4 only while privateReadable answers True.
// Deleting one of the objects raises changes by one.
std::function<RUDEdi::Collection::Objects()> RealLoader(cci::CCardHandle card, const QString& kind,
                                                        std::function<bool()> privateReadable,
                                                        std::shared_ptr<std::uint64_t> changes);

} // namespace cardobjects::detail
