/*
 * Carries commands to the card, turns its status words into exceptions and tracks what is
 * selected. Calls run from Command or SendCardAPDU through SendCardAPDUEx, which builds the bytes
 * and checks the status, to Exchange, which transmits them. Exchange watches each answered SELECT,
 * so the remembered path and the shared reader state follow whichever way the command was sent.
 * Markers are read from that shared state, which lets other connections notice changes.
 */
#include "iop/SmartCard.h"

#include "Connection.h"
#include "ReaderState.h"
#include "ScardCodes.h"

#include "scu/OsException.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

namespace iop {
namespace {

constexpr BYTE kSelect = 0xA4;
constexpr BYTE kGetResponse = 0xC0;
// A card that still has more after this many GET RESPONSEs (64 KiB in full
// pieces) is not answering the command.
constexpr int kMaxGetResponses = 256;

// 61xx also counts as success: the command worked and more data waits to be fetched.
bool Continues(WORD status) { return status == 0x9000 || (status >> 8) == 0x61; }

void CheckGetResponses(int fetched)
{
    // The count starts at 0, so 256 fetches are allowed and the next one throws.
    if (fetched == kMaxGetResponses)
        throw Exception(ccBadResponse, "more data after " + std::to_string(kMaxGetResponses) + " GET RESPONSEs");
}

// The process id fills the upper half and a counter the lower, so connections of different running
// processes do not share an id. Process 5 starts with 0x500000001.
std::uint64_t NewSelectorId()
{
    static std::atomic<std::uint32_t> next{1};
    return static_cast<std::uint64_t>(getpid()) << 32 | next.fetch_add(1);
}

scu::Blob Header(BYTE cla, BYTE ins, BYTE p1, BYTE p2) { return scu::Blob{cla, ins, p1, p2}; }

} // namespace

// ---- the card's exception -------------------------------------------------

CSmartCard::Exception::Exception(WORD status) : ExcTemplate(CauseOf(status)), m_status(status) {}

scu::Exception* CSmartCard::Exception::Clone() const { return new (std::nothrow) Exception(*this); }

// Throws with the full card type, so code that holds only a base pointer can raise it without
// losing the status.
void CSmartCard::Exception::Raise() const { throw *this; }

CardCauseCode CSmartCard::Exception::CauseOf(WORD status)
{
    BYTE sw1 = static_cast<BYTE>(status >> 8);
    // Exact codes come first because some lie inside the ranges tested below: 6282 would otherwise
    // end as a plain warning.
    switch (status) {
    case 0x6700: return scWrongLength;
    case 0x6A86: case 0x6B00: return scWrongParameters;
    case 0x6D00: return scInsNotSupported;
    case 0x6E00: return scClaNotSupported;
    case 0x6A82: return scFileNotFound;
    case 0x6A83: return scRecordNotFound;
    case 0x6A88: return scDataNotFound;
    case 0x6982: return scSecurityNotSatisfied;
    case 0x6300: return scChvFailed;
    case 0x6983: return scChvBlocked;
    case 0x6985: return scConditionsNotSatisfied;
    case 0x6986: return scCommandNotAllowed;
    case 0x6882: case 0x6987: case 0x6988: return scSecureMessaging;
    case 0x6883: return scLastCommandExpected;
    case 0x6981: return scFileIncompatible;
    case 0x6A84: return scNotEnoughMemory;
    case 0x6A81: return scFunctionNotSupported;
    case 0x6282: return scEndOfFile;
    case 0x6581: return scMemoryFailure;
    case 0x6A80: case 0x6984: return scInvalidData;
    default: break;
    }
    // 63Cx reports a wrong PIN with x tries left, so 63C2 means two. It must be tested before the
    // general 63 case.
    if ((status & 0xFFF0) == 0x63C0)
        return scChvFailed;
    if (sw1 == 0x6C)
        return scWrongLe;
    if (sw1 == 0x64)
        return scPinPolicy;
    if (sw1 == 0x62 || sw1 == 0x63)
        return scWarning;
    return scUnknownStatus;
}

// ---- connection -----------------------------------------------------------

CSmartCard::CSmartCard(std::string reader, std::unique_ptr<detail::CConnection> connection)
    : m_reader(std::move(reader)),
      m_connection(std::move(connection)),
      m_state(detail::CReaderState::For(m_reader)),
      m_lock(m_reader, *m_connection),
      m_visa(*this),
      m_selectorId(NewSelectorId())
{
    scu::Blob atr = m_lock.Channel().Atr();
    m_properties = CCardProperties::ForAtr(atr.data(), atr.size());
}

CSmartCard::~CSmartCard() = default;

scu::Blob CSmartCard::Atr() const { return m_lock.Channel().Atr(); }

void CSmartCard::GetState(DWORD& state, DWORD& protocol)
{
    std::uint32_t s = 0, p = 0;
    m_lock.Channel().Status(s, p);
    state = s;
    protocol = p;
}

scu::Blob CSmartCard::Exchange(const scu::Blob& apdu)
{
    // Called before sending, so the observer also sees commands that fail later.
    if (m_observer && apdu.size() >= 4 && (apdu[1] == 0xD6 || apdu[1] == 0xE8))
        m_observer(apdu);
    scu::Blob response;
    try {
        response = m_lock.Channel().Transmit(apdu);
    } catch (const scu::OsException& error) {
        // After a reset or removal the card has lost its selection, so the remembered path must
        // not save the next SELECT.
        if (error.Cause() == scard::kRemovedCard || error.Cause() == scard::kResetCard)
            m_selectedPath.clear();
        throw;
    }
    // SendCardAPDUEx subtracts two from the size for the status bytes and relies on this check.
    if (response.size() < 2)
        throw iop::Exception(ccBadResponse, "answer of " + std::to_string(response.size()) + " bytes from \"" +
                                                 m_reader + "\"");
    if (apdu[1] == kSelect) {
        WORD status = static_cast<WORD>(response[response.size() - 2] << 8 | response.back());
        // With exactly five bytes the fifth is Le, not a data length, so data is assumed only
        // above that.
        BYTE lc = apdu.size() > 5 ? apdu[4] : 0;
        NoteSelect(apdu[2], lc ? apdu.data() + 5 : nullptr, lc, Continues(status));
    }
    return response;
}

void CSmartCard::NoteSelect(BYTE p1, const BYTE* data, BYTE lc, bool success)
{
    // Forgotten even if the SELECT failed. SelectFile sets the path again after its own successful
    // command.
    m_selectedPath.clear();
    if (!success)
        return;
    scu::Blob value(data ? data : reinterpret_cast<const BYTE*>(""), data ? lc : 0);
    bool byName = p1 == 0x04;
    bool toMf = p1 == 0x00 && (value.empty() || value == scu::Blob{0x3F, 0x00});
    // True when the SELECT goes to the root, to the parent (03) or along a path from the root
    // (08); the shared state is told that the application was left.
    bool leaves = toMf || p1 == 0x03 || p1 == 0x08;
    m_state.NoteSelect(m_selectorId, byName, leaves, value);
}

void CSmartCard::SendCardAPDUEx(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data,
                                DWORD& replyLength, BYTE* reply, BYTE leByte, WORD& status)
{
    if ((lc && !data) || (replyLength && !reply))
        throw iop::Exception(ccInvalidParameter, "APDU without its data or reply buffer");
    scu::Blob apdu = Header(cla, ins, p1, p2);
    // Sized once: a growing buffer would leave the data in the one it frees.
    apdu.reserve(apdu.size() + 1 + lc + 1);
    if (lc) {
        apdu.push_back(lc);
        apdu.append(data, lc);
    }
    // On entry replyLength is the room in reply, and Le is sent only if there is any. On return it
    // is the number of bytes stored.
    if (replyLength)
        apdu.push_back(leByte);
    scu::Blob response = Exchange(apdu);
    // Command data may carry a PIN or a key: the copy goes.
    scu::SecureZero(apdu.data(), apdu.size());

    std::size_t dataLength = response.size() - 2;
    status = static_cast<WORD>(response[dataLength] << 8 | response[dataLength + 1]);
    std::size_t stored = std::min<std::size_t>(dataLength, replyLength);
    if (stored)
        std::memcpy(reply, response.data(), stored);
    // The length, the status and the bytes that fit are set before either exception below, so a
    // caller that catches one can still use them.
    replyLength = static_cast<DWORD>(stored);
    scu::SecureZero(response.data(), response.size());
    if (dataLength > stored)
        throw scu::OsException(scard::kInsufficientBuffer);
    if (!Continues(status))
        throw Exception(status);
}

void CSmartCard::SendCardAPDU(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data, WORD le,
                              BYTE* reply)
{
    if (le > 256)
        throw iop::Exception(ccInvalidParameter, "Le above 256");
    DWORD length = le;
    WORD status = 0;
    SendCardAPDUEx(cla, ins, p1, p2, lc, data, length, reply, static_cast<BYTE>(le), status);
    DWORD received = length;
    for (int fetched = 0; (status >> 8) == 0x61 && received < le; ++fetched) {
        CheckGetResponses(fetched);
        // Asks for no more than the room left or the amount announced, where 00 stands for 256.
        // With 100 of 256 bytes received and status 6120, it asks for min(156, 32) = 32.
        DWORD more = std::min<DWORD>(le - received, (status & 0xFF) ? (status & 0xFF) : 256);
        length = more;
        SendCardAPDUEx(0x00, kGetResponse, 0, 0, 0, nullptr, length, reply + received, static_cast<BYTE>(more),
                       status);
        received += length;
    }
}

scu::Blob CSmartCard::Command(BYTE cla, BYTE ins, BYTE p1, BYTE p2, const BYTE* data, std::size_t size, WORD le)
{
    // Held until the last piece arrives, so no other command gets between chained parts or before
    // a GET RESPONSE.
    CLockWrap hold(m_lock);
    WORD status = 0;
    DWORD length = 0;
    // Chained parts of 255 bytes ahead of the last.
    while (size > 255) {
        length = 0;
        // The 0x10 class bit announces further parts. 600 bytes go as 255 and 255 with the bit and
        // 90 without it.
        SendCardAPDUEx(cla | 0x10, ins, p1, p2, 255, data, length, nullptr, 0, status);
        data += 255;
        size -= 255;
    }
    scu::SecureBytes reply(256);
    length = le ? 256 : 0;
    SendCardAPDUEx(cla, ins, p1, p2, static_cast<BYTE>(size), size ? data : nullptr, length, reply.data(),
                   static_cast<BYTE>(le), status);
    scu::Blob answer(reply.data(), length);
    for (int fetched = 0; (status >> 8) == 0x61; ++fetched) {
        CheckGetResponses(fetched);
        length = 256;
        // The announced count is passed on as Le, so 6100 asks for 256 bytes. This happens even if
        // the caller gave an Le of 0.
        SendCardAPDUEx(0x00, kGetResponse, 0, 0, 0, nullptr, length, reply.data(), static_cast<BYTE>(status),
                       status);
        answer.append(reply.data(), length);
    }
    return answer;
}

void CSmartCard::ResetCard()
{
    CLockWrap hold(m_lock);
    // Cleared first, so the path is forgotten even if the reset throws.
    m_selectedPath.clear();
    m_lock.Channel().Reset();
}

void CSmartCard::ReConnect()
{
    m_selectedPath.clear();
    m_lock.Channel().Reconnect();
}

void CSmartCard::ResetSelect() { m_selectedPath.clear(); }

// ---- markers --------------------------------------------------------------

CMarker CSmartCard::Marker(MarkerType type) const
{
    if (type > mtCard)
        throw iop::Exception(ccInvalidParameter, "marker type " + std::to_string(type));
    std::uint64_t value = m_state.Counter(type);
    // The connection's card events go above the 32-bit shared counter, so a change in either gives
    // a different marker.
    if (type == mtCard)
        value |= static_cast<std::uint64_t>(m_connection->CardEvents()) << 32;
    return CMarker(type, value);
}

void CSmartCard::UpdateMarker(MarkerType type)
{
    if (type > mtSelection)
        throw iop::Exception(ccInvalidParameter, "marker type " + std::to_string(type) + " is the card's own");
    m_state.Bump(type);
}

} // namespace iop
