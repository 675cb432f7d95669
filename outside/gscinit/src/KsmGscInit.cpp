/*
 * Writes a personalisation profile to a smart card and manages PINs and policies on it. Init must
 * bind a card first, since card access goes through Card(), which throws ccNotBound otherwise.
 * Open selects an applet and replaces m_channel with a fresh secure channel; the reference it
 * returns lasts only until the next Open, Init or SetMasterKeys. SerializeProfile checks the
 * profile and reads the load files before it changes the card, then removes the old content, loads
 * packages, installs applets and creates containers. An empty m_channelAid means the channel
 * belongs to the manager applet, which is how RemoveGSCISInitFromCard knows it may reuse it.
 */
#include "gscinit/KsmGscInit.h"

#include "gscinit/Errors.h"

#include "SecureChannel.h"

#include "cardsim/NativeFiles.h"
#include "iop/SmartCard.h"
#include "win/errors.h"
#include "win/registry.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace gscinit {
namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Vorlent\\Videvov\\GscInit";
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kLengthHeader = 2;
constexpr std::uint16_t kCapabilityContainer = 0xDB00;
constexpr std::uint16_t kPkiAppletId = 0xDB00;
// Content bytes per command. Some commands add a prefix: the first load block of GSCAuth carries 1
// + 7 + 200 = 208 bytes, still under the 255 that a short APDU can hold.
constexpr std::size_t kPart = 200;
constexpr unsigned char kNoAccess = 0;
const scu::Blob kManagerAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x43, 0x4D};
// The order matters: SerializeProfile adds the index to scLoadAuth to get the progress code.
const char* const kGscPackages[] = {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"};

enum InstanceType : unsigned char { itAccessControl = 1, itService = 2, itOther = 3, itPinService = 5 };
enum ManagerIns : unsigned char {
    insCreate = 0xE0,
    insDelete = 0xE4,
    insInstall = 0xE6,
    insLoad = 0xE8,
    insPutPin = 0xD8,
    insPutKey = 0xDA,
    insStatus = 0xF2,
};

// The factory key: 40 41 .. 4F.
scu::SecureBytes FactoryKey()
{
    scu::SecureBytes key(kKeyLength);
    for (std::size_t i = 0; i < kKeyLength; ++i)
        key.data()[i] = static_cast<unsigned char>(0x40 + i);
    return key;
}

// A key setting of 32 hexadecimal digits; the factory key when absent or malformed.
scu::SecureBytes KeySetting(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FactoryKey();
    char text[40] = {};
    // One byte is held back so that the text ends in zero even if the stored value has no
    // terminator. A value that does not fit makes the query fail, and the factory key is used.
    DWORD size = sizeof text - 1, type = 0;
    LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    scu::SecureBytes value;
    if (error == ERROR_SUCCESS && type == REG_SZ) {
        std::string digits(text, strnlen(text, sizeof text));
        scu::Blob bytes = digits.size() == 2 * kKeyLength ? scu::BlobFromHexString(digits) : scu::Blob();
        if (bytes.size() == kKeyLength)
            value = scu::SecureBytes(bytes.data(), bytes.size());
        // These copies hold the key in plain form, so they are overwritten before they are
        // released.
        std::fill(digits.begin(), digits.end(), '\0');
        std::fill(bytes.begin(), bytes.end(), 0);
    }
    std::fill(std::begin(text), std::end(text), '\0');
    return value.size() == kKeyLength ? value : FactoryKey();
}

void CheckKey(const scu::SecureBytes& key)
{
    if (key.size() != kKeyLength)
        throw Exception(ccBadKeyLength);
}

// The length takes one byte, so a part may have at most 255 bytes. "GSCSrv" becomes 06 followed by
// its six characters.
scu::Blob Lengthed(const scu::Blob& part) { return scu::Blob(1, static_cast<unsigned char>(part.size())) + part; }

scu::Blob Lengthed(const std::string& text) { return Lengthed(scu::AsBlob(text)); }

scu::Blob Word(std::uint16_t value)
{
    return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

// Splits a run of length-prefixed parts, passing over skip bytes before each length. With skip 0,
// 02 41 42 01 43 gives 41 42 and then 43. A length that runs past the end is reported as card
// status 0x6F00.
std::vector<scu::Blob> LengthedParts(const scu::Blob& data, std::size_t skip)
{
    std::vector<scu::Blob> parts;
    for (std::size_t at = skip; at < data.size();) {
        std::size_t length = data[at];
        if (at + 1 + length > data.size())
            throw iop::CSmartCard::Exception(0x6F00);
        parts.push_back(data.substr(at + 1, length));
        at += 1 + length + skip;
    }
    return parts;
}

// A buffer of the capacity: the length header (covering all) and the content.
scu::Blob Filled(const scu::Blob& content, std::size_t capacity)
{
    scu::Blob buffer(capacity, 0);
    // The capacity must cover the header and the content. The length leaves out the header and is
    // stored low byte first, unlike Word: capacity 300 gives 298, or 0x012A, stored as 2A 01.
    const std::size_t length = capacity - kLengthHeader;
    buffer[0] = static_cast<unsigned char>(length);
    buffer[1] = static_cast<unsigned char>(length >> 8);
    std::copy(content.begin(), content.end(), buffer.begin() + kLengthHeader);
    return buffer;
}

// The service applet's instance type: 5 when a container is read only after the PIN.
unsigned char ServiceType(const CGSCSrvApplet& applet)
{
    // Entry 0 is the read rule, and one container with rule 5 or 6 decides the type for the whole
    // applet.
    for (const auto& object : applet.objects)
        if (object->accessRules[0] == 5 || object->accessRules[0] == 6)
            return itPinService;
    return itService;
}

struct RsaParts {
    scu::SecureBytes p, q, qinv, dp, dq;
};

RsaParts HostRsaKey()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    if (!key)
        throw Exception(ccBadProfile);
    auto part = [&](const char* name) {
        // Starting from null makes OpenSSL allocate the number, so this code owns it and must free
        // it; the clearing variant is used because it is part of a private key.
        BIGNUM* number = nullptr;
        EVP_PKEY_get_bn_param(key.get(), name, &number);
        scu::SecureBytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
        BN_clear_free(number);
        return bytes;
    };
    // Has to follow the member order of RsaParts: the coefficient is qinv and comes third, before
    // the two exponents.
    return {part(OSSL_PKEY_PARAM_RSA_FACTOR1), part(OSSL_PKEY_PARAM_RSA_FACTOR2),
            part(OSSL_PKEY_PARAM_RSA_COEFFICIENT1), part(OSSL_PKEY_PARAM_RSA_EXPONENT1),
            part(OSSL_PKEY_PARAM_RSA_EXPONENT2)};
}

} // namespace

// The three master keys are read from the settings once, here; later changes come only through
// SetMasterKeys.
CKsmGscInit::CKsmGscInit(int persoMode, int supportedDataModel)
    : m_persoMode(persoMode),
      m_supportedDataModel(supportedDataModel),
      m_mac(KeySetting("MacKey")),
      m_auth(KeySetting("AuthKey")),
      m_kek(KeySetting("KekKey"))
{
}

CKsmGscInit::~CKsmGscInit() = default;

void CKsmGscInit::Init(iop::CSmartCard& card)
{
    // The channel belongs to the card bound before, so it goes first. The new card is only pointed
    // to and must outlive its use here.
    m_channel.reset();
    m_card = &card;
}

iop::CSmartCard& CKsmGscInit::Card() const
{
    if (!m_card)
        throw Exception(ccNotBound);
    return *m_card;
}

// The file is read into a separate profile, so a failed load leaves the current one in place. The
// returned pointer stays owned here and dies at the next successful load.
CGSCCardProfile* CKsmGscInit::setProfileFile(const std::string& path)
{
    auto profile = std::make_unique<CGSCCardProfile>();
    if (!profile->initFromDom(path))
        return nullptr;
    m_profile = std::move(profile);
    return m_profile.get();
}

void CKsmGscInit::SetXAuthKey(const scu::SecureBytes& key)
{
    CheckKey(key);
    m_xAuthKey = key;
}

void CKsmGscInit::SetIntAuthKey(const scu::SecureBytes& key)
{
    CheckKey(key);
    m_intAuthKey = key;
}

// The master keys stay, so channels can still be opened, but SerializeProfile throws ccBadProfile
// until a PIN is set again.
void CKsmGscInit::ClearSecrets()
{
    m_pin.clear();
    m_puk.clear();
    m_xAuthKey.clear();
    m_intAuthKey.clear();
}

void CKsmGscInit::SetMasterKeys(const scu::SecureBytes& mac, const scu::SecureBytes& auth, const scu::SecureBytes& kek)
{
    // All three are checked before any is stored, so one bad key leaves the old set complete.
    CheckKey(mac);
    CheckKey(auth);
    CheckKey(kek);
    m_mac = mac;
    m_auth = auth;
    m_kek = kek;
    // An open channel was built with the old keys.
    m_channel.reset();
}

CSecureChannel& CKsmGscInit::Open(const scu::BlobEx& aid)
{
    iop::CSmartCard& card = Card();
    // Dropped before the select, so a refused select leaves no channel that seems to belong to the
    // new applet.
    m_channel.reset();
    Transmit(card, 0x00, 0xA4, 0x04, 0x00, aid.empty() ? kManagerAid : aid, false);
    m_channel = std::make_unique<CSecureChannel>(card, m_auth, m_mac, m_kek);
    // Stored as passed, so it stays empty for the manager applet.
    m_channelAid = aid;
    return *m_channel;
}

void CKsmGscInit::EstablishSecureChannel(const scu::SecureBytes& mac, const scu::SecureBytes& auth,
                                         const scu::SecureBytes& kek)
{
    SetMasterKeys(mac, auth, kek);
    Open({});
}

bool CKsmGscInit::RemoveGSCISInitFromCard()
{
    // A channel the card closed (after a refused MAC) is opened again once.
    const bool reused = m_channel && m_channelAid.empty();
    // With a reusable channel there are two tries, 0 on the old channel and 1 on a new one;
    // without it the loop starts at 1 and tries once.
    for (int attempt = reused ? 0 : 1; attempt < 2; ++attempt) {
        CSecureChannel& channel = attempt == 0 ? *m_channel : Open({});
        try {
            channel.Send(insDelete, 0x80, 0x00, {});
            return true;
        } catch (const iop::CSmartCard::Exception& refusal) {
            m_channel.reset();
            // The card answers that the data was not found (0x6A88) or that conditions are not
            // satisfied (0x6985). Both become false instead of an exception.
            if (refusal.Status() == 0x6A88 || refusal.Status() == 0x6985)
                return false;
            // Only 0x6982 on the reused channel leads to a second round; any other status, or a
            // failure on a fresh channel, goes to the caller.
            if (attempt == 1 || refusal.Status() != 0x6982)
                throw;
        }
    }
    return false;
}

// A callback that returns 0 cancels by exception. Each stage calls this before its own commands,
// so a cancel leaves the card with whatever earlier stages wrote.
void CKsmGscInit::Step(int total, int step, int code)
{
    if (m_progress && m_progress(total, step, code) == 0)
        throw Exception(ccCancelled);
}

void CKsmGscInit::SerializeProfile(CGSCCardProfile& profile)
{
    // Called only for its exception when no card is bound.
    Card();
    CGSCACApplet* aca = profile.getDefaultACA();
    CGSCPinPolicy* user = profile.getUserPIN();
    CGSCPinPolicy* puk = profile.getPUK();
    // The PUK is optional, but the user PIN needs both a policy and a value.
    if (!aca || !user || m_pin.empty())
        throw Exception(ccBadProfile);
    const bool protection = profile.isSecureMsgSessionEnabled();
    if (protection && m_rsaSource == RsaSource::File)
        throw Exception(ccRsaFromFile);

    CSecureChannel& channel = Open({});
    // Any answer to this status query means that the card already holds a personalisation, which
    // must be removed before the new one.
    const bool personalised = !channel.Send(insStatus, 0x40, 0x00, {}, true).empty();
    const std::vector<scu::Blob> loaded = LengthedParts(channel.Send(insStatus, 0x80, 0x00, {}, true), 0);

    // The packages to load, each with its load file read before the card changes.
    struct Package {
        int code;
        std::string name;
        scu::Blob content;
    };
    std::vector<Package> packages;
    // Queues a package once, and only if the card does not list it yet. Reading the file here
    // means that a missing one throws while the card is still unchanged.
    auto need = [&](int code, const std::string& name) {
        for (const scu::Blob& present : loaded)
            if (scu::AsString(present) == name)
                return;
        for (const Package& queued : packages)
            if (queued.name == name)
                return;
        const std::filesystem::path file = std::filesystem::path(m_appletFolder) / (name + ".cap");
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            throw Exception(ccMissingLoadFile);
        if (content.empty())
            throw Exception(ccMissingLoadFile);
        packages.push_back({code, name, scu::AsBlob(content)});
    };
    for (const auto& other : profile.nonGscApplets)
        need(scLoadNonGsc, other->packageName);
    for (int i = 0; i < 4; ++i)
        need(scLoadAuth + i, kGscPackages[i]);

    struct Container {
        int code;
        const CGSCObject* object;
        std::uint16_t applet;
    };
    std::vector<Container> containers;
    for (const auto& srv : aca->srvApplets)
        for (const auto& object : srv->objects)
            containers.push_back({object->isPki() ? scPkiObject : scGenericObject, object.get(), srv->getAppletId()});

    // Must equal the number of Step calls below; the 2 stands for the access-control applet and
    // the capability container. A blank card with 4 packages to load, 3 containers, 1 service
    // applet and no API settings gives 4 + 2 + 3 + 1 = 10.
    const int total = (personalised ? 1 : 0) + static_cast<int>(packages.size()) + 2 +
                      (profile.apiSettingsPresent ? 1 : 0) + static_cast<int>(containers.size()) +
                      static_cast<int>(aca->srvApplets.size() + profile.nonGscApplets.size());
    int step = 0;

    if (personalised) {
        Step(total, ++step, scRemove);
        channel.Send(insDelete, 0x80, 0x00, {});
    }
    for (const Package& package : packages) {
        Step(total, ++step, package.code);
        // Only the first block carries the package name. P1 is 0x80 on the last block and P2
        // counts blocks from 0: 450 bytes go out as 200, 200 and 50 in blocks 0, 1 and 2.
        scu::Blob first = Lengthed(package.name);
        std::size_t at = std::min(package.content.size(), kPart);
        first += package.content.substr(0, at);
        unsigned char block = 0;
        channel.Send(insLoad, at == package.content.size() ? 0x80 : 0x00, block++, first);
        while (at < package.content.size()) {
            const std::size_t n = std::min(package.content.size() - at, kPart);
            channel.Send(insLoad, at + n == package.content.size() ? 0x80 : 0x00, block++, package.content.substr(at, n));
            at += n;
        }
    }

    // The access-control applet, its PINs and keys.
    Step(total, ++step, scAccessControl);
    channel.Send(insInstall, 0, 0, scu::Blob(1, itAccessControl) + Lengthed("GSCACA") + Lengthed(aca->instanceAid));
    // Sends a first-use mark, the attempt limit, the enciphered value with its length, and the
    // encoded policy. The value is filled with 0xFF up to the allocated size, so its real length
    // does not show in the command.
    auto putPin = [&](std::uint8_t reference, const CGSCPinPolicy& policy, const scu::SecureBytes& value) {
        scu::SecureBytes padded = value;
        padded.resize(policy.allocatedPinSize, 0xFF);
        const auto form = policy.Encode();
        scu::Blob data = {static_cast<unsigned char>(policy.firstUse ? 0x01 : 0x02), policy.maxAttempts};
        data += Lengthed(channel.Enciphered(padded.data(), padded.size()));
        data.append(form.begin(), form.end());
        channel.Send(insPutPin, 0x00, reference, data);
    };
    putPin(0x00, *user, m_pin);
    if (puk && !m_puk.empty())
        putPin(0x10, *puk, m_puk);
    // P1 picks the key: 1 for m_xAuthKey, 2 for m_intAuthKey and 3 for the RSA key. A key that was
    // not set is not sent.
    if (!m_xAuthKey.empty())
        channel.Send(insPutKey, 1, 0, channel.Enciphered(m_xAuthKey.data(), m_xAuthKey.size()));
    if (!m_intAuthKey.empty())
        channel.Send(insPutKey, 2, 0, channel.Enciphered(m_intAuthKey.data(), m_intAuthKey.size()));
    if (protection) {
        // With RsaSource::Card a single command is enough and no private part passes through the
        // host. Otherwise the host makes the pair and sends five enciphered parts, with P2 from 1
        // to 5 in the order p, q, qinv, dp, dq.
        if (m_rsaSource == RsaSource::Card) {
            channel.Send(insPutKey, 3, 0x41, {0x01, 0x00, 0x01}, true);
        } else {
            RsaParts key = HostRsaKey();
            const scu::SecureBytes* parts[] = {&key.p, &key.q, &key.qinv, &key.dp, &key.dq};
            for (unsigned char i = 0; i < 5; ++i)
                channel.Send(insPutKey, 3, static_cast<unsigned char>(i + 1),
                             channel.Enciphered(parts[i]->data(), parts[i]->size()));
        }
    }

    // Containers, the capability container's own entry first.
    auto create = [&](std::uint16_t id, std::uint16_t applet, unsigned char type, std::size_t tCapacity,
                      std::size_t vCapacity, const CAccessRules& rules, unsigned char keyLength, bool inUse) {
        // With a 5-byte rid the command is 22 bytes: 8 for the AID and its length, 2 for the id, 1
        // for the type, 4 for the two capacities, 5 for the rules, and 1 each for key length and
        // the in-use flag.
        scu::Blob data = Lengthed(profile.rid + Word(applet)) + Word(id);
        data.push_back(type);
        data += Word(static_cast<std::uint16_t>(tCapacity)) + Word(static_cast<std::uint16_t>(vCapacity));
        data.append(rules.begin(), rules.end());
        data.push_back(keyLength);
        data.push_back(inUse ? 1 : 0);
        channel.Send(insCreate, 0, 0, data);
    };
    // Matched by index with the files built below: the header file first, then the four zone
    // files.
    const std::uint16_t makerIds[] = {0xA000, 0xA001, 0xA002, 0xA003, 0xA004};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> listed = {{kCapabilityContainer, kPkiAppletId}};
    if (profile.apiSettingsPresent)
        for (std::uint16_t id : makerIds)
            listed.push_back({id, kPkiAppletId});
    for (const Container& c : containers)
        listed.push_back({c.object->oid, c.applet});

    Step(total, ++step, scCapabilities);
    // Two leading bytes, then four for each entry: three containers without API settings make 4
    // entries and 2 + 16 = 18 bytes, so the container is created with a capacity of 20.
    scu::Blob capabilities = {profile.dataModelId, static_cast<unsigned char>(listed.size())};
    for (const auto& [id, applet] : listed)
        capabilities += Word(id) + Word(applet);
    create(kCapabilityContainer, kPkiAppletId, otGeneric, kLengthHeader, capabilities.size() + kLengthHeader,
           {kNoAccess, 1, 1, 1, 1}, 0, true);
    // Buffers are written through the access-control applet's container commands.
    auto write = [&](std::uint16_t id, const scu::Blob& buffer) {
        // Selects the applet, then the container in it, because the write command names no
        // container, only an offset in P1 and P2. A buffer of 450 bytes is written at offsets 0,
        // 200 and 400, the last as 01 90.
        Transmit(Card(), 0x00, 0xA4, 0x04, 0x00, aca->instanceAid, false);
        Transmit(Card(), 0x00, 0xA4, 0x02, 0x00, Word(id), false);
        for (std::size_t at = 0; at < buffer.size(); at += kPart) {
            scu::Blob data(1, 0x02);
            data += buffer.substr(at, kPart);
            Transmit(Card(), 0x80, 0x58, static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at), data, false);
        }
        // The manager applet must be selected again, since the channel's next command is meant for
        // it.
        Transmit(Card(), 0x00, 0xA4, 0x04, 0x00, kManagerAid, false);
    };
    scu::Blob ccBuffer(kLengthHeader, 0);
    // Low byte first and without the header itself, the same form that Filled produces.
    ccBuffer[0] = static_cast<unsigned char>(capabilities.size());
    ccBuffer[1] = static_cast<unsigned char>(capabilities.size() >> 8);
    // Selecting another applet leaves the channel open: the card keeps one channel.
    write(kCapabilityContainer, ccBuffer + capabilities);

    if (profile.apiSettingsPresent) {
        Step(total, ++step, scMakerObjects);
        unsigned privateSlots[4] = {profile.getNumKeys(512), profile.getNumKeys(768), profile.getNumKeys(1024),
                                    profile.getNumKeys(2048)};
        unsigned publicSlots[4] = {0, 0, 0, 0};
        const std::uint8_t flags = static_cast<std::uint8_t>(
            (profile.keysOnCard ? cardsim::nhKeyGeneration : 0) | (profile.pkcs11Enabled ? cardsim::nhPkcs11 : 0) |
            (profile.protectedMode ? cardsim::nhChangesNeedLogin : 0) |
            (profile.cryptoApiEnabled ? cardsim::nhCryptoApi : 0));
        const cardsim::Bytes header = cardsim::NativeHeaderFile(privateSlots, publicSlots, profile.cardLabel, flags);
        std::vector<scu::Blob> files = {scu::Blob(header.begin(), header.end())};
        for (std::uint16_t space : {profile.publicSpace, profile.privateSpace, profile.publicROSpace, profile.privateROSpace}) {
            // The configured space comes on top of the minimal size, so a space of 0 still gives a
            // valid file to write.
            const cardsim::Bytes zone = cardsim::EmptyZoneFile(cardsim::kMinimalZoneFile + space);
            files.emplace_back(zone.begin(), zone.end());
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Exactly the file and its header, so the length that Filled stores equals the file
            // size.
            const std::size_t capacity = files[i].size() + kLengthHeader;
            create(makerIds[i], kPkiAppletId, otGeneric, kLengthHeader, capacity, {0, 6, 0, 0, 0}, 0, false);
            write(makerIds[i], Filled(files[i], capacity));
        }
    }
    for (const Container& c : containers) {
        Step(total, ++step, c.code);
        const CGSCObject& o = *c.object;
        // The header is added to both capacities because the object's own sizes do not include it.
        // Key length goes out in units of 64 bits, so 1024 becomes 16, and it is 0 for other
        // containers. Only generic containers from a data model are marked in use.
        create(o.oid, c.applet, static_cast<unsigned char>(o.type), o.getTBufferSize() + kLengthHeader,
               o.getVBufferSize() + kLengthHeader, o.accessRules,
               static_cast<unsigned char>(o.isPki() ? o.keySize / 64 : 0), o.isGc() && o.fromDataModel);
    }
    for (const auto& srv : aca->srvApplets) {
        Step(total, ++step, scServiceApplet);
        // Installed after the containers, which already refer to this applet by its AID.
        channel.Send(insInstall, 0, 0, scu::Blob(1, ServiceType(*srv)) + Lengthed("GSCSrv") + Lengthed(srv->instanceAid));
    }
    for (const auto& other : profile.nonGscApplets) {
        Step(total, ++step, scNonGscApplet);
        channel.Send(insInstall, 0, 0, scu::Blob(1, itOther) + Lengthed(other->packageName) + Lengthed(other->instanceAid));
    }
    (void)m_persoMode;
    (void)m_supportedDataModel;
}

void CKsmGscInit::GetPolicy(const scu::BlobEx& aid, CGSCPinPolicy& policy, std::uint8_t reference)
{
    iop::CSmartCard& card = Card();
    Transmit(card, 0x00, 0xA4, 0x04, 0x00, aid, false);
    policy = CGSCPinPolicy::Decode(Transmit(card, 0x80, 0x32, 0x00, reference, {}, true));
    // Set from the reference after decoding, because the assignment above replaces the whole
    // policy: 0x10 is the PUK, anything else the user PIN.
    policy.kind = reference == 0x10 ? 1 : 0;
}

void CKsmGscInit::SetPolicyOnCard(const scu::BlobEx& aid, const CGSCPinPolicy& policy, std::uint8_t reference)
{
    // The channel is now tied to this applet, so a later RemoveGSCISInitFromCard opens a new one
    // to the manager unless the AID was empty.
    CSecureChannel& channel = Open(aid);
    const auto form = policy.Encode();
    channel.Send(0x30, reference, reference, scu::Blob(form.begin(), form.end()));
}

void CKsmGscInit::SetPin(const scu::BlobEx& aid, const scu::SecureBytes& pin, std::uint8_t reference, bool initial)
{
    CGSCPinPolicy policy;
    // Read first because the card's allocated size decides the padding: a 4-byte PIN with 8 bytes
    // allocated gets four bytes of 0xFF, while a longer PIN is sent at its own length. It also
    // selects the applet outside the channel, so it belongs before Open.
    GetPolicy(aid, policy, reference);
    scu::SecureBytes padded = pin;
    if (padded.size() < policy.allocatedPinSize)
        padded.resize(policy.allocatedPinSize, 0xFF);
    CSecureChannel& channel = Open(aid);
    scu::Blob data(1, initial ? 0x01 : 0x02);
    // No length byte precedes the enciphered value here, unlike in SerializeProfile, where the
    // policy follows it.
    data += channel.Enciphered(padded.data(), padded.size());
    channel.Send(0x2A, 0x00, reference, data);
}

} // namespace gscinit
