/*
 * Reads the ISO 7816-15 application of a card and answers queries about its objects. Load reads
 * the information file and the ODF, sorts the directory files by kind and storage class, and
 * finally tries to set up secure messaging. The directories themselves are read on first use,
 * through Objects, and stay loaded until the next Load. Searches return an index and a storage
 * class instead of an object, and that pair stays meaningful as long as the directories are not
 * reloaded.
 */
#include "cci/CiaCard.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/CiaPin.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"

#include "iso/CioValues.h"
#include "iso/Errors.h"
#include "iso/KeyObjects.h"

#include "p11/EventLog.h"

#include <algorithm>

namespace cci {
namespace {

constexpr int kDhKeyTag = 1;
constexpr int kMaxDhKeyReference = 127;

// Public classes before private ones, so an ID present in both is found in the public one.
constexpr int kSearchOrder[] = {1, 3, 2, 4};
constexpr int kPublicClasses[] = {1, 3};

constexpr unsigned char kReadMode = 0x01;
constexpr unsigned char kUpdateMode = 0x02;

const iso::Bytes kDefaultOdf = {0x50, 0x31};
const iso::Bytes kDefaultCiaInfo = {0x50, 0x32};

using Creator = std::unique_ptr<iso::CCIO> (*)(int, const iso::Bytes&);
// Indexed by the directory kind, so the order must match the values of ckPrivateKeys,
// ckPublicKeys, ckCertificates and ckAuthentication.
constexpr Creator kCreators[kCiaKindCount] = {
    iso::CreatePrivateKeyObject,
    iso::CreatePublicKeyObject,
    iso::CreateCertificateObject,
    iso::CreateAuthenticationObject,
};

// The directory kind of an ODF entry, -1 for the kinds the format ignores.
int KindOfChoice(int choice)
{
    switch (choice) {
    case iso::kPrivateKeys:
        return ckPrivateKeys;
    case iso::kPublicKeys:
        return ckPublicKeys;
    case iso::kCertificates:
        return ckCertificates;
    case iso::kAuthObjects:
        return ckAuthentication;
    default:
        return -1;
    }
}

// What a security condition byte asks for.
enum class Condition { Free, User, Other };

// With the top bit set, either bit of 0x60 gives Other; otherwise 0x10 decides between User and
// Free. With it clear, a byte other than 0 is User if it has 0x10, else Other. So 0x90 and 0x10
// are User, 0x80 is Free, and 0xC0 and 0x20 are Other.
Condition Classify(unsigned char condition)
{
    if (condition == 0x00)
        return Condition::Free;
    if (condition & 0x80) {
        if (condition & 0x60)
            return Condition::Other;
        return (condition & 0x10) ? Condition::User : Condition::Free;
    }
    return (condition & 0x10) ? Condition::User : Condition::Other;
}

// The CHOICE tag of a directory record: -1 for a universal tag, the tag
// number for a context-specific one.
int ChoiceTagOf(const iso::Bytes& record)
{
    if (record.empty())
        throw iso::Exception(iso::ccBadData);
    const unsigned char first = record[0];
    switch (first >> 6) {
    case 0:
        return kUntagged;
    case 2:
        break;
    default:
        throw iso::Exception(iso::ccBadData);
    }
    if ((first & 0x1F) != 0x1F)
        return first & 0x1F;
    int number = 0;
    // Tag numbers from 31 up follow in base 128, with the top bit marking that more bytes come: BF
    // 81 00 gives (1 << 7) | 0 = 128. At most four such bytes are read, 28 bits, so the int cannot
    // overflow; a longer or cut-off tag is bad data.
    for (std::size_t i = 1; i < record.size() && i < 5; ++i) {
        number = (number << 7) | (record[i] & 0x7F);
        if (!(record[i] & 0x80))
            return number;
    }
    throw iso::Exception(iso::ccBadData);
}

// Paths named by the card win; the standard file identifier serves when the card gives none.
iso::CPath PathOr(const iso::CPath& path, const iso::Bytes& fileId)
{
    if (!path.IsEmpty())
        return path;
    iso::CPath fallback;
    fallback.SetEfidOrPath(fileId);
    return fallback;
}

const std::vector<iso::CCIO*> kNoObjects;

} // namespace

const scu::Blob kCiaAidPrefix = {0xE8, 0x28, 0xBD, 0x08, 0x0F};

// Derives the class from who may read and update the file. Free reading gives 1, or 3 if the
// update condition is Other; reading behind the PIN gives 2 if the update needs the PIN too, or 4
// if it is Other. For example, read 0x00 with update 0x90 is class 1. Remaining combinations, a
// missing condition and a failure give 0, a class that FindById does not search.
int StorageClassOf(const iso::CFileControlInfo& fci)
{
    try {
        iso::CSecurityAttributes attributes = fci.SecurityAttributes();
        auto [hasRead, read] = attributes.Condition(kReadMode);
        auto [hasUpdate, update] = attributes.Condition(kUpdateMode);
        if (!hasRead || !hasUpdate)
            return 0;
        const Condition updateNeeds = Classify(update);
        switch (Classify(read)) {
        case Condition::Free:
            return updateNeeds == Condition::Other ? 3 : 1;
        case Condition::User:
            if (updateNeeds == Condition::User)
                return 2;
            return updateNeeds == Condition::Other ? 4 : 0;
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

// Directory file

CCiaDirectoryFile::CCiaDirectoryFile(iso::CCard* card, const iso::Bytes& aid, const iso::CPath& path, int kind)
    : m_file(card, aid, path), m_kind(kind)
{
}

void CCiaDirectoryFile::Load() { Parse(m_file.Read()); }

void CCiaDirectoryFile::Parse(const iso::Bytes& contents)
{
    // The old objects are destroyed here, so pointers taken from an earlier parse become invalid.
    m_objects.clear();
    for (const iso::Bytes& record : iso::SplitDirectoryRecords(contents)) {
        // A creator may return null for a record it does not take. Such records get no index, so
        // an index counts objects and not records.
        if (auto object = kCreators[m_kind](ChoiceTagOf(record), record))
            m_objects.push_back(std::move(object));
    }
}

// Directory set

void CCiaDirectorySet::Clear()
{
    m_files.clear();
    m_objects.clear();
    for (int storageClass = 1; storageClass <= 4; ++storageClass)
        m_loaded[storageClass] = false;
}

void CCiaDirectorySet::Add(int storageClass, std::unique_ptr<CCiaDirectoryFile> file)
{
    m_files.emplace_back(storageClass, std::move(file));
}

void CCiaDirectorySet::Load(CCard& card, int storageClass)
{
    // Besides saving card reads, this keeps pointers already handed out valid, since loading a
    // file again would destroy its objects.
    if (m_loaded[storageClass])
        return;
    std::vector<iso::CCIO*> objects;
    for (auto& [fileClass, file] : m_files) {
        if (fileClass != storageClass)
            continue;
        CCardLock lock(&card);
        file->Load();
        for (const auto& object : file->Objects())
            objects.push_back(object.get());
    }
    // Published after all files of the class were read. If one fails, the class stays unloaded and
    // the next call starts over.
    m_objects[storageClass] = std::move(objects);
    m_loaded[storageClass] = true;
}

const std::vector<iso::CCIO*>& CCiaDirectorySet::Objects(int storageClass) const
{
    auto found = m_objects.find(storageClass);
    return found == m_objects.end() ? kNoObjects : found->second;
}

// Application

CCiaApplication::CCiaApplication(CCiaCard& card, const iso::CApplicationTemplate& application)
    : m_card(card), m_iso(card.SmartCard()), m_aid(application.Aid()), m_application(application)
{
    for (auto& set : m_directories)
        set.Clear();
}

CCiaApplication::~CCiaApplication() = default;

// Starts from nothing, so it also serves to refresh after a cache clear. Object pointers obtained
// before the call are invalid afterwards.
void CCiaApplication::Load()
{
    m_ciaInfo.reset();
    m_odf.reset();
    for (auto& set : m_directories)
        set.Clear();
    m_userPin.Clear();
    m_unblockPin.Clear();
    m_keySizes.clear();
    m_dhKeyPublished = false;
    m_secureMessagingOn = false;

    // Assigned into the same member, because the files made below keep its address.
    m_iso = iso::CCard(m_card.SmartCard());
    const iso::Bytes& discretionary = m_application.DiscretionaryTemplate();
    iso::CPath ciaInfoPath, odfPath;
    if (!discretionary.empty()) {
        iso::CDDO ddo(discretionary);
        ciaInfoPath = ddo.CiaInfoPath();
        odfPath = ddo.OdfPath();
    }
    m_ciaInfo = std::make_unique<iso::CCIAInfoFile>(&m_iso, m_aid, PathOr(ciaInfoPath, kDefaultCiaInfo));
    m_ciaInfo->Load();
    m_odf = std::make_unique<iso::CODFFile>(&m_iso, m_aid, PathOr(odfPath, kDefaultOdf));
    m_odf->Load();

    for (const iso::ODFEntry& entry : m_odf->Entries()) {
        int kind = KindOfChoice(entry.choice);
        if (kind < 0)
            continue;
        auto file = std::make_unique<CCiaDirectoryFile>(&m_iso, m_aid, entry.path, kind);
        // Authentication objects are filed under class 1 whatever their access conditions; Objects
        // and LoadDirectory map their class the same way.
        int storageClass = kind == ckAuthentication ? 1 : StorageClassOf(file->FileControlInfo());
        m_directories[kind].Add(storageClass, std::move(file));
    }
    // Comes last because the search for the DH key already reads directories through the entries
    // added above.
    SetUpSecureMessaging();
}

// The first public DH key of the public classes; secure messaging with it
// when it can be set up, else the card works without and the event log says so.
void CCiaApplication::SetUpSecureMessaging()
{
    const iso::CCIO* dhKey = nullptr;
    for (int storageClass : kPublicClasses) {
        for (const iso::CCIO* object : Objects(ckPublicKeys, storageClass)) {
            if (object->ChoiceTag() == kDhKeyTag) {
                dhKey = object;
                break;
            }
        }
        if (dhKey)
            break;
    }
    if (!dhKey)
        return;
    // Set before the attempt. If the attempt fails, the published flag stays on with the session
    // flag off, the state in which RequireSecureMessagingForPins refuses.
    m_dhKeyPublished = true;
    try {
        EstablishSession(*dhKey);
        m_secureMessagingOn = true;
    } catch (...) {
        // Setup may have failed halfway, with the session already attached, so messaging is
        // switched off before plain commands go on.
        m_iso.DisableSecureMessaging();
        CEventLog log;
        log.Report(kErrorSeverity, kSecureMessagingEvent, scu::AsBlob("secure messaging not set up"));
    }
}

void CCiaApplication::EstablishSession(const iso::CCIO& object)
{
    // An object of another type makes the cast throw, which the caller treats as a failed setup.
    const auto& dhKey = dynamic_cast<const iso::CPublicDHKeyObject&>(object);
    if (dhKey.KeyReference() > kMaxDhKeyReference)
        throw Exception(ccInvalidArgument);
    iso::CDomainParameters parameters(dhKey.KeyInfo().Parameters());
    // The session is attached and given its parameters before Establish runs the exchange;
    // messaging is enabled after that, once there is a session to protect commands with.
    m_iso.SetSecureMessaging(&m_session);
    m_session.SetDomainParameters(static_cast<unsigned char>(dhKey.KeyReference()), parameters.P(), parameters.G(),
                                  parameters.Q());
    m_session.SetMutualAuthentication(false);
    m_session.Establish(&m_iso);
    m_iso.EnableSecureMessaging();
}

// A card that publishes a DH key but has no session gets no PIN in the clear. A card without such
// a key is let through.
void CCiaApplication::RequireSecureMessagingForPins() const
{
    if (m_dhKeyPublished && !m_secureMessagingOn)
        throw iso::Exception(iso::ccSecureMessagingError);
}

void CCiaApplication::LoadDirectory(int kind, int storageClass)
{
    m_directories[kind].Load(m_card, kind == ckAuthentication ? 1 : storageClass);
}

const std::vector<iso::CCIO*>& CCiaApplication::Objects(int kind, int storageClass)
{
    if (kind == ckAuthentication)
        storageClass = 1;
    // Reads the directory on first use, so this call can reach the card and throw.
    LoadDirectory(kind, storageClass);
    return m_directories[kind].Objects(storageClass);
}

// An index out of range gives null, whereas a failed directory read throws.
iso::CCIO* CCiaApplication::Object(int kind, int storageClass, int index)
{
    const auto& objects = Objects(kind, storageClass);
    if (index < 0 || static_cast<std::size_t>(index) >= objects.size())
        return nullptr;
    return objects[static_cast<std::size_t>(index)];
}

// Returns the index and storage class of the first match, or {-1, 0}. With publicOnly, classes 2
// and 4 are left out, so their directories are not read either.
std::pair<int, int> CCiaApplication::FindById(int kind, const iso::Bytes& id, bool publicOnly)
{
    for (int storageClass : kSearchOrder) {
        bool isPublic = storageClass == 1 || storageClass == 3;
        if ((publicOnly && !isPublic) || (kind == ckAuthentication && storageClass != 1))
            continue;
        const auto& objects = Objects(kind, storageClass);
        for (std::size_t index = 0; index < objects.size(); ++index)
            if (objects[index]->ID() == id)
                return {static_cast<int>(index), storageClass};
    }
    return {-1, 0};
}

int CCiaApplication::AuthenticationIndexById(const iso::Bytes& authId)
{
    // Authentication objects live in class 1, so limiting the search to public classes loses
    // nothing.
    int index = FindById(ckAuthentication, authId, true).first;
    if (index < 0)
        throw Exception(ccBadIndex);
    return index;
}

int CCiaApplication::PinIndex(int type)
{
    const auto& objects = Objects(ckAuthentication, 1);
    for (std::size_t index = 0; index < objects.size(); ++index) {
        const auto* password = dynamic_cast<const iso::CPasswordObject*>(objects[index]);
        if (!password || password->ChoiceTag() != kUntagged)
            continue;
        // Type 2 asks for a password flagged as unblocking or as the security officer's; other
        // types ask for one with neither flag. The first match in directory order wins, and -1
        // means there is none.
        bool unblocking = (password->PwdFlags() & (pfUnblockingPassword | pfSoPassword)) != 0;
        if (unblocking == (type == 2))
            return static_cast<int>(index);
    }
    return -1;
}

bool CCiaApplication::IsKeySizeSupported(int keySizeIndex)
{
    // An empty map means not yet asked, and Load empties it. Index 3, for instance, is looked up
    // as 1024 bits in the card's list; an index outside 1 to 4 has no entry and counts as
    // unsupported.
    if (m_keySizes.empty()) {
        const std::vector<DWORD> sizes = m_card.Properties().RsaSize();
        for (int index = 1; index <= 4; ++index) {
            DWORD bits = static_cast<DWORD>(KeyLength(index) * 8);
            m_keySizes[index] = std::find(sizes.begin(), sizes.end(), bits) != sizes.end();
        }
    }
    auto found = m_keySizes.find(keySizeIndex);
    return found != m_keySizes.end() && found->second;
}

const iso::CCIAInfoFile& CCiaApplication::CiaInfo() const
{
    // Empty until Load has made the file, so callers before that get ccNotSupported instead of a
    // null access.
    if (!m_ciaInfo)
        throw Exception(ccNotSupported);
    return *m_ciaInfo;
}

void CCiaApplication::SelectApplication() { m_iso.SelectDirectory(m_aid, iso::Bytes()); }

CCardCache<CPinHandle>& CCiaApplication::PinCache(int type) { return type == 2 ? m_unblockPin : m_userPin; }

} // namespace cci
