/*
 * Turns raw command bytes into the card model's parsed form; bytes that don't parse get an encoded
 * wrong-length status instead.
 */
#include "CardConnection.h"

namespace fuzz {

scu::Blob CModelConnection::Transmit(const scu::Blob& apdu)
{
    std::optional<cardsim::CommandApdu> command = cardsim::CommandApdu::Parse(apdu.data(), apdu.size());
    cardsim::Bytes answer =
        (command ? m_model.Exchange(*command) : cardsim::ResponseApdu(cardsim::swWrongLength)).Encode();
    return scu::Blob(answer.begin(), answer.end());
}

} // namespace fuzz
