/*
 * Presents a card with a fixed set of files as a CCard with at most one container, which has an
 * exchange and a signature key pair. Make recognises such a card by its files, and Initialize
 * reads the container name. The lists of certificates and keys are drawn from the default
 * container's pairs, so without a container they are empty. Container, pairs and PINs are created
 * on first use and then served from caches.
 */
#include "cci/FileCard.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/FileObjects.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "cci/SecretKey.h"

#include "scu/OsException.h"
#include "win/errors.h"

namespace cci {
namespace {

constexpr int kPublicZone = 1;

// Blanks the first count bytes of the file; the file itself stays on the card.
void WriteZeros(iop::CSmartCard& card, const char* path, std::uint16_t count)
{
    card.SelectFile(path);
    scu::Blob zeros(count, 0);
    card.WriteBinary(0, count, zeros.data());
}

// The kind of an object fixes its zone on this card: certificates, containers and public keys
// belong in the public zone, private keys in the private one.
void RequireZone(int zone, int wanted)
{
    if (zone != wanted)
        throw Exception(ccInvalidArgument);
}

} // namespace

CCard* CFileCard::Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard)
{
    try {
        // All five files must be selectable. The first that is not ends the attempt with a null
        // result, and since smartCard is moved from only after the loop, the caller still has it
        // then.
        for (const char* path : {kRecognitionFile, kNameFile, kCertificateStore, kKeyFile, kContainerStore})
            smartCard->SelectFile(path);
    } catch (const scu::Exception&) {
        return nullptr;
    }
    return new CFileCard(readerName, std::move(smartCard));
}

CFileCard::CFileCard(const std::string& readerName, std::unique_ptr<iop::CSmartCard> smartCard)
    : CCard(readerName, std::move(smartCard))
{
}

CFileCard::~CFileCard() = default;

// Certificates and container entries are blanked; the key file and the name file are not written.
void CFileCard::Erase()
{
    CCardLock lock(this);
    WriteZeros(*SmartCard(), kCertificateStore, kCertificateStoreSize);
    WriteZeros(*SmartCard(), kContainerStore, kContainerStoreSize);
}

void CFileCard::ClearCache()
{
    CCardLock lock(this);
    // After this, DefaultContainer and MakeKeyPair build new objects and read the card again,
    // instead of serving what was known before.
    m_defaultContainer.Clear();
    for (auto& pair : m_keyPairs)
        pair.Clear();
    CCard::ClearCache();
}

CPinHandle CFileCard::Pin(int type)
{
    CCardLock lock(this);
    // Type 0 is the user PIN and type 2 the unblock PIN; type 1 is refused like an unknown number.
    switch (type) {
    case 0:
        if (!m_userPin.Loaded())
            m_userPin.Store(new CFilePin(CCardHandle(this)));
        return m_userPin.Held();
    case 2:
        if (!m_unblockPin.Loaded())
            m_unblockPin.Store(new CFileUnblockPin(CCardHandle(this)));
        return m_unblockPin.Held();
    default:
        throw Exception(ccBadIndex);
    }
}

void CFileCard::Logout()
{
    CCardLock lock(this);
    SmartCard()->LogoutAll();
}

CContainerHandle CFileCard::DefaultContainer()
{
    CCardLock lock(this);
    if (m_defaultContainer.Loaded())
        return m_defaultContainer.Held();
    auto* container = new CFileContainer(CCardHandle(this), false);
    // The handle holds the new container while Exists runs, so it is let go if the container turns
    // out to be missing.
    CContainerHandle handle(container);
    // A missing container is not cached, so the next call looks on the card again and finds one
    // created in the meantime.
    if (!container->Exists())
        return CContainerHandle();
    m_defaultContainer.Store(container);
    return handle;
}

void CFileCard::SetDefaultContainer(const CContainerHandle& container)
{
    // An empty handle and a container of another class both arrive at the cache as a null pointer.
    m_defaultContainer.Store(dynamic_cast<CFileContainer*>(container.get()));
}

std::string CFileCard::Label() { throw Exception(ccNotSupported); }

void CFileCard::SetLabel(const std::string&) { throw Exception(ccNotSupported); }

scu::Blob CFileCard::GenerateRandom(std::size_t count)
{
    CCardLock lock(this);
    return Challenge(count);
}

CSecretKeyHandle CFileCard::ImportSecretKey(const CRsaPublicKeyValue&) { throw Exception(ccNotSupported); }

CSecretKeyHandle CFileCard::GenerateSecretKey(int) { throw Exception(ccNotSupported); }

std::uint32_t CFileCard::FreeSpace(int) { throw Exception(ccNotSupported); }

std::uint32_t CFileCard::TotalSpace(int) { throw Exception(ccNotSupported); }

std::vector<CCertificateHandle> CFileCard::Certificates(int zone)
{
    return DefaultContainerKeys(zone, &CKeyPair::Certificate);
}

std::vector<CContainerHandle> CFileCard::Containers(int zone)
{
    // The one container is in the public zone, so a question about another zone is answered
    // without reading the card.
    if (zone != kPublicZone)
        return {};
    if (CContainerHandle container = DefaultContainer())
        return {container};
    return {};
}

std::vector<CDataObjectHandle> CFileCard::DataObjects(int) { return {}; }

std::vector<CPrivateKeyHandle> CFileCard::PrivateKeys(int zone)
{
    return DefaultContainerKeys(zone, &CKeyPair::PrivateKey);
}

std::vector<CPublicKeyHandle> CFileCard::PublicKeys(int zone)
{
    return DefaultContainerKeys(zone, &CKeyPair::PublicKey);
}

// The objects of the default container's exchange and signature key pairs
// that live in the zone.
template <class Handle>
std::vector<Handle> CFileCard::DefaultContainerKeys(int zone, Handle (CKeyPair::*getter)())
{
    CCardLock lock(this);
    std::vector<Handle> objects;
    CContainerHandle container = DefaultContainer();
    if (!container)
        return objects;
    for (int index : {kpExchange, kpSignature}) {
        CKeyPairHandle pair = container->KeyPair(index);
        // The getter is a pointer to a CKeyPair method, which lets one loop serve certificates,
        // private keys and public keys.
        Handle object = ((*pair).*getter)();
        // A pair may lack the object asked for, and one it has may live in another zone. The
        // result has two entries at most.
        if (object && object->StorageClass() == zone)
            objects.push_back(object);
    }
    return objects;
}

std::uint32_t CFileCard::KeySlotCount(int keySizeIndex) { return keySizeIndex == k1024BitKeys ? 2 : 0; }

bool CFileCard::IsOperationSupported(int operation)
{
    switch (operation) {
    case coNone:
    case coRsaPrivateKey:
    case coRsaKeyGeneration:
        // The card supports an operation if one of the key sizes does. For coNone and
        // coRsaKeyGeneration each size says no, so the loop runs out and the answer is false.
        for (int index = 1; index <= 4; ++index)
            if (IsKeyOperationSupported(index, operation))
                return true;
        return false;
    case coRandom:
        return true;
    case coSecretKeys:
        return false;
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CFileCard::IsKeyOperationSupported(int keySizeIndex, int operation)
{
    switch (operation) {
    case coNone:
    case coRsaKeyGeneration:
        return false;
    case coRsaPrivateKey:
        return keySizeIndex == k1024BitKeys;
    case coRandom:
        return IsOperationSupported(coRandom);
    // This includes coSecretKeys, which IsOperationSupported answers with false instead.
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CFileCard::IsCapiEnabled() { return true; }
bool CFileCard::IsWriteProtected() { return false; }
bool CFileCard::IsPkcs11Enabled() { return false; }
bool CFileCard::HeaderFlag2() { return false; }
bool CFileCard::ChangesNeedLogin() { return true; }
bool CFileCard::IsKeyGenerationEnabled() { return false; }
std::uint8_t CFileCard::FormatVersion() { return 0; }

void CFileCard::Initialize() { ReadContainerName(); }

void CFileCard::ReadContainerName()
{
    CCardLock lock(this);
    iop::CSmartCard& card = *SmartCard();
    try {
        card.SelectFile(kCertificateStore);
    } catch (const scu::Exception&) {
        // Only the name file counts.
    }
    try {
        iop::CFileInfo info;
        card.SelectFile(kNameFile, &info);
        scu::Blob bytes(info.fileSize, 0);
        card.ReadBinary(0, info.fileSize, bytes.data());
        // The name ends at the first zero byte: 41 42 00 43 reads as "AB". Without a zero the
        // whole file is the name.
        m_containerName = scu::AsString(bytes.substr(0, bytes.find(static_cast<unsigned char>(0))));
    } catch (const scu::Exception&) {
        // A name file that cannot be read leaves an empty name and raises no error, so Initialize
        // still succeeds.
        m_containerName.clear();
    }
}

void CFileCard::Rename(const std::string& name)
{
    CCardLock lock(this);
    iop::CSmartCard& card = *SmartCard();
    iop::CFileInfo info;
    card.SelectFile(kNameFile, &info);
    if (info.fileSize == 0)
        throw scu::OsException(NTE_FAIL);
    if (name.size() > info.fileSize)
        throw scu::OsException(ERROR_INVALID_PARAMETER);
    scu::Blob bytes = scu::AsBlob(name);
    // The end mark is written only if there is room. In a file of 8 bytes a name of 3 is written
    // as 4 bytes, and a name of 8 fills the file without a mark, which ReadContainerName accepts.
    // Bytes behind the mark keep their old content.
    if (bytes.size() < info.fileSize)
        bytes.push_back(0);
    card.WriteBinary(0, static_cast<WORD>(bytes.size()), bytes.data());
    // Reads the name back, so that m_containerName holds what the card now has.
    ReadContainerName();
}

CCertificate* CFileCard::MakeCertificate(int zone)
{
    RequireZone(zone, kPublicZone);
    return new CFileCertificate(CCardHandle(this), -1);
}

CContainer* CFileCard::MakeContainer(int zone)
{
    RequireZone(zone, kPublicZone);
    CCardLock lock(this);
    return new CFileContainer(CCardHandle(this), true);
}

CDataObject* CFileCard::MakeDataObject(int) { throw Exception(ccNotSupported); }

CKeyPair* CFileCard::MakeKeyPair(const CContainerHandle& container, int index)
{
    // Checked first because the index selects the element of m_keyPairs below.
    if (index != kpExchange && index != kpSignature)
        throw Exception(ccBadValue);
    CCardLock lock(this);
    CCardCache<CKeyPairHandle>& cache = m_keyPairs[index];
    // The container matters only when the pair is first built. Later calls for this index get the
    // same pair until ClearCache drops it.
    if (!cache.Loaded())
        cache.Store(new CFileKeyPair(CCardHandle(this), container, index));
    return cache.Get();
}

CPrivateKey* CFileCard::MakePrivateKey(int zone)
{
    RequireZone(zone, kPrivateZone);
    return new CFilePrivateKey(CCardHandle(this), -1);
}

CPublicKey* CFileCard::MakePublicKey(int zone)
{
    RequireZone(zone, kPublicZone);
    return new CFilePublicKey(CCardHandle(this), -1);
}

} // namespace cci
