/*
 * Holds one shared PC/SC connection to a named reader and sends raw APDUs over it, keeping only
 * the status word; a failed connection shows in Connected(), not as an exception.
 */
#include "RawPcsc.h"

#include <winscard.h>

namespace iop::bench {

CRawCard::CRawCard(const std::string& reader)
{
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return;
    // Stored before connecting, so the destructor releases the context even when SCardConnect
    // fails.
    m_context = context;
    if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) != SCARD_S_SUCCESS)
        return;
    m_card = card;
    m_protocol = protocol;
    m_connected = true;
}

CRawCard::~CRawCard()
{
    if (m_card)
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
    if (m_context)
        SCardReleaseContext(m_context);
}

std::uint16_t CRawCard::Transmit(const std::uint8_t* apdu, std::size_t size)
{
    // 256 data bytes plus the two status bytes.
    BYTE reply[258];
    DWORD length = sizeof reply;
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    if (SCardTransmit(m_card, pci, apdu, static_cast<DWORD>(size), nullptr, reply, &length) != SCARD_S_SUCCESS ||
        length < 2)
        return 0;
    // The status word ends the reply, high byte first: 90 00 gives 0x9000.
    return static_cast<std::uint16_t>(reply[length - 2] << 8 | reply[length - 1]);
}

} // namespace iop::bench
