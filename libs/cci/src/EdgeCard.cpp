/*
 * Presents a card reached through a CCardEdge as a CCard: it finds the card's type, opens its
 * object stores and hands out handles and new objects for the records in them. Card commands go
 * through m_edge, while m_header answers questions about flags, key slots and format from what it
 * last read. A zone's store is opened on first use and kept, and a zone that failed to open is
 * remembered as unusable. The header must have been read, as Initialize and ClearCache do, before
 * the methods that rely on it can work.
 */
#include "cci/EdgeCard.h"

#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/EdgeHelpers.h"
#include "cci/EdgeObjects.h"
#include "cci/EdgeSecretKey.h"
#include "cci/Errors.h"
#include "cci/KeyPair.h"
#include "cci/KeyValue.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

namespace cci {
namespace {

constexpr int kGscisFamily = 3;
constexpr int kPinTypes = 3;
constexpr int kDefaultZones[] = {1, 3};

// These are bit numbers, not masks: HeaderFlag shifts the header's flag byte right by them.
enum HeaderFlagBit : unsigned int {
    hfCapi = 0,
    hfPkcs11 = 1,
    hfFlag2 = 2,
    hfChangesNeedLogin = 3,
    hfKeyGeneration = 7,
};

// A private key of every component zero, to overwrite a key slot with.
CRsaPrivateKeyValue ZeroKey(int sizeIndex)
{
    std::size_t length = KeyLength(sizeIndex);
    CRsaPrivateKeyValue key;
    key.KeyLength = static_cast<std::uint32_t>(length);
    key.Modulus.assign(length, 0);
    key.PublicExponent.assign(1, 0);
    // The prime parts have half the modulus length: for size index 3 they take 64 bytes each,
    // beside a modulus and private exponent of 128.
    for (scu::SecureBytes* half : {&key.Prime1, &key.Prime2, &key.Exponent1, &key.Exponent2, &key.Coefficient})
        *half = scu::SecureBytes(length / 2);
    key.PrivateExponent = scu::SecureBytes(length);
    return key;
}

int CheckedEdgeType(int edgeType)
{
    EdgeFamily(edgeType);
    return edgeType;
}

// Swallows scu::Exception alone; anything else the action throws still ends the caller's loop.
template <typename Action> void IgnoringFailure(Action action)
{
    try {
        action();
    } catch (const scu::Exception&) {
        // The caller goes on with the next item.
    }
}

} // namespace

EdgeType CEdgeCard::Probe(iop::CSmartCard& smartCard) { return ProbeEdgeType(smartCard); }

CCard* CEdgeCard::Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard)
{
    // Probing comes before the move: on etNone the caller keeps its smart card, otherwise the new
    // CEdgeCard takes it over and the caller's pointer is left empty.
    EdgeType type = Probe(*smartCard);
    if (type == etNone)
        return nullptr;
    return new CEdgeCard(readerName, std::move(smartCard), type);
}

// The edge maker receives the card while its members are still being built. m_header is bound to
// *m_edge, so m_edge has to be declared before it in the class. The header is not read here.
CEdgeCard::CEdgeCard(std::string readerName, std::unique_ptr<iop::CSmartCard> smartCard, int edgeType,
                     CEdgeFactory makeEdge)
    : CCard(std::move(readerName), std::move(smartCard)), m_type(CheckedEdgeType(edgeType)),
      m_edge(makeEdge(*this, edgeType)), m_header(*m_edge)
{
    m_zoneUsable.fill(true);
}

CEdgeCard::~CEdgeCard() = default;

// Zones are numbered from 1 and the arrays from 0, so zone 3 uses index 2. A store is kept only
// after LoadHeader succeeds; a failure marks the zone unusable, and later calls throw
// ccNotSupported without trying the card again.
CEdgeObjectStore& CEdgeCard::ObjectStore(int zone)
{
    if (zone < 1 || zone > kZones)
        throw Exception(ccBadObjectKind);
    std::size_t index = static_cast<std::size_t>(zone - 1);
    if (!m_zoneUsable[index])
        throw Exception(ccNotSupported);
    if (!m_stores[index]) {
        try {
            auto store = std::make_unique<CEdgeObjectStore>(*m_edge, zone);
            store->LoadHeader();
            m_stores[index] = std::move(store);
        } catch (const scu::Exception&) {
            m_zoneUsable[index] = false;
            throw Exception(ccNotSupported);
        }
    }
    return *m_stores[index];
}

// Zlib is chosen for family 3, and for other cards only when the header has format kFormat and a
// revision no lower than that format number; the rest get gzip.
int CEdgeCard::DefaultCompression() const
{
    if (EdgeFamily(m_type) == kGscisFamily)
        return cmZlib;
    std::uint8_t format = m_header.FormatVersion();
    if (format != CEdgeCardHeader::kFormat || m_header.Revision() < format)
        return cmGzip;
    return cmZlib;
}

void CEdgeCard::Erase()
{
    CCardLock lock(this);
    // Size indexes 1 to 4 stand for moduli of 64, 96, 128 and 256 bytes.
    for (int sizeIndex = 1; sizeIndex <= 4; ++sizeIndex) {
        unsigned int count = m_header.KeySlots(sizeIndex);
        if (count == 0)
            continue;
        CRsaPrivateKeyValue zero = ZeroKey(sizeIndex);
        for (unsigned int slot = 0; slot < count; ++slot) {
            // Each slot has its own guard, so one failing slot does not stop the rest. Within a
            // slot, a failed overwrite skips the freeing.
            IgnoringFailure([&] {
                auto keySlot = static_cast<std::uint8_t>(slot);
                if (EdgeFamily(m_type) == kGscisFamily)
                    m_edge->ClearPrivateKey(sizeIndex, keySlot);
                else
                    m_edge->WritePrivateKey(zero, keySlot);
                m_edge->FreeKeySlot(sizeIndex, keySlot);
            });
        }
    }
    for (int zone = 1; zone <= kZones; ++zone)
        IgnoringFailure([&] { ObjectStore(zone).FormatStore(); });
}

void CEdgeCard::ClearCache()
{
    CCardLock lock(this);
    // Read comes first: if it throws, the cached label and stores stay as they were.
    m_header.Read();
    m_labelValid = false;
    m_label.clear();
    m_stores[0].reset();
    m_stores[1].reset();
    CCard::ClearCache();
}

void CEdgeCard::OnFirstLock() { m_edge->OnFirstLock(); }

void CEdgeCard::OnLastUnlock() {}

CPinHandle CEdgeCard::Pin(int type)
{
    if (type < 0 || type >= kPinTypes)
        throw Exception(ccBadIndex);
    return CPinHandle(m_edge->MakePin(type));
}

void CEdgeCard::Logout()
{
    CCardLock lock(this);
    m_edge->Logout();
}

// Turns a zone that cannot be opened or read into record 0 and a false result, so that callers can
// go on to the next zone. Record 0 with a true result means that the zone has no default.
bool CEdgeCard::ZoneDefault(int zone, std::uint8_t& record)
{
    try {
        record = ObjectStore(zone).DefaultContainer();
    } catch (const scu::Exception&) {
        record = 0;
        return false;
    }
    return true;
}

CContainerHandle CEdgeCard::DefaultContainer()
{
    CCardLock lock(this);
    // Zone 1 wins over zone 3 when both name a default container.
    for (int zone : kDefaultZones) {
        std::uint8_t record = 0;
        if (ZoneDefault(zone, record) && record != 0)
            return CContainerHandle(OpenEdgeContainer(*this, record, zone));
    }
    return CContainerHandle();
}

// Leaves at most one default across zones 1 and 3: for record 5 in zone 3, zone 1 is set to 0 and
// zone 3 to 5. An empty handle clears both.
void CEdgeCard::SetDefaultContainer(const CContainerHandle& container)
{
    int zone = 0;
    std::uint8_t record = 0;
    if (container) {
        auto* object = dynamic_cast<CEdgeRecordObject*>(container.get());
        if (!object)
            throw Exception(ccWrongObjectType);
        zone = container->StorageClass();
        record = object->RecordHandle();
    }
    for (int z : kDefaultZones) {
        std::uint8_t wanted = z == zone ? record : 0;
        std::uint8_t current = 0;
        ZoneDefault(z, current);
        // Saves needless writes. A zone that cannot be read counts as 0, so clearing it does
        // nothing, while setting a record there is still tried and may throw.
        if (current != wanted)
            ObjectStore(z).SetDefaultContainer(wanted);
    }
}

std::string CEdgeCard::Label()
{
    if (!m_labelValid) {
        CCardLock lock(this);
        m_label = m_header.ReadLabel();
        m_labelValid = true;
    }
    return m_label;
}

void CEdgeCard::SetLabel(const std::string& label)
{
    CCardLock lock(this);
    m_header.WriteLabel(label);
    m_label = label;
    m_labelValid = true;
}

scu::Blob CEdgeCard::GenerateRandom(std::size_t count) { return m_edge->GenerateRandom(count); }

CSecretKeyHandle CEdgeCard::ImportSecretKey(const CRsaPublicKeyValue& keyValue)
{
    return CSecretKeyHandle(CEdgeSecretKey::Import(CCardHandle(this), *m_edge, keyValue));
}

CSecretKeyHandle CEdgeCard::GenerateSecretKey(int kind)
{
    return CSecretKeyHandle(CEdgeSecretKey::Generate(CCardHandle(this), *m_edge, kind));
}

// A failure gives 0, the same answer as a full zone.
std::uint32_t CEdgeCard::FreeSpace(int zone)
{
    try {
        CCardLock lock(this);
        return ObjectStore(zone).FreeSpace();
    } catch (const scu::Exception&) {
        return 0;
    }
}

std::uint32_t CEdgeCard::TotalSpace(int zone)
{
    try {
        return ObjectStore(zone).TotalSpace();
    } catch (const scu::Exception&) {
        return 0;
    }
}

// Walks the chain of records of one kind and opens each with the given function. A failure midway
// ends the walk and returns what was collected, so a short list does not prove that the zone holds
// no more.
template <class Handle, class Object>
std::vector<Handle> CEdgeCard::Records(int zone, int kind, Object* (*open)(CEdgeCard&, std::uint8_t, int))
{
    std::vector<Handle> handles;
    try {
        CCardLock lock(this);
        CEdgeObjectStore& store = ObjectStore(zone);
        // A chain longer than the directory's slots loops.
        for (std::uint8_t record = store.FirstRecord(kind);
             record != 0 && handles.size() < CObjectDirectory::kMaxSlots; record = store.NextRecord(record))
            handles.emplace_back(open(*this, record, zone));
    } catch (const scu::Exception&) {
        // The handles collected so far.
    }
    return handles;
}

std::vector<CCertificateHandle> CEdgeCard::Certificates(int zone)
{
    return Records<CCertificateHandle>(zone, rkCertificate, OpenEdgeCertificate);
}

std::vector<CContainerHandle> CEdgeCard::Containers(int zone)
{
    // Zones 2 and 4 are answered without looking at the card.
    if (zone == 2 || zone == 4)
        return {};
    return Records<CContainerHandle>(zone, rkContainer, OpenEdgeContainer);
}

std::vector<CDataObjectHandle> CEdgeCard::DataObjects(int zone)
{
    return Records<CDataObjectHandle>(zone, rkDataObject, OpenEdgeDataObject);
}

std::vector<CPrivateKeyHandle> CEdgeCard::PrivateKeys(int zone)
{
    return Records<CPrivateKeyHandle>(zone, rkPrivateKey, OpenEdgePrivateKey);
}

std::vector<CPublicKeyHandle> CEdgeCard::PublicKeys(int zone)
{
    return Records<CPublicKeyHandle>(zone, rkPublicKey, OpenEdgePublicKey);
}

std::uint32_t CEdgeCard::KeySlotCount(int keySizeIndex) { return m_header.KeySlots(keySizeIndex); }

// An RSA operation needs a key slot of the given size, and key generation also needs its header
// flag. Where the card's properties ask for the public key, a public key slot of that size must
// exist too.
bool CEdgeCard::IsKeyOperationSupported(int keySizeIndex, int operation)
{
    bool keyGeneration = operation == coRsaKeyGeneration;
    switch (operation) {
    case coNone:
        return false;
    case coRsaPrivateKey:
    case coRsaKeyGeneration: {
        if (keyGeneration && !IsKeyGenerationEnabled())
            return false;
        if (keySizeIndex < 1 || keySizeIndex > 4 || m_header.KeySlots(keySizeIndex) == 0)
            return false;
        // Without a smart card, default-constructed properties decide.
        iop::CCardProperties properties = SmartCard() ? Properties() : iop::CCardProperties();
        bool needsPublicKey =
            keyGeneration ? properties.RsaKeyGenPublKeyNeeded() : properties.RsaCryptoPublKeyNeeded();
        return !needsPublicKey || m_header.PublicKeySlots(keySizeIndex) > 0;
    }
    case coRandom:
        // The two methods call each other but do not recurse endlessly: IsOperationSupported
        // answers coRandom itself and comes back here only for coNone and the RSA operations.
        return IsOperationSupported(coRandom);
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CEdgeCard::IsOperationSupported(int operation)
{
    switch (operation) {
    case coNone:
    case coRsaPrivateKey:
    case coRsaKeyGeneration:
        // One supporting key size is enough. coNone takes this path too and is refused for each
        // size.
        for (int sizeIndex = 1; sizeIndex <= 4; ++sizeIndex) {
            if (IsKeyOperationSupported(sizeIndex, operation))
                return true;
        }
        return false;
    case coRandom:
        return true;
    case coSecretKeys:
        return m_edge->SupportsSecretKeys();
    default:
        throw Exception(ccInvalidArgument);
    }
}

// The shift binds tighter than the mask. Flags of 0x82 have bits 1 and 7 set, so IsPkcs11Enabled
// and IsKeyGenerationEnabled are true and the other flag methods false.
bool CEdgeCard::HeaderFlag(unsigned int bit) { return (m_header.Flags() >> bit & 1) != 0; }

bool CEdgeCard::IsCapiEnabled() { return HeaderFlag(hfCapi); }

bool CEdgeCard::IsPkcs11Enabled() { return HeaderFlag(hfPkcs11); }

bool CEdgeCard::HeaderFlag2() { return HeaderFlag(hfFlag2); }

bool CEdgeCard::ChangesNeedLogin() { return HeaderFlag(hfChangesNeedLogin); }

bool CEdgeCard::IsKeyGenerationEnabled() { return HeaderFlag(hfKeyGeneration); }

// TotalSpace also gives 0 on failure, so a card whose zones 1 and 2 cannot be opened counts as
// write protected.
bool CEdgeCard::IsWriteProtected() { return TotalSpace(1) == 0 && TotalSpace(2) == 0; }

std::uint8_t CEdgeCard::FormatVersion() { return m_header.FormatVersion(); }

void CEdgeCard::Initialize()
{
    m_edge->Initialize();
    // The copy in memory predates the initialization, so it is read again for the getters.
    m_header.Read();
}

CCertificate* CEdgeCard::MakeCertificate(int zone)
{
    // The lock spans the whole creation of the record, as it does in the Make methods below.
    CCardLock lock(this);
    return CreateEdgeCertificate(*this, zone);
}

CContainer* CEdgeCard::MakeContainer(int zone)
{
    CCardLock lock(this);
    return CreateEdgeContainer(*this, zone);
}

CDataObject* CEdgeCard::MakeDataObject(int zone)
{
    CCardLock lock(this);
    return CreateEdgeDataObject(*this, zone);
}

CKeyPair* CEdgeCard::MakeKeyPair(const CContainerHandle& container, int index)
{
    CCardLock lock(this);
    return MakeEdgeKeyPair(*this, container, index);
}

CPrivateKey* CEdgeCard::MakePrivateKey(int zone)
{
    CCardLock lock(this);
    return CreateEdgePrivateKey(*this, zone);
}

CPublicKey* CEdgeCard::MakePublicKey(int zone)
{
    CCardLock lock(this);
    return CreateEdgePublicKey(*this, zone);
}

} // namespace cci
