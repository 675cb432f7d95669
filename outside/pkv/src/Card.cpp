// The card: connection, PINs, label, space, flags and the object lists.
#include "pkv/pkv.h"

#include "cam/PinCacheClient.h"
#include "cci/CardLock.h"
#include "cci/CiaCard.h"
#include "cci/Container.h"
#include "cci/EdgeCard.h"
#include "cci/Errors.h"
#include "cci/FileCard.h"
#include "cci/GscisCard.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"

#include <algorithm>

namespace pkv {
namespace {

// The cache numbers the user PIN 1 while the card library has it at index 0, so the two constants
// cannot be swapped.
constexpr DWORD kUserPinType = 1; // the PIN cache's user PIN
constexpr int kUserPin = 0;
// Serves both as the card library's PIN index and as the public PIN type of
// getPinPolicyDescriptionA.
constexpr int kUnblockPin = 2;
constexpr int kZones[] = {1, 2, 3, 4};

// Copies the objects by the two-call rule.
template <class Holder, class Handle>
bool Fill(const std::vector<Handle>& found, Holder* objects, long* count)
{
    if (!count)
        throw Exception(pcNoSuchObject);
    if (!objects) {
        *count = static_cast<long>(found.size());
        return !found.empty();
    }
    // A negative count is taken as 0. With 5 objects found and *count at 3, three are written and
    // the result is true; with *count at 0 nothing is written and the result is false although
    // objects exist. The list is read afresh on each call, so it may have grown since the count
    // was asked for, and this bound keeps the writes inside the caller's array.
    const std::size_t written = std::min(found.size(), static_cast<std::size_t>(std::max(*count, 0L)));
    for (std::size_t i = 0; i < written; ++i)
        objects[i].SetHandle(found[i]);
    *count = static_cast<long>(written);
    return written > 0;
}

// The objects of every zone that no key pair of any container refers to.
template <class Handle, class List, class Reference>
std::vector<Handle> Homeless(cci::CCard& card, List list, Reference reference)
{
    // Held over both passes, so the references and the zone lists describe the same state of the
    // card.
    cci::CCardLock lock(&card);
    // First pass: what the key pairs refer to. A pair may lack the wanted object, and its empty
    // handle is then left out.
    std::vector<Handle> referred;
    for (const cci::CContainerHandle& container : card.ContainerList())
        for (int index : {cci::kpExchange, cci::kpSignature})
            if (container->HasKeyPair(index))
                if (Handle object = reference(*container->KeyPair(index)))
                    referred.push_back(object);
    // Second pass: whatever the zones list that the first pass did not meet, in zone order.
    std::vector<Handle> homeless;
    for (int zone : kZones)
        for (const Handle& object : (card.*list)(zone))
            if (std::find(referred.begin(), referred.end(), object) == referred.end())
                homeless.push_back(object);
    return homeless;
}

// The first cast that fits wins, so a format class derived from another one here must be tested
// before its base.
std::string FormatName(cci::CCard& card)
{
    if (dynamic_cast<cci::CEdgeCard*>(&card))
        return "Native card";
    if (dynamic_cast<cci::CCiaCard*>(&card))
        return "ISO 7816-15 card";
    if (dynamic_cast<cci::CFileCard*>(&card))
        return "File system card";
    if (dynamic_cast<cci::CGscisCard*>(&card))
        return "GSC-IS card";
    return "Smart card";
}

} // namespace

CCard::CCard() = default;
// Defined here and not in the header, because destroying the unique_ptr needs the complete
// CPinCacheClient, which the header only declares.
CCard::~CCard() = default;

void CCard::Connect(const scu::stringEx& reader)
{
    // Dropping the old card first means that a failed connection leaves this object disconnected,
    // not still tied to the previous card.
    Disconnect();
    m_card = cci::CCardHandle(cci::Connect(reader));
    // Kept because the PIN cache is addressed by reader name in ClearPINCache.
    m_reader = reader;
    m_pinCache = std::make_unique<cam::CPinCacheClient>(-1);
}

void CCard::Disconnect()
{
    m_card = nullptr;
    m_pinCache.reset();
    m_verified = false;
}

// The gate for card access: methods call this first and may then use m_card directly. It returns a
// reference to the member, so Disconnect empties what the caller sees through it.
const cci::CCardHandle& CCard::Handle() const
{
    if (!m_card)
        throw Exception(pcNotConnected);
    return m_card;
}

cci::CPinHandle CCard::UserPin() const { return Handle()->Pin(kUserPin); }

// A card without an unblocking PIN shows itself in one of two ways, by refusing the index or by
// handing out a PIN whose policy cannot be read. Both become pcPukNotInitialized; other errors
// pass through unchanged.
cci::CPinHandle CCard::UnblockPin() const
{
    cci::CPinHandle pin;
    try {
        pin = Handle()->Pin(kUnblockPin);
    } catch (const cci::Exception& error) {
        if (error.Cause() == cci::ccBadIndex)
            throw Exception(pcPukNotInitialized);
        throw;
    }
    try {
        // Called only to see whether it throws; the policy itself is dropped.
        pin->Policy();
    } catch (const cci::Exception& error) {
        if (error.Cause() == cci::ccNoPin) // the format lists no such PIN
            throw Exception(pcPukNotInitialized);
        throw;
    }
    return pin;
}

int CCard::getPinState(int pinType)
{
    if (pinType != 0)
        throw Exception(pcBadPinType);
    // State 1 is the initial PIN the user must change; 0 (reset) and 2 are not.
    return UserPin()->Status() == 1 ? 1 : 0;
}

int CCard::getVerification()
{
    // The flag is tested first, so a disconnected card gives 0 and no exception. After a
    // verification the answer stays 1 only while the card marker equals the one stored by
    // VerifyCHV.
    return m_verified && Handle()->Marker(iop::mtCard) == m_verifiedCard ? 1 : 0;
}

void CCard::VerifyCHV(const scu::SecureBytes& pin)
{
    // Covers the verification and the reading of the marker, so that the stored marker belongs to
    // the state in which the PIN was verified.
    cci::CCardLock lock(Handle());
    // Cleared beforehand: if Verify throws, an earlier success must not remain on record.
    m_verified = false;
    UserPin()->Verify(pin);
    m_verified = true;
    m_verifiedCard = m_card->Marker(iop::mtCard);
}

void CCard::ChangeCHV(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    UserPin()->Change(oldPin, newPin);
}

void CCard::UnblockCHV(const scu::SecureBytes& puk, const scu::SecureBytes& newPin)
{
    cci::CCardLock lock(Handle());
    // Called for its exception alone, so a card without an unblocking PIN is reported as such
    // before an unblock is tried. The operation itself belongs to the user PIN, which takes the
    // PUK as an argument.
    UnblockPin();
    UserPin()->Unblock(puk, newPin);
}

void CCard::ChangeUnblock(const scu::SecureBytes& oldPuk, const scu::SecureBytes& newPuk)
{
    cci::CCardLock lock(Handle());
    UnblockPin()->Change(oldPuk, newPuk);
}

bool CCard::IsPINCacheLocal()
{
    // Raises pcNotConnected before m_pinCache is used, as that pointer is null until Connect has
    // run.
    Handle();
    return m_pinCache->IsLocal();
}

void CCard::ClearPINCache()
{
    Handle();
    m_pinCache->ClearPin(m_reader, kUserPinType);
}

std::vector<std::string> CCard::getPinPolicyDescriptionA(int pinType)
{
    if (pinType != 0 && pinType != kUnblockPin)
        throw Exception(pcBadPinType);
    // Type 2 goes through UnblockPin, so a card without that PIN raises pcPukNotInitialized here
    // too.
    cci::CPinPolicyHandle policy = (pinType == 0 ? UserPin() : UnblockPin())->Policy();
    return policy->DescribeA();
}

scu::stringEx CCard::getCardLabel() { return Handle()->Label(); }
void CCard::setCardLabel(const scu::stringEx& label) { Handle()->SetLabel(label); }

scu::stringEx CCard::getCardType()
{
    // A card with no known model gives an empty name, and the format's name then takes its place.
    // Handle() has checked the connection by the time m_card is used.
    std::string model = Handle()->SmartCard() ? m_card->Properties().Name() : std::string();
    return model.empty() ? FormatName(*m_card) : model;
}

scu::stringEx CCard::getCardSerialNumber() { return scu::AsHexString(Handle()->SerialNumber()); }

// Adds one measure, total or free, over two zones under a single lock: 1000 bytes in zone 2 and
// 500 in zone 4 give 1500.
long CCard::Space(std::uint32_t (cci::CCard::*measure)(int), int zoneA, int zoneB)
{
    cci::CCardLock lock(Handle());
    try {
        return static_cast<long>((*m_card.*measure)(zoneA)) + static_cast<long>((*m_card.*measure)(zoneB));
    } catch (const cci::Exception& error) {
        // If either zone raises this, the whole result is 0, not the sum of what could be read.
        if (error.Cause() == cci::ccNotSupported) // a format that keeps no storage zones
            return 0;
        throw;
    }
}

long CCard::getMaxPrivateStringSpace() { return Space(&cci::CCard::TotalSpace, 2, 4); }
long CCard::getFreePrivateStringSpace() { return Space(&cci::CCard::FreeSpace, 2, 4); }
long CCard::getMaxPublicStringSpace() { return Space(&cci::CCard::TotalSpace, 1, 3); }
long CCard::getFreePublicStringSpace() { return Space(&cci::CCard::FreeSpace, 1, 3); }

bool CCard::IsCAPIEnabled() { return Handle()->IsCapiEnabled(); }
bool CCard::IsPKCS11Enabled() { return Handle()->IsPkcs11Enabled(); }
bool CCard::IsKeyGenEnabled() { return Handle()->IsKeyGenerationEnabled(); }
// Protected mode is reported when changes to the card need a login first.
bool CCard::IsProtectedModeEnabled() { return Handle()->ChangesNeedLogin(); }

bool CCard::getContainers(CContainer* objects, long* count)
{
    return Fill(Handle()->ContainerList(), objects, count);
}

bool CCard::getHomelessCerts(CCertificate* objects, long* count)
{
    // The member pointer lists one zone's certificates and the lambda names the one a key pair
    // refers to; Homeless subtracts the second set from the first. The key lists below work the
    // same way.
    return Fill(Homeless<cci::CCertificateHandle>(*Handle(), &cci::CCard::Certificates,
                                                  [](cci::CKeyPair& pair) { return pair.Certificate(); }),
                objects, count);
}

bool CCard::getHomelessPubKeys(CPublicKey* objects, long* count)
{
    return Fill(Homeless<cci::CPublicKeyHandle>(*Handle(), &cci::CCard::PublicKeys,
                                                [](cci::CKeyPair& pair) { return pair.PublicKey(); }),
                objects, count);
}

bool CCard::getHomelessPriKeys(CPrivateKey* objects, long* count)
{
    return Fill(Homeless<cci::CPrivateKeyHandle>(*Handle(), &cci::CCard::PrivateKeys,
                                                 [](cci::CKeyPair& pair) { return pair.PrivateKey(); }),
                objects, count);
}

bool CCard::getDataObjects(CDataObject* objects, long* count)
{
    std::vector<cci::CDataObjectHandle> found;
    {
        // The block ends the lock once the handles are collected, so Fill runs without holding the
        // card.
        cci::CCardLock lock(Handle());
        for (int zone : kZones)
            for (const cci::CDataObjectHandle& object : m_card->DataObjects(zone))
                found.push_back(object);
    }
    return Fill(found, objects, count);
}

void CCard::ClearCardData() { Handle()->Erase(); }

} // namespace pkv
