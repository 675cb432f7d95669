// The system object's own connection: a card I/O object without a card
// object of the card interface library.
#include "Connection.h"
#include "Errors.h"

#include "ax/Error.h"
#include "iop/IOP.h"

namespace IOPLib {

std::shared_ptr<Card> System::Connect(const QString& reader, int mode)
{
    if (mode != 0)
        throw ax::RuntimeError(5, kSource, "The connection mode is 0 (shared).");
    auto connection = std::make_shared<cardobjects::detail::Connection>();
    cardobjects::detail::Guard(kSource, false, nullptr, [&] {
        connection->own = iop::CIOP::Connect(reader.toStdString());
        connection->cardMarker = connection->own->Marker(iop::mtCard);
    });
    return cardobjects::detail::MakeIopCard(std::move(connection));
}

} // namespace IOPLib
