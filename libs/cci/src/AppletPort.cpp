/*
 * Sends the applet's commands through the card I/O layer and passes on selection, markers and
 * locking. A command goes out as one short APDU; while the card answers 61xx, GET RESPONSE fetches
 * the rest into the same buffer. One hold of the card's lock spans the whole exchange, so no other
 * command can come between and discard the waiting data.
 */
#include "cci/AppletPort.h"

#include "cci/Errors.h"

#include "iop/SmartCard.h"

#include <algorithm>

namespace cci {

namespace {

constexpr BYTE kGetResponse = 0xC0;
constexpr std::size_t kReplyBuffer = 256;

bool MoreToCome(WORD status) { return (status >> 8) == 0x61; }

// A card that still announces data after this many GET RESPONSEs (64 KiB) is refused.
constexpr int kMaxGetResponses = 256;

} // namespace

scu::SecureBytes CSmartCardPort::Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                      const unsigned char* data, std::size_t length, std::uint16_t le) {
    if (length > 255 || le > kReplyBuffer)
        throw Exception(ccBadLength);
    iop::CLockWrap hold(m_card.Lock());
    scu::SecureBytes reply(le ? kReplyBuffer : 0);
    DWORD received = static_cast<DWORD>(reply.size());
    WORD status = 0;
    // An le of 256 becomes 0 in the cast, which is how a short APDU asks for 256 bytes.
    m_card.SendCardAPDUEx(cla, ins, p1, p2, static_cast<BYTE>(length), length ? data : nullptr, received,
                          reply.data(), static_cast<BYTE>(le), status);
    for (int fetched = 0; MoreToCome(status) && received < le; ++fetched) {
        if (fetched == kMaxGetResponses)
            throw Exception(ccBadData);
        // The low status byte counts the waiting bytes, 0 meaning 256. With le 200, 120 bytes
        // received and status 6150, the part is min(80, 80) = 80, so the buffer cannot be overrun.
        DWORD part = std::min<DWORD>(le - received, (status & 0xFF) ? (status & 0xFF) : 256);
        m_card.SendCardAPDUEx(0x00, kGetResponse, 0, 0, 0, nullptr, part, reply.data() + received,
                              static_cast<BYTE>(part), status);
        received += part;
    }
    return reply.substr(0, received);
}

void CSmartCardPort::SelectAid(const scu::Blob& aid) {
    m_card.VisaOP().SelectAID(aid.data(), static_cast<BYTE>(aid.size()));
}

bool CSmartCardPort::SelectAidEx(const scu::Blob& aid) {
    return m_card.VisaOP().SelectAIDEx(aid.data(), static_cast<BYTE>(aid.size()));
}

iop::CMarker CSmartCardPort::Marker(iop::MarkerType type) { return m_card.Marker(type); }

void CSmartCardPort::UpdateMarker(iop::MarkerType type) { m_card.UpdateMarker(type); }

void CSmartCardPort::Lock() { m_card.Lock().Acquire(); }

void CSmartCardPort::Unlock() { m_card.Lock().Release(); }

} // namespace cci
