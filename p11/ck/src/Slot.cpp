#include "Slot.h"

#include "Error.h"
#include "Text.h"

#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/Errors.h"
#include "iop/CardProperties.h"
#include "iop/SmartCard.h"
#include "scu/OsException.h"
#include "scu/Strings.h"

#include <cstring>
#include <optional>
#include <string>

namespace p11 {
namespace {

constexpr const char* kManufacturer = "Vorlent";
constexpr CK_VERSION kSlotVersion = {1, 0};

// The PC/SC codes of a reader without a card in it.
constexpr unsigned long kNoSmartcard = 0x8010000C;   // SCARD_E_NO_SMARTCARD
constexpr unsigned long kRemovedCard = 0x80100069;   // SCARD_W_REMOVED_CARD
constexpr unsigned long kUnpoweredCard = 0x80100067; // SCARD_W_UNPOWERED_CARD

bool IsNoCard(const scu::Exception& e)
{
    return e.Facility() == scu::Exception::fcOS &&
           (e.Error() == kNoSmartcard || e.Error() == kRemovedCard || e.Error() == kUnpoweredCard);
}

bool IsNoFormat(const scu::Exception& e)
{
    return e.Facility() == scu::Exception::fcCCI && e.Error() == cci::ccNoCardFormat;
}

// The card's label; none for a format without labels.
std::optional<std::string> LabelOf(cci::CCard& card)
{
    try {
        return card.Label();
    } catch (const scu::Exception& e) {
        if (e.Facility() == scu::Exception::fcCCI && e.Error() == cci::ccNotSupported)
            return std::nullopt;
        throw;
    }
}

// A card without a serial-number command, or without a serial number, has a
// blank one; any other failure is the token's.
bool IsNoSerialNumber(const scu::Exception& e)
{
    if (e.Facility() != scu::Exception::fcSmartCard)
        return false;
    switch (e.Error()) {
    case iop::scInsNotSupported:
    case iop::scClaNotSupported:
    case iop::scFunctionNotSupported:
    case iop::scDataNotFound:
        return true;
    default:
        return false;
    }
}

std::string SerialNumberOf(cci::CCard& card)
{
    try {
        return scu::AsHexString(card.SerialNumber());
    } catch (const scu::Exception& e) {
        if (IsNoSerialNumber(e))
            return {};
        throw;
    }
}

// The first bytes of a text, as PadCopy keeps them in a field of that size.
std::string Cut(const std::string& text, std::size_t size)
{
    CK_UTF8CHAR field[64];
    PadCopy(field, size, text);
    std::string cut(reinterpret_cast<const char*>(field), size);
    return cut.substr(0, cut.find_last_not_of(' ') + 1);
}

// The token's model: the card's name cut to the field, unless another model
// of the card table cuts to the same text; then the longest run of the name's
// last words that fits ("Tandrel Videvov 16K" gives "Videvov 16K").
std::string ModelOf(const std::string& name)
{
    constexpr std::size_t kSize = sizeof(CK_TOKEN_INFO::model);
    const std::string cut = Cut(name, kSize);
    if (name.size() <= kSize)
        return name;
    bool shared = false;
    for (const iop::CCardProperties& known : iop::CCardProperties::Known())
        shared |= known.Name() != name && Cut(known.Name(), kSize) == cut;
    if (!shared)
        return cut;
    for (std::size_t blank = name.find(' '); blank != std::string::npos; blank = name.find(' ', blank + 1))
        if (name.size() - blank - 1 <= kSize)
            return name.substr(blank + 1);
    return cut;
}

CK_RV RvOfTokenFailure(const scu::Exception& e)
{
    if (IsNoCard(e))
        return CKR_TOKEN_NOT_PRESENT;
    if (IsNoFormat(e))
        return CKR_TOKEN_NOT_RECOGNIZED;
    return CKR_DEVICE_ERROR;
}

} // namespace

CSlot::CSlot(CK_SLOT_ID id, std::string reader) : m_id(id), m_reader(reader), m_markers(reader) {}

CSlot::Report CSlot::ReadToken() const
{
    Report report;
    // A reader without a card is known so until a card comes: its markers
    // are those from before the try.
    report.cardEvents = m_markers.CardEvents();
    report.content = m_markers.Marker(iop::mtContent);
    CK_TOKEN_INFO& filled = report.info;
    std::memset(&filled, 0, sizeof filled); // the padding too: callers compare whole answers
    try {
        cci::CCardHandle card(m_reader);
        cci::CCardLock lock(card);
        const std::string name = card->SmartCard()->getCardName();
        // A format that keeps no label, or a card without one: the card's
        // name, so that no token shows a blank label.
        const std::optional<std::string> label = LabelOf(*card);
        PadCopy(filled.label, label && !label->empty() ? *label : name);
        PadCopy(filled.model, ModelOf(name));
        PadCopy(filled.serialNumber, SerialNumberOf(*card));
        filled.flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED |
                       (card->IsWriteProtected() ? CKF_WRITE_PROTECTED : 0);
        filled.ulMaxPinLen = card->Properties().MaxPinLength();
        // Read under the card lock: nobody else has changed the card since.
        report.cardEvents = m_markers.CardEvents();
        report.content = m_markers.Marker(iop::mtContent);
    } catch (const scu::Exception& e) {
        report.rv = RvOfTokenFailure(e);
        return report;
    }
    PadCopy(filled.manufacturerID, kManufacturer);
    filled.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    filled.ulSessionCount = 0;
    filled.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    filled.ulRwSessionCount = 0;
    filled.ulMinPinLen = 1;
    filled.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    filled.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    filled.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    filled.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    PadCopy(filled.utcTime, "");
    return report;
}

bool CSlot::Current(const Report& report) const
{
    return report.content == m_markers.Marker(iop::mtContent) && report.cardEvents == m_markers.CardEvents();
}

CSlot::Report CSlot::Token() const
{
    if (m_token && Current(*m_token))
        return *m_token;
    Report token = ReadToken();
    // A card that could not be read is asked again next time. A card of no
    // known format stays so until a marker moves: every personalisation in
    // place announces a content change.
    if (token.rv == CKR_DEVICE_ERROR)
        m_token.reset();
    else
        m_token = token;
    return token;
}

bool CSlot::HasToken() const { return Token().rv == CKR_OK; }

void CSlot::GetSlotInfo(CK_SLOT_INFO& info) const
{
    std::memset(&info, 0, sizeof info);
    PadCopy(info.slotDescription, m_reader);
    PadCopy(info.manufacturerID, kManufacturer);
    info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (HasToken() ? CKF_TOKEN_PRESENT : 0);
    info.hardwareVersion = kSlotVersion;
    info.firmwareVersion = kSlotVersion;
}

void CSlot::GetTokenInfo(CK_TOKEN_INFO& info) const
{
    const Report token = Token();
    if (token.rv != CKR_OK)
        throw CError(token.rv);
    std::memcpy(&info, &token.info, sizeof info);
}

} // namespace p11
