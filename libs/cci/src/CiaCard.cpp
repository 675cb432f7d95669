/*
 * Presents a card with an ISO 7816-15 application as a read-only card. Make probes EF.DIR for such
 * an application and builds the card around its template; Initialize then loads the application,
 * which holds the directories and the PIN cache. Listings turn directory entries into objects that
 * carry an index and a storage class. Changes are refused as read-only, and functions that the
 * format does not offer as not supported.
 */
#include "cci/CiaCard.h"

#include "CardNumbers.h"
#include "Refusals.h"
#include "cci/CardLock.h"
#include "cci/CiaObjects.h"
#include "cci/CiaPin.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/SecretKey.h"

#include "pki/X509Certificate.h"

#include <algorithm>
#include <optional>

namespace cci {
namespace {

constexpr int kContainerClass = 3;
constexpr int kPrnGeneration = 1 << 2;
constexpr const char* kRsaEncryption = "1 2 840 113549 1 1 1";
constexpr const char* kDefaultUsages[] = {
    "1 3 6 1 4 1 311 20 2 2", // smart-card logon
    "1 3 6 1 4 1 311 20 2 1", // certificate request agent
};

bool IsCiaAid(const iso::Bytes& aid)
{
    return aid.size() >= kCiaAidPrefix.size() && std::equal(kCiaAidPrefix.begin(), kCiaAidPrefix.end(), aid.begin());
}

// A connection never resets the card: a reset would end the verifications
// and the secure-messaging session of every other connection to it. The
// probe selects from the MF, the application's card starts
// with an empty selection cache, and Load sets up a secure-messaging session
// of its own, so nothing the format needs comes from a reset. A selection that
// would reset the card after 6A 82 (a card without a master file) fails the
// probe instead.
class CProbeCard : public iso::CCard {
public:
    using iso::CCard::CCard;
    void Reset() override { throw Exception(ccNoCardFormat); }
};

// The template of the first ISO 7816-15 application in EF.DIR.
std::optional<iso::CApplicationTemplate> FindApplication(iop::CSmartCard& smartCard)
{
    CProbeCard card(&smartCard);
    // No CCard exists yet at this point, so the I/O layer's lock is taken directly to keep the
    // selection and the reads together.
    iop::CLockWrap lock(smartCard.Lock());
    iso::CPath dirPath;
    dirPath.SetEfidOrPath({0x2F, 0x00});
    iso::CDIRFile dir(&card, dirPath);
    dir.Load();
    for (const iso::CApplicationTemplate& application : dir.Templates())
        if (IsCiaAid(application.Aid()))
            return application;
    return std::nullopt;
}

// A certificate without one of the two usages and one that fails to decode give the same answer,
// so a single bad certificate cannot stop the search for a default container.
bool CertifiesDefaultUsage(const CCertificateHandle& certificate)
{
    try {
        pki::CX509Certificate decoded(dynamic_cast<CCompressedValue&>(*certificate).Value());
        for (const char* usage : kDefaultUsages)
            if (decoded.HasExtendedKeyUsage(usage))
                return true;
    } catch (...) {
        // A certificate that cannot be decoded is passed over.
    }
    return false;
}

} // namespace

CCard* CCiaCard::Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard)
{
    try {
        // The connection is moved out only after a matching template was found; without one, it
        // stays with the caller for the next factory.
        if (std::optional<iso::CApplicationTemplate> application = FindApplication(*smartCard))
            return new CCiaCard(readerName, std::move(smartCard), *application);
    } catch (...) {
        // Whatever fails, the card is not of this format.
    }
    return nullptr;
}

CCiaCard::CCiaCard(const std::string& readerName, std::unique_ptr<iop::CSmartCard> smartCard,
                   const iso::CApplicationTemplate& application)
    : CCard(readerName, std::move(smartCard)), m_application(std::make_unique<CCiaApplication>(*this, application))
{
}

// The application refers to this card and its connection, so it is destroyed while the base still
// owns them.
CCiaCard::~CCiaCard() { m_application.reset(); }

// Object factory

CCertificate* CCiaCard::MakeCertificate(int) { ReadOnly(); }
// ReadOnly must not return, since these functions have no return statement; the same holds for
// NotSupported further down.
CContainer* CCiaCard::MakeContainer(int) { ReadOnly(); }
CDataObject* CCiaCard::MakeDataObject(int) { ReadOnly(); }
CPrivateKey* CCiaCard::MakePrivateKey(int) { ReadOnly(); }
CPublicKey* CCiaCard::MakePublicKey(int) { ReadOnly(); }

CKeyPair* CCiaCard::MakeKeyPair(const CContainerHandle& container, int index)
{
    if (index != kpExchange && index != kpSignature)
        throw Exception(ccBadValue);
    CCardLock lock(this);
    return new CCiaKeyPair(CCardHandle(this), container, index);
}

// Card

void CCiaCard::Erase() { ReadOnly(); }

void CCiaCard::ClearCache()
{
    CCardLock lock(this);
    // Reloading drops the directories, the PIN cache and the secure-messaging state, so indices
    // held by existing objects refer to the newly read directories from here on.
    m_application->Load();
    CCard::ClearCache();
}

// While the card was unlocked, another connection may have selected a different file. Forgetting
// the remembered selection at the outermost lock forces a new one; nested locks keep it.
void CCiaCard::OnFirstLock() { m_application->IsoCard().ForgetSelection(); }

CPinHandle CCiaCard::Pin(int type)
{
    if (type != 0 && type != 2)
        throw Exception(ccBadIndex);
    CCardLock lock(this);
    CCardCache<CPinHandle>& cache = m_application->PinCache(type);
    // The handle is kept until the application is loaded again. If the card lists no such PIN, the
    // index handed over is -1.
    if (!cache.Loaded())
        cache.Store(new CCiaPin(CCardHandle(this), m_application->PinIndex(type)));
    return cache.Held();
}

void CCiaCard::Logout()
{
    CCardLock lock(this);
    // The reset reaches the card itself, so it also ends the verifications of other connections to
    // it.
    m_application->IsoCard().Reset();
}

// Takes the first container whose exchange certificate carries one of the default usages. Failing
// that, it is the first container, and an empty handle if there are none.
CContainerHandle CCiaCard::DefaultContainer()
{
    CCardLock lock(this);
    std::vector<CContainerHandle> containers = Containers(kContainerClass);
    for (const CContainerHandle& container : containers) {
        CCertificateHandle certificate;
        try {
            // Just scu exceptions are passed over here; others end the search and reach the
            // caller.
            certificate = container->ExchangeKeyPair()->Certificate();
        } catch (const scu::Exception&) {
            // A container whose key pair cannot be made has no certificate.
        }
        if (certificate && CertifiesDefaultUsage(certificate))
            return container;
    }
    return containers.empty() ? CContainerHandle() : containers.front();
}

void CCiaCard::SetDefaultContainer(const CContainerHandle&) { ReadOnly(); }

std::string CCiaCard::Label()
{
    iso::Bytes label = m_application->CiaInfo().Label();
    return std::string(label.begin(), label.end());
}

void CCiaCard::SetLabel(const std::string&) { ReadOnly(); }

scu::Blob CCiaCard::GenerateRandom(std::size_t) { NotSupported(); }
CSecretKeyHandle CCiaCard::ImportSecretKey(const CRsaPublicKeyValue&) { NotSupported(); }
CSecretKeyHandle CCiaCard::GenerateSecretKey(int) { NotSupported(); }
std::uint32_t CCiaCard::FreeSpace(int) { NotSupported(); }
std::uint32_t CCiaCard::TotalSpace(int) { NotSupported(); }

// Lists the entries without a choice tag, but gives each object its position in the whole
// directory, because the application looks objects up by that. If the first of three entries is
// tagged, the list holds two objects with the indices 1 and 2.
template <class Handle, class Object>
std::vector<Handle> CCiaCard::List(int kind, int storageClass)
{
    CCardLock lock(this);
    std::vector<Handle> list;
    const auto& objects = m_application->Objects(kind, storageClass);
    for (std::size_t index = 0; index < objects.size(); ++index)
        if (objects[index]->ChoiceTag() == kUntagged)
            list.push_back(new Object(CCardHandle(this), static_cast<int>(index), storageClass));
    return list;
}

std::vector<CCertificateHandle> CCiaCard::Certificates(int zone)
{
    return List<CCertificateHandle, CCiaCertificate>(ckCertificates, zone);
}

std::vector<CContainerHandle> CCiaCard::Containers(int zone)
{
    std::vector<CContainerHandle> list;
    // Containers of both public classes are reported under zone 3 alone. ContainerList asks for
    // the four zones in turn, so this keeps it from listing a container twice.
    if (zone != kContainerClass)
        return list;
    CCardLock lock(this);
    for (int storageClass : {1, 3}) {
        const auto& objects = m_application->Objects(ckPublicKeys, storageClass);
        // A container stands for a public key with an ID; keys without one are skipped, but still
        // count in the index.
        for (std::size_t index = 0; index < objects.size(); ++index)
            if (!objects[index]->ID().empty())
                list.push_back(new CCiaContainer(CCardHandle(this), static_cast<int>(index), storageClass));
    }
    return list;
}

std::vector<CDataObjectHandle> CCiaCard::DataObjects(int) { return {}; }

std::vector<CPrivateKeyHandle> CCiaCard::PrivateKeys(int zone)
{
    return List<CPrivateKeyHandle, CCiaPrivateKey>(ckPrivateKeys, zone);
}

std::vector<CPublicKeyHandle> CCiaCard::PublicKeys(int zone)
{
    return List<CPublicKeyHandle, CCiaPublicKey>(ckPublicKeys, zone);
}

scu::Blob CCiaCard::SerialNumber()
{
    // Comes from the information file read by Load, in place of the base class's query to the card
    // and its cache.
    iso::Bytes serial = m_application->CiaInfo().SerialNumber();
    return scu::Blob(serial.begin(), serial.end());
}

std::uint32_t CCiaCard::KeySlotCount(int keySizeIndex) { return keySizeIndex == 3 || keySizeIndex == 4 ? 2 : 0; }

bool CCiaCard::IsOperationSupported(int operation)
{
    switch (operation) {
    case coNone:
    case coRsaPrivateKey:
    case coRsaKeyGeneration:
        // Supported if at least one key size supports it. For coNone and key generation the
        // per-size answer is false throughout, so the result is false as well.
        for (int keySizeIndex = 1; keySizeIndex <= 4; ++keySizeIndex)
            if (IsKeyOperationSupported(keySizeIndex, operation))
                return true;
        return false;
    case coRandom:
        // Random numbers depend on a flag bit of the information file, not on a key size.
        return (m_application->CiaInfo().CardFlags() & kPrnGeneration) != 0;
    case coSecretKeys:
        return false;
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CCiaCard::IsKeyOperationSupported(int keySizeIndex, int operation)
{
    switch (operation) {
    case coNone:
    case coRsaKeyGeneration:
        return false;
    case coRandom:
        // Ends in the flag test there and does not come back here, so the two methods do not
        // recurse endlessly.
        return IsOperationSupported(coRandom);
    case coRsaPrivateKey: {
        // Two conditions must hold: the card's properties list the key size, and the information
        // file names plain RSA encryption among its algorithms. Unlike IsOperationSupported, this
        // method rejects coSecretKeys as an invalid argument.
        if (!m_application->IsKeySizeSupported(keySizeIndex))
            return false;
        const auto algorithms = m_application->CiaInfo().SupportedAlgorithms();
        return std::any_of(algorithms.begin(), algorithms.end(),
                           [](const iso::AlgorithmInfo& algorithm) { return algorithm.objId == kRsaEncryption; });
    }
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CCiaCard::IsCapiEnabled() { return true; }
bool CCiaCard::IsWriteProtected() { return true; }
bool CCiaCard::IsPkcs11Enabled() { return true; }
bool CCiaCard::HeaderFlag2() { return false; }
bool CCiaCard::ChangesNeedLogin() { return true; }
bool CCiaCard::IsKeyGenerationEnabled() { return false; }
std::uint8_t CCiaCard::FormatVersion() { return 0; }

// Connect calls this once the card is made. An exception here ends the connection attempt, and no
// further format is tried.
void CCiaCard::Initialize()
{
    CCardLock lock(this);
    m_application->Load();
}

} // namespace cci
