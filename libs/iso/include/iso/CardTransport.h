// What the card channel needs of a card: one APDU exchange and a reset.
// The card I/O layer's iop::CSmartCard is the card of every product; tests
// put a card of their own in its place.
#pragma once

#include "win/types.h"

namespace iso {

class CCardTransport {
public:
    virtual ~CCardTransport() = default;

    // As iop::CSmartCard::SendCardAPDUEx: replyLength holds the reply
    // buffer's size on entry (0: no Le byte is sent) and the bytes received
    // on return. Returns on 90 00 and 61 xx; any other status raises
    // iop::CSmartCard::Exception after reply, replyLength and status are filled.
    virtual void SendCardAPDUEx(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data,
                                DWORD& replyLength, BYTE* reply, BYTE leByte, WORD& status) = 0;
    // A warm reset, after which the MF is current.
    virtual void ResetCard() = 0;

protected:
    CCardTransport() = default;
    CCardTransport(const CCardTransport&) = default;
    CCardTransport& operator=(const CCardTransport&) = default;
};

} // namespace iso
