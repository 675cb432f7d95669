/*
 * Reads one inserted smart card and copies its certificates into the system stores, then takes
 * them out again on removal. The constructor finds the card's cryptographic provider and lists its
 * key containers; ExportCertificates walks the containers and files each certificate under "My",
 * "CA" or "Root". DeleteCertificates later scans "My" and removes entries that match both the
 * containers and the digests recorded during export. The two calls must therefore be made on the
 * same object.
 */
#include "certprop/SmartCard.h"

#include "certprop/Log.h"
#include "certprop/Observers.h"
#include "certprop/Options.h"
#include "certstore/certstore.h"
#include "pki/CertStore.h"
#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace {

using certprop::CLogScope;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Returns null unless the bytes are exactly one certificate. d2i_X509 moves data past what it has
// read, so bytes left over show up as a pointer short of the end.
X509Ptr Parse(const scu::Blob& der)
{
    const unsigned char* data = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
    if (certificate && data != der.data() + der.size())
        certificate.reset();
    return certificate;
}

// The first commonName's bytes; none when the name has none.
std::optional<std::string> CommonName(const X509_NAME* name)
{
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return std::nullopt;
    // The entry still belongs to the name, so its bytes are copied; the length is explicit because
    // they may contain nulls.
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// Compares only the first common name of each side. Two names that both lack one compare as equal
// too, so a match is a hint and no proof of a self-signed certificate.
bool SelfNamed(X509* certificate)
{
    return CommonName(X509_get_subject_name(certificate)) == CommonName(X509_get_issuer_name(certificate));
}

// Hashes the whole encoded certificate, the same digest the store reports as
// CERT_SHA1_HASH_PROP_ID, which DeleteCertificates compares with it.
scu::Blob Sha1(const scu::Blob& der)
{
    scu::Blob hash(SHA_DIGEST_LENGTH, 0);
    SHA1(der.data(), der.size(), hash.data());
    return hash;
}

// Owns one provider handle and releases it on destruction. Use an object for a single successful
// Acquire, because another would overwrite the handle without releasing it. Keys obtained from the
// handle must be destroyed first.
class CProvider {
public:
    CProvider() = default;
    ~CProvider()
    {
        if (m_handle)
            CryptReleaseContext(m_handle, 0);
    }
    CProvider(const CProvider&) = delete;
    CProvider& operator=(const CProvider&) = delete;

    bool Acquire(const std::u16string& container, const std::u16string& provider, DWORD flags)
    {
        return CryptAcquireContextW(&m_handle, container.c_str(), provider.c_str(), PROV_RSA_FULL, flags) != FALSE;
    }
    HCRYPTPROV Get() const { return m_handle; }

private:
    HCRYPTPROV m_handle = 0;
};

} // namespace

CSmartCard::CSmartCard(LPCWSTR readerName, std::shared_ptr<CCertPropOptions> options) : m_options(std::move(options))
{
    CLogScope scope(u"CSmartCard::CSmartCard");
    // The order matters: this call settles m_provider, which the container enumeration then uses
    // to open the card.
    RetrieveCardInformation(readerName);
    RetrieveContainerNames(readerName);
}

// Frees only what is in memory. Exported certificates stay in the store unless DeleteCertificates
// was called before.
CSmartCard::~CSmartCard()
{
    CLogScope scope(u"CSmartCard::~CSmartCard");
    m_containers.clear();
    m_cardTypes.clear();
    m_provider.reset();
    m_prefix.clear();
}

// Falls back to the fixed name while m_provider is unset, as it is when no service context could
// be opened or the card list query failed.
std::u16string CSmartCard::Provider() const { return m_provider.value_or(kMakerProvider); }

// Gets the ATR from the reader, asks the service which card types match it, and asks for the
// provider of the first type. If a type has no provider or none matches, the configured DefaultCSP
// is used, and kMakerProvider when that isn't set either.
void CSmartCard::RetrieveCardInformation(LPCWSTR readerName)
{
    CLogScope scope(u"CSmartCard::RetrieveCardInformation");
    SCARDCONTEXT context = 0;
    if (m_api.SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return;
    SCARD_READERSTATEW state{};
    state.szReader = readerName;
    // SCARD_STATE_UNAWARE makes the service report the present state at once, and the zero timeout
    // rules out waiting for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    state.dwEventState = SCARD_STATE_UNKNOWN;
    if (m_api.SCardGetStatusChangeW(context, 0, &state, 1) != SCARD_S_SUCCESS) {
        m_provider = kMakerProvider;
        LogTrace(u"Unrecognized ATR.  Using %s as the cryptographic provider.", m_provider->c_str());
    } else {
        // Limits the copy to the size of m_atr, whatever length the service reports.
        m_atrLength = std::min<DWORD>(state.cbAtr, sizeof m_atr);
        std::copy(state.rgbAtr, state.rgbAtr + m_atrLength, m_atr);
        DWORD length = 0;
        LONG result = m_api.SCardListCardsW(context, m_atr, nullptr, 0, nullptr, &length);
        std::vector<char16_t> names;
        if (result == SCARD_S_SUCCESS) {
            // The first call only asked for the length; this one fetches the names. The zeroed
            // extra characters keep the buffer terminated.
            names.assign(length + 2, u'\0');
            result = m_api.SCardListCardsW(context, m_atr, nullptr, 0, names.data(), &length);
        }
        if (result == SCARD_S_SUCCESS) {
            m_cardTypes.assign(names.data(), length);
            // The names come one after another, each ended by a null. Passing names.data() further
            // on thus means the first name, and a null right at the start means that no card type
            // matched.
            LONG found = names[0] ? SCARD_S_SUCCESS : static_cast<LONG>(SCARD_E_UNKNOWN_CARD);
            DWORD size = 0;
            std::vector<char16_t> provider;
            if (found == SCARD_S_SUCCESS)
                found = m_api.SCardGetCardTypeProviderNameW(context, names.data(), SCARD_PROVIDER_CSP, nullptr, &size);
            if (found == SCARD_S_SUCCESS) {
                provider.assign(size + 1, u'\0');
                found = m_api.SCardGetCardTypeProviderNameW(context, names.data(), SCARD_PROVIDER_CSP,
                                                            provider.data(), &size);
            }
            if (found != SCARD_S_SUCCESS) {
                LogTrace(u"CSCardAPI::SCardGetCardTypeProviderName failed with error 0x%0.8x",
                         static_cast<DWORD>(found));
                const CCertPropOptions* options = m_options.get();
                m_provider = options && options->DefaultCSP ? *options->DefaultCSP : std::u16string(kMakerProvider);
            } else {
                m_provider = std::u16string(provider.data());
            }
            LogTrace(u"The cryptographic provider for the smart card is %s", m_provider->c_str());
        }
    }
    // Reached on every path once the context is established, so a new early return above would
    // leak it.
    m_api.SCardReleaseContext(context);
}

void CSmartCard::RetrieveContainerNames(LPCWSTR readerName)
{
    CLogScope scope(u"CSmartCard::RetrieveContainerNames");
    // For a reader called "Reader 1" the prefix is \\.\Reader 1, which addresses the card in that
    // reader instead of a container by name. ExportCertificates appends a backslash and the
    // container name.
    m_prefix = u"\\\\.\\" + std::u16string(readerName);
    CProvider provider;
    // On failure m_containers stays empty, so exporting and deleting later find nothing to do for
    // this card.
    if (!provider.Acquire(m_prefix, Provider(), Flags())) {
        LogTrace(u"CryptAcquireContext failed with error 0x%0.8x", GetLastError());
        return;
    }
    DWORD error = 0;
    // CRYPT_FIRST restarts the enumeration, so only the first pass uses it; with it in later
    // passes the first container would come back again and again. The loop ends when the size
    // query fails, and that error is logged below as the reason.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        DWORD length = 0;
        if (!CryptGetProvParam(provider.Get(), PP_ENUMCONTAINERS, nullptr, &length, flags)) {
            error = GetLastError();
            break;
        }
        // One byte more than asked for, all zero, so the name is terminated when it is turned into
        // a string.
        std::vector<BYTE> name(length + 1, 0);
        if (!CryptGetProvParam(provider.Get(), PP_ENUMCONTAINERS, name.data(), &length, flags)) {
            LogTrace(u"CryptGetProvParam failed with error 0x%0.8x", GetLastError());
            continue;
        }
        std::string text(reinterpret_cast<const char*>(name.data()));
        LogTrace(u"Found container %S", text.c_str());
        m_containers.insert(text);
    }
    LogTrace(u"CryptGetProvParam enumeration exited with error 0x%0.8x", error);
}

// Tries both key types in every container and carries on after errors. The result is the last
// error met, not a verdict on the whole: a container with only an exchange key exports its
// certificate, yet the failed lookup of the signature key still sets the result.
DWORD CSmartCard::ExportCertificates()
{
    CLogScope scope(u"CSmartCard::ExportCertificates");
    const std::u16string provider = Provider();
    DWORD last = 0;
    for (const std::string& container : m_containers) {
        const std::u16string full = m_prefix + u"\\" + win::ToWide(container);
        LogTrace(u"Exporting certificates for smart card in reader %s", full.c_str());
        LogTrace(u"Acquiring context using provider %s", provider.c_str());
        CProvider context;
        if (!context.Acquire(full, provider, Flags())) {
            // The error is saved before LogTrace runs, because its own system calls might replace
            // it.
            last = GetLastError();
            LogTrace(u"CryptAcquireContext failed with error 0x%0.8x", last);
            continue;
        }
        for (DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
            HCRYPTKEY key = 0;
            if (CryptGetUserKey(context.Get(), keySpec, &key)) {
                if (DWORD result = ExportCertificate(container, key, keySpec))
                    last = result;
                // Must happen before context leaves scope at the end of this pass and releases the
                // provider the key belongs to.
                CryptDestroyKey(key);
            } else {
                last = GetLastError();
                LogTrace(keySpec == AT_KEYEXCHANGE
                             ? u"CryptGetUserKey, dwKeySpec = AT_KEYEXCHANGE, failed with error 0x%0.8x"
                             : u"CryptGetUserKey, dwKeySpec = AT_SIGNATURE, failed with error 0x%0.8x",
                         last);
            }
        }
    }
    return last;
}

// Reads the certificate stored with the key in two steps, size and then content, and passes it on
// with the length the second call reported. A key without a readable certificate yields the error
// code and nothing is stored.
DWORD CSmartCard::ExportCertificate(const std::string& containerName, HCRYPTKEY key, DWORD keySpec)
{
    CLogScope scope(u"CSmartCard::ExportCertificate CryptKey");
    DWORD result = 0;
    DWORD length = 0;
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0)) {
        result = GetLastError();
        LogTrace(u"CryptGetKeyParam (discovery mode) failed with error 0x%0.8x", result);
    } else {
        std::vector<BYTE> certificate(length);
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, certificate.data(), &length, 0)) {
            result = GetLastError();
            LogTrace(u"CryptGetKeyParam failed with error 0x%0.8x", result);
        } else {
            result = ExportCertificate(containerName, certificate.data(), length, keySpec);
        }
    }
    LogTrace(u"Return value is dwRetVal = 0x%0.8x", result);
    return result;
}

// Checks names only and verifies no signature; bytes that don't parse give false.
bool CSmartCard::IsSelfSignedByName(const scu::Blob& der)
{
    X509Ptr certificate = Parse(der);
    return certificate && SelfNamed(certificate.get());
}

// The cheap name comparison comes first, and the signature is verified only if it matches.
bool CSmartCard::IsSelfSigned(const scu::Blob& der)
{
    X509Ptr certificate = Parse(der);
    if (!certificate || !SelfNamed(certificate.get()))
        return false;
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    // The key is borrowed from the certificate and must not be freed here. X509_verify can also
    // return a negative value on error, so only 1 counts as success.
    return key && X509_verify(certificate.get(), key) == 1;
}

// Chooses the store: a certificate that verifies under its own key goes to "Root" even if it isn't
// marked as a CA, another CA certificate goes to "CA", and the rest go to "My" together with a
// link to the private key. Store errors are caught and returned as codes, so the caller can
// continue with the next key.
DWORD CSmartCard::ExportCertificate(const std::string& containerName, const BYTE* certificate, DWORD length,
                                    DWORD keySpec)
{
    CLogScope scope(u"CSmartCard::ExportCertificate");
    const scu::Blob der(certificate, certificate + length);
    bool ca = false, root = false;
    if (PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, certificate, length)) {
        ca = pki::IsCaCertificate(context);
        CertFreeCertificateContext(context);
        // Equal common names alone make no root: the signature must verify under the certificate's own key.
        root = IsSelfSigned(der);
    }
    const CCertPropOptions* options = m_options.get();
    // Without the replace setting the add disposition is the one that refuses a certificate
    // already in the store, and the existing entry stays.
    const DWORD disposition =
        options && options->ReplaceExistingCerts ? CERT_STORE_ADD_REPLACE_EXISTING : CERT_STORE_ADD_NEW;
    // Recorded before the attempt to store, so a certificate left in "My" by an earlier insertion
    // still counts as this card's at removal, even if adding it again is refused.
    m_exported.insert(Sha1(der));
    if (ca || root) {
        try {
            pki::CCertStore store(root ? "Root" : "CA");
            store.AddCaCertificate(der, "");
            LogTrace(u"CA Certificate successfully exported");
        } catch (const scu::OsException& error) {
            const WCHAR* text = error.DescriptionW();
            LogTrace(u"CA Certificate failed to export with error: (0x%0.8x) %s",
                     static_cast<DWORD>(error.Error()), text ? text : u"");
            return static_cast<DWORD>(error.Error());
        }
        return 0;
    }
    try {
        pki::CCertStore store("My");
        store.AddCertificate(der, keySpec, containerName, win::ToNarrow(kMakerProvider), disposition);
        LogTrace(u"Certificate successfully exported and associated with private key");
    } catch (const scu::OsException& error) {
        // The description may be null, hence the empty text in the log call.
        const WCHAR* text = error.DescriptionW();
        LogTrace(u"Certificate failed to export with error: (0x%0.8x) %s", static_cast<DWORD>(error.Error()),
                 text ? text : u"");
        return static_cast<DWORD>(error.Error());
    }
    return 0;
}

// Deletes from "My" only, so certificates exported to "CA" or "Root" stay. An entry must pass each
// test in turn: a provider from the configured list, a container of this card and a digest seen
// during export. Failures don't stop the scan; the last error is returned.
DWORD CSmartCard::DeleteCertificates()
{
    CLogScope scope(u"CSmartCard::DeleteCertificates");
    const CCertPropOptions* options = m_options.get();
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    if (!store)
        return GetLastError();
    DWORD last = 0;
    PCCERT_CONTEXT context = nullptr;
    // Each step frees the previous context, which is why continue is fine here, while leaving the
    // loop early would require freeing context by hand.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        std::optional<certprop::CKeyProvider> provider = certprop::ReadKeyProvider(context, last);
        if (!provider)
            continue;
        // Without a configured provider list nothing is removed. Past this test options is known
        // to be non-null, which the trigger calls below rely on.
        if (!options || !options->SmartCardCSPs || !FindInMultiString(*options->SmartCardCSPs, provider->provider))
            continue;
        // Compares with the bare container names as enumerated, without the reader prefix.
        if (!m_containers.count(win::ToNarrow(provider->container)))
            continue;
        // Only the certificates this card gave: another card's container may have the same name.
        BYTE hash[SHA_DIGEST_LENGTH];
        DWORD hashLength = sizeof hash;
        if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &hashLength)
            || !m_exported.count(scu::Blob(hash, hash + hashLength)))
            continue;
        // Despite its name, a non-zero value lets the deletion proceed; zero from the trigger
        // leaves the certificate in the store. Without a trigger the deletion goes ahead.
        INT keep = 1;
        if (options->OnPreRemove) {
            LogTrace(u"Calling pre-remove trigger...");
            keep = options->OnPreRemove(const_cast<CERT_CONTEXT*>(context));
        } else {
            LogTrace(u"Pre-remove trigger unavailable.");
        }
        if (!keep)
            continue;
        // Deletes through a duplicate, so the loop's own context stays valid for the next step and
        // for the post-remove trigger.
        if (CertDeleteCertificateFromStore(CertDuplicateCertificateContext(context))) {
            LogTrace(u"Removed Certificate for provider '%s' with container '%s'", provider->provider.c_str(),
                     provider->container.c_str());
        } else {
            last = GetLastError();
            LogTrace(u"Error removing Certificate for provider '%s' with container '%s' 0x%08x",
                     provider->provider.c_str(), provider->container.c_str(), last);
        }
        // Runs after a failed deletion as well, and its return value is ignored.
        if (options->OnPostRemove) {
            LogTrace(u"Calling post-remove trigger...");
            options->OnPostRemove(const_cast<CERT_CONTEXT*>(context));
        } else {
            LogTrace(u"Post-remove trigger unavailable.");
        }
    }
    CertCloseStore(store, 0);
    return last;
}
