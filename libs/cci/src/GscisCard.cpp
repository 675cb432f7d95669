/*
 * Presents a GSC-IS card as a read-only card object with one certificate and one RSA key per PKI
 * applet. Make probes for applet 0 and takes over the connection; after that each applet's data is
 * created on demand by AppletData and kept until ClearCache. The certificate is read in parts, and
 * RSA blocks go through Compute. Both select their applet first and hold the card lock throughout,
 * because the card answers for whichever applet was selected last. Lists are built by trying the
 * applets in turn, while calls that would change the card refuse, return null or do nothing.
 */
#include "cci/GscisCard.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/CompressedValue.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/SecretKey.h"
#include "cci/GscisObjects.h"
#include "cci/GscisPin.h"

#include "scu/LocaleInterface.h"


namespace cci {
namespace {

constexpr BYTE kInsGetProperties = 0x56;
constexpr BYTE kInsReadCertificate = 0x36;
constexpr BYTE kInsCompute = 0x42;
constexpr WORD kPropertiesLength = 46;
constexpr WORD kFirstCertificatePart = 100;
// Zero-based offset into the properties reply, so PinMustChange needs at least 19 bytes.
constexpr std::size_t kPropertiesPinMustChange = 18;

constexpr unsigned int kLabelText = 23064;

constexpr const char* kSmartCardLogon = "1 3 6 1 4 1 311 20 2 2";

// The order in which the object lists show the applets; applet 0 comes last
// and must be readable.
constexpr int kListOrder[] = {1, 2, 0};
// Applet 1 is looked at first here, and it is also the answer when no applet qualifies.
constexpr int kDefaultSearchOrder[] = {1, 0, 2};

// The applet's object when its certificate is readable; a failure of applet
// 0 is the caller's.
template <class Handle, class Object>
std::vector<Handle> ListApplets(CGscisCard& card, int zone, int wantedZone)
{
    std::vector<Handle> list;
    // A zone other than the one these objects live in gives an empty list without any card
    // traffic.
    if (zone != wantedZone)
        return list;
    CCardLock lock(&card);
    for (int applet : kListOrder) {
        try {
            list.push_back(new Object(CCardHandle(&card), applet));
        } catch (...) {
            // Applets 1 and 2 may be absent: if 1 fails while 2 and 0 work, the list has two
            // entries. Since applet 0 comes last, its failure discards whatever was collected and
            // reaches the caller.
            if (applet == 0)
                throw;
        }
    }
    return list;
}

// The low status byte is a length, with 0 standing for 256: 0x6320 gives 32 and 0x6C00 gives 256.
WORD LeFromStatus(WORD status)
{
    BYTE count = static_cast<BYTE>(status & 0xFF);
    return count ? count : 256;
}

} // namespace

const scu::Blob kGscisPropertiesAid = {0xA0, 0x00, 0x00, 0x00, 0x79, 0x03, 0x00};

scu::Blob GscisPkiAid(int applet)
{
    // The applets' identifiers differ only in the last byte, which is the applet number.
    return scu::Blob{0xA0, 0x00, 0x00, 0x00, 0x79, 0x01, static_cast<unsigned char>(applet)};
}

// Applet data

CGscisAppletData::CGscisAppletData(CGscisCard& card, int applet) : m_card(card), m_applet(applet) {}

// Reads the certificate on first use. m_loaded is set only after a successful read, so a failure
// is tried again next time. The reference lasts as long as this object, which for cached applets
// means until CGscisCard::ClearCache.
const scu::Blob& CGscisAppletData::Certificate()
{
    if (!m_loaded) {
        m_certificate = ReadCertificate();
        m_loaded = true;
    }
    return m_certificate;
}

// Never goes to the card: it throws if Certificate has not succeeded before.
const scu::Blob& CGscisAppletData::CachedCertificate() const
{
    if (!m_loaded)
        throw Exception(ccValueNotCached);
    return m_certificate;
}

CCertificateInfo CGscisAppletData::Info()
{
    return CCertificateInfo(CCompressedValue::Decompress({Certificate(), cmZlib}));
}

void CGscisAppletData::Select() { m_card.Select(GscisPkiAid(m_applet)); }

// The card hands the certificate out in parts: 63 xx asks for xx more bytes.
scu::Blob CGscisAppletData::ReadCertificate()
{
    // Held across all parts, since selecting another applet in between would break the sequence.
    CCardLock lock(&m_card);
    Select();
    scu::Blob joined;
    WORD le = kFirstCertificatePart;
    for (;;) {
        // Checked before each request, so the total stays within kGscisMaxCertificate and a card
        // that keeps announcing more cannot keep the loop going.
        if (joined.size() + le > kGscisMaxCertificate)
            throw Exception(ccBadCommand);
        scu::Blob part(le, 0);
        try {
            m_card.SmartCard()->SendCardAPDU(kGscisClass, kInsReadCertificate, 0, 0, 0, nullptr, le, part.data());
            joined += part;
            break;
        } catch (const iop::CSmartCard::Exception& error) {
            // Status 63 xx arrives as an exception although the part was delivered; any other
            // status is a real failure. The code relies on the buffer being filled before the
            // throw.
            if ((error.Status() >> 8) != 0x63)
                throw;
            joined += part;
            le = LeFromStatus(error.Status());
        }
    }
    // The first byte is not part of the compressed certificate and is dropped. For example, 100
    // bytes with status 63 2C lead to a request for 44 more, 144 in all, and 143 are returned. The
    // first request is for 100 bytes, so there is always a byte to drop.
    return joined.substr(1);
}

// Runs the applet's RSA operation on exactly one modulus-sized block. The card's byte order is the
// reverse of the caller's, so the block is turned round on the way in and the reply on the way
// out.
scu::SecureBytes CGscisAppletData::Compute(const scu::Blob& input)
{
    if (input.size() != kGscisModulusLength)
        throw Exception(ccBadLength);
    CCardLock lock(&m_card);
    Select();
    scu::SecureBytes data(kGscisModulusLength);
    ReverseCopy(input.data(), data.data(), data.size());
    scu::SecureBytes reply(kGscisModulusLength);
    m_card.SmartCard()->SendCardAPDU(kGscisClass, kInsCompute, 0, 0, static_cast<BYTE>(data.size()), data.data(),
                                     static_cast<WORD>(reply.size()), reply.data());
    // Source and destination are the same buffer, so ReverseCopy must be able to work in place.
    ReverseCopy(reply.data(), reply.data(), reply.size());
    return reply;
}

// Finds the applet whose certificate carries the smart card logon usage. It goes through the
// card's AppletData, so certificates read here stay cached for later, and this object's own applet
// number plays no part.
int CGscisAppletData::DefaultIndex()
{
    for (int applet : kDefaultSearchOrder) {
        try {
            if (pki::CX509Certificate(CCompressedValue::Decompress({m_card.AppletData(applet).Certificate(), cmZlib}))
                    .HasExtendedKeyUsage(kSmartCardLogon))
                return applet;
        } catch (...) {
            // An applet that cannot be looked at does not carry the usage.
        }
    }
    return 1;
}

// Card

CGscisCard::CGscisCard(const std::string& readerName, std::unique_ptr<iop::CSmartCard> smartCard)
    : CCard(readerName, std::move(smartCard))
{
}

// Selecting applet 0 is the test for this format. On failure smartCard is left untouched, so the
// caller still owns the connection and can offer it to another format; it is moved only once the
// test has passed.
CCard* CGscisCard::Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard)
{
    try {
        scu::Blob aid = GscisPkiAid(0);
        smartCard->VisaOP().SelectAID(aid.data(), static_cast<BYTE>(aid.size()));
    } catch (...) {
        return nullptr;
    }
    return new CGscisCard(readerName, std::move(smartCard));
}

void CGscisCard::Select(const scu::Blob& aid)
{
    SmartCard()->VisaOP().SelectAID(aid.data(), static_cast<BYTE>(aid.size()));
}

// Creates the applet's data on first use. The reference stays valid until ClearCache, so it should
// not be kept across that call.
CGscisAppletData& CGscisCard::AppletData(int applet)
{
    if (applet < 0 || applet >= kGscisAppletCount)
        throw Exception(ccInvalidArgument);
    auto& data = m_applets[static_cast<std::size_t>(applet)];
    if (!data)
        data = std::make_unique<CGscisAppletData>(*this, applet);
    return *data;
}

scu::Blob CGscisCard::ReadProperties()
{
    CCardLock lock(this);
    Select(kGscisPropertiesAid);
    scu::Blob reply(kPropertiesLength, 0);
    try {
        SmartCard()->SendCardAPDU(kGscisClass, kInsGetProperties, 0, 0, 0, nullptr, kPropertiesLength, reply.data());
    } catch (const iop::CSmartCard::Exception& error) {
        // Status 6C xx means the length asked for was wrong and gives the right one. With 6C 30
        // the buffer becomes 48 bytes and the command is sent once more; a second failure goes to
        // the caller.
        if ((error.Status() >> 8) != 0x6C)
            throw;
        WORD le = LeFromStatus(error.Status());
        reply.assign(le, 0);
        SmartCard()->SendCardAPDU(kGscisClass, kInsGetProperties, 0, 0, 0, nullptr, le, reply.data());
    }
    return reply;
}

bool CGscisCard::PinMustChange()
{
    scu::Blob properties = ReadProperties();
    // The reply may have been resized to a length the card chose, so the offset is checked before
    // it is read.
    if (properties.size() <= kPropertiesPinMustChange)
        throw Exception(ccBadCommand);
    return properties[kPropertiesPinMustChange] != 0;
}

// This and the other Make functions that return null mean that no such object can be created on
// this card.
CCertificate* CGscisCard::MakeCertificate(int)
{
    CCardLock lock(this);
    return nullptr;
}

CContainer* CGscisCard::MakeContainer(int zone)
{
    CCardLock lock(this);
    // Unlike its neighbours this one looks at the zone, so a wrong zone is an error and the right
    // one still gives null.
    if (zone != gzContainer)
        throw Exception(ccInvalidArgument);
    return nullptr;
}

CDataObject* CGscisCard::MakeDataObject(int)
{
    CCardLock lock(this);
    return nullptr;
}

// The one Make function here that returns an object: the pair refers to an applet already on the
// card by its index.
CKeyPair* CGscisCard::MakeKeyPair(const CContainerHandle& container, int index)
{
    CCardLock lock(this);
    return new CGscisKeyPair(CCardHandle(this), container, index);
}

CPrivateKey* CGscisCard::MakePrivateKey(int)
{
    CCardLock lock(this);
    return nullptr;
}

CPublicKey* CGscisCard::MakePublicKey(int)
{
    CCardLock lock(this);
    return nullptr;
}

void CGscisCard::Erase() {}

// Destroys the applet data, so certificates are read again on next use and references handed out
// by AppletData become invalid.
void CGscisCard::ClearCache()
{
    CCardLock lock(this);
    for (auto& applet : m_applets)
        applet.reset();
    CCard::ClearCache();
}

CPinHandle CGscisCard::Pin(int type)
{
    if (type != 0)
        throw Exception(ccBadIndex);
    return new CGscisPin(CCardHandle(this));
}

void CGscisCard::Logout()
{
    CCardLock lock(this);
    // The reset ends the card's verified PIN state, and reconnecting makes the connection usable
    // again.
    SmartCard()->ResetCard();
    SmartCard()->ReConnect();
}

CContainerHandle CGscisCard::DefaultContainer()
{
    try {
        CCardLock lock(this);
        // The temporary applet object serves only to reach DefaultIndex, which searches all
        // applets through the card's cache.
        return new CGscisContainer(CCardHandle(this), CGscisAppletData(*this, 0).DefaultIndex());
    } catch (...) {
        // Any failure, including that of building the container, is reported as having no default
        // container.
        return {};
    }
}

void CGscisCard::SetDefaultContainer(const CContainerHandle&) { throw Exception(ccNotSupported); }

// The label is a localised text and is not read from the card.
std::string CGscisCard::Label() { return scu::CLocaleInterface::GetLocaleStringA(kLabelText); }

void CGscisCard::SetLabel(const std::string&) {}

scu::Blob CGscisCard::GenerateRandom(std::size_t) { throw Exception(ccNotSupported); }

CSecretKeyHandle CGscisCard::ImportSecretKey(const CRsaPublicKeyValue&) { throw Exception(ccNotSupported); }

CSecretKeyHandle CGscisCard::GenerateSecretKey(int) { throw Exception(ccNotSupported); }

std::uint32_t CGscisCard::FreeSpace(int) { throw Exception(ccNotSupported); }

std::uint32_t CGscisCard::TotalSpace(int) { throw Exception(ccNotSupported); }

std::vector<CCertificateHandle> CGscisCard::Certificates(int zone)
{
    return ListApplets<CCertificateHandle, CGscisCertificate>(*this, zone, gzPublic);
}

std::vector<CContainerHandle> CGscisCard::Containers(int zone)
{
    return ListApplets<CContainerHandle, CGscisContainer>(*this, zone, gzContainer);
}

std::vector<CDataObjectHandle> CGscisCard::DataObjects(int) { return {}; }

std::vector<CPrivateKeyHandle> CGscisCard::PrivateKeys(int zone)
{
    return ListApplets<CPrivateKeyHandle, CGscisPrivateKey>(*this, zone, gzPrivate);
}

std::vector<CPublicKeyHandle> CGscisCard::PublicKeys(int zone)
{
    return ListApplets<CPublicKeyHandle, CGscisPublicKey>(*this, zone, gzPublic);
}

std::uint32_t CGscisCard::KeySlotCount(int) { return 1; }

bool CGscisCard::IsOperationSupported(int operation)
{
    switch (operation) {
    case coNone:
    case coRsaPrivateKey:
    case coRsaKeyGeneration:
        // An operation counts as supported when at least one of the size indexes 1 to 4 supports
        // it. That can be true only for coRsaPrivateKey, as the per-size test turns down the other
        // two.
        for (int keySizeIndex = 1; keySizeIndex <= 4; ++keySizeIndex)
            if (IsKeyOperationSupported(keySizeIndex, operation))
                return true;
        return false;
    case coRandom:
    case coSecretKeys:
        return false;
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CGscisCard::IsKeyOperationSupported(int keySizeIndex, int operation)
{
    switch (operation) {
    case coNone:
    case coRsaKeyGeneration:
        return false;
    case coRsaPrivateKey:
        // Only the size that matches the fixed modulus length of the applets is accepted.
        return keySizeIndex == KeySizeIndex(kGscisModulusLength);
    case coRandom:
        // This does not recurse further, because IsOperationSupported answers coRandom directly
        // with false.
        return IsOperationSupported(coRandom);
    default:
        throw Exception(ccInvalidArgument);
    }
}

bool CGscisCard::IsCapiEnabled() { return true; }

bool CGscisCard::IsWriteProtected() { return true; }

bool CGscisCard::IsPkcs11Enabled() { return true; }

bool CGscisCard::HeaderFlag2() { return false; }

bool CGscisCard::ChangesNeedLogin() { return true; }

bool CGscisCard::IsKeyGenerationEnabled() { return false; }

std::uint8_t CGscisCard::FormatVersion() { return 0; }

void CGscisCard::Initialize() {}

} // namespace cci
