/*
 * Holds what the card formats share: the connection, the cached serial number, verification of
 * keys and PINs, and the search for the format of a newly connected card. Connect offers the
 * connection to one factory after another until one makes a card, then initializes that card under
 * its lock. Methods that need several card commands in a row take a CCardLock, which may be nested
 * because it counts.
 */
#include "cci/Card.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/Container.h"
#include "cci/Errors.h"

#include "iop/IOP.h"

namespace cci {
namespace {

constexpr std::size_t kTransportKeyLength = 8;
constexpr std::size_t kChvBlockLength = 8; // the block of the card I/O layer's CHV verification
constexpr std::size_t kMaxCommandData = 255;
constexpr BYTE kIsoClass = 0x00;
constexpr BYTE kChv = 1;
constexpr DWORD kStateSpecific = 6; // a card present with its protocol negotiated

// Exactly the length the card command reads; others raise ccTooShort or
// ccTooLong before anything is sent.
void RequireLength(const scu::SecureBytes& value, std::size_t length)
{
    // The card command gets a bare pointer without a length, so a shorter value would be read past
    // its end.
    if (value.size() < length)
        throw Exception(ccTooShort);
    if (value.size() > length)
        throw Exception(ccTooLong);
}

} // namespace

CCard::CCard(std::string readerName, std::unique_ptr<iop::CSmartCard> smartCard)
    : m_readerName(std::move(readerName)), m_smartCard(std::move(smartCard))
{
}

CCard::~CCard() = default;

bool CCard::operator==(CCard& other)
{
    // Both cards are locked through the pair, which orders them by reader name, so that two
    // threads comparing the same cards in opposite order do not block each other.
    CCardLockPair locks(*this, other);
    return m_readerName == other.m_readerName;
}

bool CCard::operator!=(CCard& other) { return !(*this == other); }

void CCard::ClearCache()
{
    CCardLock lock(this);
    m_serialValid = false;
    m_serial.clear();
}

void CCard::OnFirstLock() {}

void CCard::OnLastUnlock() {}

void CCard::VerifyTransportKey(const scu::SecureBytes& key)
{
    RequireLength(key, kTransportKeyLength);
    m_smartCard->VerifyTransportKey(key.data());
}

void CCard::VerifyChv(const scu::SecureBytes& value)
{
    if (value.size() == kChvBlockLength) {
        m_smartCard->VerifyCHV(kChv, value.data());
        return;
    }
    // The layer's verification reads a block of 8 bytes: a value of another
    // length goes to the card as the data of the same command.
    if (value.size() > kMaxCommandData)
        throw Exception(ccTooLong);
    m_smartCard->SendCardAPDU(kIsoClass, kInsVerify, 0x00, kChv, static_cast<BYTE>(value.size()), value.data(), 0,
                              nullptr);
}

scu::Blob CCard::SerialNumber()
{
    if (m_serialValid)
        return m_serial;
    CCardLock lock(this);
    DWORD length = 0;
    // The first call, without a buffer, asks for the length; the second fills the buffer and may
    // correct the length, hence the resize.
    m_smartCard->GetSerialNumber(nullptr, length);
    scu::Blob serial(length, 0);
    m_smartCard->GetSerialNumber(serial.data(), length);
    serial.resize(length);
    m_serial = serial;
    // Set last, so a failed read leaves the cache invalid and the next call asks the card again.
    m_serialValid = true;
    return serial;
}

iop::CMarker CCard::Marker(int type) const
{
    return m_smartCard->Marker(static_cast<iop::MarkerType>(type));
}

iop::CCardProperties CCard::Properties() const { return m_smartCard->Properties(); }

std::vector<CContainerHandle> CCard::ContainerList()
{
    CCardLock lock(this);
    std::vector<CContainerHandle> list;
    // The public classes 1 and 3 come before 2 and 4, and the order of the list follows from that.
    for (int zone : {1, 3, 2, 4}) {
        std::vector<CContainerHandle> containers = Containers(zone);
        list.insert(list.end(), containers.begin(), containers.end());
    }
    return list;
}

scu::Blob CCard::Challenge(std::size_t count)
{
    scu::Blob challenge(count, 0);
    // The count is passed as 16 bits, so it must not exceed 65535.
    m_smartCard->GetChallenge(static_cast<WORD>(count), challenge.data());
    return challenge;
}

bool CCard::IsReady()
{
    try {
        CCardLock lock(this);
        DWORD state = 0;
        DWORD protocol = 0;
        m_smartCard->GetState(state, protocol);
        return state == kStateSpecific;
    } catch (...) {
        // A failure to lock or to query counts as not ready and does not reach the caller.
        return false;
    }
}

CCard* Connect(const std::string& readerName) { return Connect(readerName, FormatFactories); }

CCard* Connect(const std::string& readerName, const CCardFormatFactory* factories)
{
    std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(readerName, false);
    CCard* card = Connect(smartCard, factories);
    if (!card)
        throw Exception(ccNoCardFormat);
    return card;
}

CCard* Connect(std::unique_ptr<iop::CSmartCard>& smartCard, const CCardFormatFactory* factories)
{
    // Copied before the search, because a factory that accepts the card may move the connection
    // out of smartCard.
    const std::string readerName = smartCard->ReaderName();
    std::unique_ptr<CCard> card;
    // The factory table ends with a null entry. The first factory to return a card wins, so the
    // order of the table decides between formats that would both accept it.
    for (const CCardFormatFactory* factory = factories; *factory && !card; ++factory)
        card.reset((*factory)(readerName, smartCard));
    if (!card)
        return nullptr;
    {
        // The lock ends with this block, before ownership is released. If Initialize throws, the
        // lock goes first and the card is deleted after it.
        CCardLock lock(card.get());
        card->Initialize();
    }
    return card.release();
}

} // namespace cci
