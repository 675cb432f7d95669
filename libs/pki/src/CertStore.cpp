/*
 * Adds certificates to a system store of the current user and works out the friendly names shown
 * for them. Both add methods build a certificate context from DER, attach properties to it and
 * only then hand it to the store. For ordinary certificates, a form number read from the registry
 * selects how BuildFriendlyName combines the common name with usage texts and a date; CA
 * certificates go by organization instead. The usage names come from localized strings cached in
 * one process-wide table, guarded by a mutex and rebuilt after ReleaseKeyUsageNames.
 */
#include "pki/CertStore.h"

#include "scu/LocaleInterface.h"
#include "scu/OsException.h"
#include "win/datetime.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/registry.h"
#include "win/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <memory>
#include <mutex>
#include <vector>

namespace pki {
namespace {

// BuildFriendlyName has no case for 2, so the default form is the plain common name.
constexpr DWORD kDefaultFriendlyNameType = 2;
constexpr std::size_t kMaxUsageNameLength = 256;
constexpr std::size_t kMaxKeyUsageTextLength = 2047;

// Key-usage bits as CertGetIntendedKeyUsage gives them: first byte in bits 0-7,
// second in bits 8-15.
constexpr DWORD kDigitalSignature = 0x80;
constexpr DWORD kNonRepudiation = 0x40;
constexpr DWORD kKeyEncipherment = 0x20;

// Lets ContextPtr release the context on each way out, including when setting a property throws.
struct ContextFree {
    void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

ContextPtr CreateContext(const scu::Blob& der)
{
    ContextPtr context(
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (!context)
        scu::ThrowLastError();
    return context;
}

void SetProperty(PCCERT_CONTEXT context, DWORD id, const void* data)
{
    if (!CertSetCertificateContextProperty(context, id, 0, data))
        scu::ThrowLastError();
}

// Taken by value because the blob needs a writable pointer. The size is in bytes and includes the
// terminator, so a two-character name gives (2 + 1) * 2 = 6.
void SetText(PCCERT_CONTEXT context, std::u16string text)
{
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)),
                         reinterpret_cast<BYTE*>(text.data())};
    SetProperty(context, CERT_FRIENDLY_NAME_PROP_ID, &blob);
}

std::u16string Text(unsigned int id)
{
    // A string without a locale entry becomes empty, so callers need not test for null.
    const WCHAR* text = scu::CLocaleInterface::GetLocaleStringW(id);
    return text ? std::u16string(text) : std::u16string();
}

struct KeyUsageName {
    DWORD value;
    std::u16string name;
};

using KeyUsageTable = std::vector<KeyUsageName>;

// The process-wide table, built on first use under its lock; users hold a
// reference, so a release while they read frees nothing they use.
struct KeyUsageNamesHolder {
    std::mutex lock;
    std::shared_ptr<const KeyUsageTable> table;
};

KeyUsageNamesHolder& Holder()
{
    static auto* holder = new KeyUsageNamesHolder; // never destroyed: usable until the process ends
    return *holder;
}

// Returns a shared reference taken under the lock, so the caller can read the table after the lock
// is released.
std::shared_ptr<const KeyUsageTable> KeyUsageNames()
{
    auto& holder = Holder();
    std::lock_guard guard(holder.lock);
    if (!holder.table) {
        constexpr std::pair<DWORD, unsigned int> kIds[] = {
            {0x80, 13005}, {0x40, 13006}, {0x20, 13007}, {0x10, 13008}, {0x08, 13009},
            {0x04, 13010}, {0x02, 13011}, {0x02, 13012}, {0x01, 13013}, {0x8000, 13014}};
        // The table is published only once complete; if loading throws, the holder stays empty and
        // the next call tries again.
        auto loaded = std::make_shared<KeyUsageTable>();
        for (auto [value, id] : kIds)
            loaded->push_back({value, Text(id).substr(0, kMaxUsageNameLength)});
        holder.table = std::move(loaded);
    }
    return holder.table;
}

std::u16string KeyUsageName(DWORD value)
{
    // The local reference keeps the table alive through the loop even if another thread releases
    // it meanwhile.
    const auto names = KeyUsageNames();
    for (const auto& entry : *names)
        if (entry.value == value)
            return entry.name;
    return {};
}

// The key-usage bits, when the certificate has the extension.
std::optional<DWORD> KeyUsage(PCCERT_CONTEXT context)
{
    BYTE bytes[2] = {};
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, bytes, sizeof bytes))
        return std::nullopt;
    // The second byte moves up by eight bits, so its 0x80 becomes 0x8000, the value used for it in
    // the name table.
    return static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8);
}

// Asks for the size first and then for the data. Failure of either call counts as having no
// usages.
std::vector<std::string> EnhancedKeyUsages(PCCERT_CONTEXT context)
{
    DWORD length = 0;
    if (!CertGetEnhancedKeyUsage(context, 0, nullptr, &length))
        return {};
    // The structure holds pointers, so 64-bit words give it suitable alignment. Rounding up leaves
    // enough room: a length of 20 gives 3 words, or 24 bytes.
    std::vector<std::uint64_t> buffer(length / sizeof(std::uint64_t) + 1);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(context, 0, usage, &length))
        return {};
    // The identifiers point into the buffer, so they are copied into strings before it goes away.
    return {usage->rgpszUsageIdentifier, usage->rgpszUsageIdentifier + usage->cUsageIdentifier};
}

// Form 0: the name of the first usage of interest that the OID table names.
std::u16string UsageOfInterest(PCCERT_CONTEXT context)
{
    static const std::array<std::string, 5> kOfInterest = {
        szOID_KP_SMARTCARD_LOGON, szOID_PKIX_KP_EMAIL_PROTECTION, szOID_KP_KEY_RECOVERY_AGENT,
        szOID_ENROLLMENT_AGENT, szOID_PKIX_KP_CODE_SIGNING};
    // The certificate's order decides, not the order of kOfInterest. A usage that the OID table
    // cannot name is passed over and the search goes on.
    for (const auto& oid : EnhancedKeyUsages(context)) {
        if (std::find(kOfInterest.begin(), kOfInterest.end(), oid) == kOfInterest.end())
            continue;
        if (PCCRYPT_OID_INFO info =
                CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.c_str(), CRYPT_ENHKEY_USAGE_OID_GROUP_ID))
            return info->pwszName;
    }
    return {};
}

// Form 1: the names of the set bits (keyCertSign left out).
std::u16string KeyUsageNamesText(DWORD usage)
{
    // This list fixes the order of the names: usage 0xA0 gives the name for 0x80, a comma, then
    // the name for 0x20.
    constexpr DWORD kListed[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x02, 0x01, 0x8000};
    std::u16string text;
    for (DWORD bit : kListed) {
        if (!(usage & bit))
            continue;
        if (!text.empty())
            text += u", ";
        text += KeyUsageName(bit);
    }
    return text;
}

// Reduces the key-usage bits to two questions, so the text functions below only need to tell four
// cases apart.
struct Purpose {
    bool signature;
    bool encryption;
};

Purpose PurposeOf(PCCERT_CONTEXT context)
{
    // A certificate without the extension counts as having no bits set, so both answers are false.
    DWORD usage = KeyUsage(context).value_or(0);
    return {(usage & (kDigitalSignature | kNonRepudiation)) != 0, (usage & kKeyEncipherment) != 0};
}

// Forms 4 and 5.
std::u16string UsageText(PCCERT_CONTEXT context)
{
    Purpose purpose = PurposeOf(context);
    if (purpose.signature && !purpose.encryption)
        return Text(16022);
    if (purpose.encryption && !purpose.signature)
        return Text(16023);
    // Reached when both purposes apply or neither does. Usage 0xA0 therefore ends here, while
    // 0xC0, which has only signature bits, took the first return.
    return Text(16024);
}

// Form 3.
std::u16string ClassText(PCCERT_CONTEXT context)
{
    Purpose purpose = PurposeOf(context);
    // Unlike UsageText, this keeps both and neither apart, so the case with both has to be tested
    // first.
    if (purpose.signature && purpose.encryption)
        return Text(16030);
    if (purpose.signature)
        return Text(16028);
    if (purpose.encryption)
        return Text(16029);
    return Text(16031);
}

// Formats the start of validity as the UTC day, with no conversion to local time. An empty result
// lets the caller leave the date out.
std::optional<std::u16string> NotBeforeDate(PCCERT_CONTEXT context)
{
    SYSTEMTIME date{};
    if (!FileTimeToSystemTime(&context->pCertInfo->NotBefore, &date))
        return std::nullopt;
    std::u16string picture = Text(16026);
    const WCHAR* format = picture.empty() ? nullptr : picture.c_str();
    // GetDateFormatW wants zero flags when it is given a picture, so the short-date flag is used
    // only without one.
    const DWORD flags = picture.empty() ? DATE_SHORTDATE : 0;
    int length = GetDateFormatW(LOCALE_USER_DEFAULT, flags, &date, format, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    if (GetDateFormatW(LOCALE_USER_DEFAULT, flags, &date, format, text.data(), length) <= 0)
        return std::nullopt;
    // The reported length includes the terminator, so 11 leaves 10 characters of text.
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

} // namespace

CCertStore::CCertStore(const std::string& storeName)
    : m_store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                            win::ToWide(storeName).c_str()))
{
    // Throwing here means the destructor does not run, so it never has to close a null store.
    if (!m_store)
        scu::ThrowLastError();
}

// The force flag frees the store's contexts even if some are still referenced, so a context taken
// from this store must not outlive the object.
CCertStore::~CCertStore() { CertCloseStore(m_store, CERT_CLOSE_STORE_FORCE_FLAG); }

// Links the certificate to its private key by container, provider and key spec. The disposition
// decides what happens when the store already has the certificate.
void CCertStore::AddCertificate(const scu::Blob& der, DWORD keySpec, const std::string& containerName,
                                const std::string& providerName, DWORD disposition)
{
    ContextPtr context = CreateContext(der);
    std::u16string container = win::ToWide(containerName);
    std::u16string provider = win::ToWide(providerName);
    constexpr DWORD kProvRsaFull = 1;
    // Holds pointers into the two wide strings, which must stay alive until the property has been
    // set.
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), kProvRsaFull, 0, 0, nullptr, keySpec};
    SetProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, &info);
    // The returned error code is not used, so a certificate whose name cannot be set is still
    // added.
    SetFriendlyName(context.get(), ReadFriendlyNameType());
    // The store takes its own copy along with the properties, so they have to be set before this
    // call; later changes to this context would not reach the stored one.
    if (!CertAddCertificateContextToStore(m_store, context.get(), disposition, nullptr))
        scu::ThrowLastError();
}

// Adds a CA certificate with its enhanced usages set as a property, which leaves the signed
// encoding untouched. Adding one that is already present counts as success.
void CCertStore::AddCaCertificate(const scu::Blob& der, const std::string& friendlyName)
{
    ContextPtr context = CreateContext(der);
    LPSTR purposes[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_PKIX_KP_CLIENT_AUTH),
                        const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING),
                        const_cast<LPSTR>(szOID_PKIX_KP_EMAIL_PROTECTION)};
    // The count must match the number of entries in purposes.
    CERT_ENHKEY_USAGE usage{4, purposes};
    DWORD length = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, nullptr, &length))
        scu::ThrowLastError();
    std::vector<BYTE> encoded(length);
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, encoded.data(), &length))
        scu::ThrowLastError();
    // Uses the length from the second call, which holds the bytes actually written.
    CRYPT_DATA_BLOB blob{length, encoded.data()};
    SetProperty(context.get(), CERT_ENHKEY_USAGE_PROP_ID, &blob);

    std::u16string name = win::ToWide(friendlyName);
    // The name falls back from the caller's text to the organization and then to the common name;
    // if all are empty, no name property is set.
    if (name.empty())
        name = GetCertNameAttribute(context.get(), szOID_ORGANIZATION_NAME);
    if (name.empty())
        name = GetCertNameAttribute(context.get(), szOID_COMMON_NAME);
    if (!name.empty())
        SetText(context.get(), name);

    // With CERT_STORE_ADD_NEW an existing certificate makes the call fail and stays as it was,
    // including its properties. GetLastError is read at once, before another call can replace the
    // code.
    if (!CertAddCertificateContextToStore(m_store, context.get(), CERT_STORE_ADD_NEW, nullptr) &&
        GetLastError() != static_cast<DWORD>(CRYPT_E_EXISTS))
        scu::ThrowLastError();
}

DWORD ReadFriendlyNameType()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\CertProp", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return kDefaultFriendlyNameType;
    DWORD value = kDefaultFriendlyNameType;
    DWORD size = sizeof value;
    // Size tells the call that four bytes are available; a longer value makes it fail, and the
    // default is returned.
    LONG result = RegQueryValueExA(key, "FriendlyNameType", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? value : kDefaultFriendlyNameType;
}

// For a CA the form is ignored and the organization is used, with the common name as fallback. An
// empty result means there is no name to set. The string ids passed to joined select the separator
// text.
std::u16string BuildFriendlyName(PCCERT_CONTEXT context, DWORD form)
{
    const std::u16string cn = GetCertNameAttribute(context, szOID_COMMON_NAME);
    if (IsCaCertificate(context)) {
        std::u16string organization = GetCertNameAttribute(context, szOID_ORGANIZATION_NAME);
        return organization.empty() ? cn : organization;
    }
    auto joined = [&](unsigned int separator, const std::u16string& rest) {
        // Without a common name the separator is dropped too, so the text does not begin with it.
        return cn.empty() ? rest : cn + Text(separator) + rest;
    };
    switch (form) {
    case 0: {
        std::u16string usage = UsageOfInterest(context);
        // Returning empty here leaves the certificate without a friendly name, even if it has a
        // common name.
        return usage.empty() ? usage : joined(16021, usage);
    }
    case 1: {
        std::optional<DWORD> usage = KeyUsage(context);
        // A missing extension gives no name at all, whereas forms 3 to 5 treat it as no bits set.
        if (!usage)
            return {};
        return joined(16021, KeyUsageNamesText(*usage)).substr(0, kMaxKeyUsageTextLength);
    }
    case 3:
        return joined(16027, ClassText(context));
    case 4:
        return joined(16021, UsageText(context));
    case 5: {
        std::u16string text = joined(16021, UsageText(context));
        if (auto date = NotBeforeDate(context))
            text += u" " + *date;
        return text;
    }
    default:
        return cn;
    }
}

// Reports failure through its return value and does not throw for it. Zero means the property was
// set or there was no name to set.
DWORD SetFriendlyName(PCCERT_CONTEXT context, DWORD form)
{
    std::u16string name = BuildFriendlyName(context, form);
    if (name.empty())
        return 0;
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)), reinterpret_cast<BYTE*>(name.data())};
    return CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob) ? 0 : GetLastError();
}

bool IsCaCertificate(PCCERT_CONTEXT context)
{
    const CERT_INFO* info = context->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& extension = info->rgExtension[i];
        // Compares the text of the identifier; comparing the two char pointers directly would only
        // compare addresses.
        if (std::string_view(extension.pszObjId) != szOID_BASIC_CONSTRAINTS2)
            continue;
        // This structure has no pointer members, so it can be decoded straight into a local of
        // fixed size.
        CERT_BASIC_CONSTRAINTS2_INFO constraints{};
        DWORD length = sizeof constraints;
        // An extension that cannot be decoded is passed over, so such a certificate is not treated
        // as a CA.
        if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension.Value.pbData,
                                extension.Value.cbData, 0, nullptr, &constraints, &length) &&
            constraints.fCA)
            return true;
    }
    return false;
}

std::u16string GetCertNameAttribute(PCCERT_CONTEXT context, const char* oid)
{
    DWORD length = CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    // The length counts the terminator, so 1 means that the attribute is missing or empty.
    if (length <= 1)
        return {};
    std::u16string text(length, u'\0');
    length = CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, oid, text.data(), length);
    // Removes the terminator: a length of 3 leaves two characters. A zero length is tested first,
    // as subtracting from it would wrap around.
    text.resize(length ? length - 1 : 0);
    return text;
}

void ReleaseKeyUsageNames()
{
    auto& holder = Holder();
    std::lock_guard guard(holder.lock);
    // Drops only the holder's own reference; the next KeyUsageNames call loads the strings again.
    holder.table.reset();
}

} // namespace pki
