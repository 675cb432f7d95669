// What a connected card object and its I/O object share: one connected
// card, held by the card library's card when a format recognised it.
#pragma once

#include "cardobjects/IOPLib.h"

#include "cci/Card.h"
#include "cci/Handles.h"
#include "iop/CardHandles.h"
#include "iop/SmartCard.h"

#include <memory>
#include <vector>

namespace cardobjects::detail {

struct Connection {
    std::unique_ptr<iop::CSmartCard> own;  // when no format took the card
    cci::CCardHandle cci;                  // null for a card without the suite's format
    iop::CMarker cardMarker;               // marker type 3 at connect
    IOPLib::StatusPtr lastError;
    int loaderSession = 0;                 // the open card-manager channel's number, 0 none
    iop::CardHandle handle = 0;            // the card's number in the card-handle table, 0 none yet

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (handle)
            iop::ReleaseCardHandle(handle);
    }

    iop::CSmartCard& Card() const { return cci ? *cci->SmartCard() : *own; }
};
using ConnectionPtr = std::shared_ptr<Connection>;

IOPLib::CardPtr MakeIopCard(ConnectionPtr connection);
IOPLib::LoaderPtr MakeLoader(ConnectionPtr connection);

} // namespace cardobjects::detail
