/*
 * Turns a PKCS#12 message or a bare certificate into key sets of a CryptoAPI provider.
 * InstallBinary decodes bytes and hands the message to InstallPkcs12, which splits it with
 * OpenSSL, builds the key blob and passes an import step to IntoNewKeySet. That template holds the
 * shared sequence: resolve the name, check the readers, create the key set, import, attach the
 * certificate, and delete the key set again on failure. InstallCertificate uses the same template
 * with a public key import, and InstallPkcs12 calls it for the further certificates. The OpenSSL
 * providers have to be loaded before a message is parsed.
 */
#include "Core.h"

#include "certstore/certstore.h"
#include "crypt/crypt.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>
#include <string>

namespace pkcs12 {
namespace {

// The Win32 code is passed on unchanged, so error 5 comes back as 5 and not as 0x80070005. Such a
// value is positive: callers compare with S_OK and do not test the sign. It has to be read before
// another call can replace it.
HRESULT LastError() { return static_cast<HRESULT>(GetLastError()); }

// The pointer reaches into the optional's string, so it is valid only while that optional lives
// unchanged.
const WCHAR* Text(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

// The key set's name for its deletion: the full name, else the reader part and
// the name the provider gave it.
std::optional<std::u16string> RealName(HCRYPTPROV provider, const ContainerName& resolved)
{
    if (resolved.fullName)
        return resolved.name;
    // The first call has no buffer and only asks for the size, the second fetches the name.
    DWORD length = 0;
    if (!CryptGetProvParam(provider, PP_CONTAINER, nullptr, &length, 0) || !length)
        return std::nullopt;
    std::string name(length, '\0');
    if (!CryptGetProvParam(provider, PP_CONTAINER, reinterpret_cast<BYTE*>(name.data()), &length, 0))
        return std::nullopt;
    // Cuts the terminator that the length may include: for "abc" with length 4, find gives 3 and 3
    // characters stay. Without a terminator find gives npos and the length decides.
    name.resize(std::min<std::size_t>(length, name.find('\0')));
    return resolved.readerPart + win::ToWide(name);
}

// The import into a new key set: `import` brings the key in, then the
// certificate goes with it. A failure after the key set exists deletes it.
template <typename Import>
HRESULT IntoNewKeySet(const WCHAR* container, const WCHAR* providerName, const WCHAR* reader,
                      const BYTE* certificate, Import import)
{
    ContainerName resolved;
    try {
        resolved = ResolveContainer(container, reader);
    } catch (const std::bad_alloc&) {
        return 8;
    }
    // Checked before the key set is created, so a refusal leaves nothing to undo.
    if (resolved.readerRule)
        if (HRESULT rule = CheckSingleCardReader(); rule != 0)
            return rule;
    const WCHAR* provider = providerName ? providerName : kDefaultProvider;
    HCRYPTPROV context = 0;
    // CRYPT_NEWKEYSET fails when the name is taken. Returning here, ahead of the clean-up below,
    // keeps an existing key set from being deleted.
    if (!CryptAcquireContextW(&context, Text(resolved.name), provider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return LastError();
    HRESULT result = S_OK;
    HCRYPTKEY key = 0;
    // The certificate is attached through the key handle, so it needs a successful import.
    // CryptSetKeyParam gets no length: the certificate must be a complete DER encoding, whose
    // header tells its size.
    if (!import(context, key))
        result = LastError();
    else if (!CryptSetKeyParam(key, KP_CERTIFICATE, certificate, 0))
        result = LastError();
    // The key handle goes before its context, since a released context makes it invalid. The error
    // is already held in result, so these calls cannot disturb it.
    if (key)
        CryptDestroyKey(key);
    // A provider-chosen name can be asked for only while the context is open, so it is fetched
    // before the release. If that fails, no name is known and the deletion is skipped.
    std::optional<std::u16string> realName;
    if (result != S_OK) {
        try {
            realName = RealName(context, resolved);
        } catch (const std::bad_alloc&) {
        }
    }
    CryptReleaseContext(context, 0);
    if (result != S_OK && realName) {
        // A delete call yields no handle to release. Its outcome is ignored so that the first
        // error is the one returned.
        HCRYPTPROV doomed = 0;
        CryptAcquireContextW(&doomed, realName->c_str(), provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
    return result == 0 ? S_OK : result;
}

struct Pkcs12Free {
    void operator()(PKCS12* message) const { PKCS12_free(message); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
// Frees the certificates still in the stack along with the stack itself, so those already popped
// are not freed twice.
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// The DER encoding of a certificate; empty on failure.
HRESULT Encode(X509* certificate, std::basic_string<unsigned char>& der)
{
    // Without an output buffer i2d_X509 only returns the length needed.
    const int length = i2d_X509(certificate, nullptr);
    if (length < 1)
        return kResultBadData;
    try {
        der.assign(static_cast<std::size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return kResultNoMemory;
    }
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy and der
    // keeps its start.
    unsigned char* at = der.data();
    if (i2d_X509(certificate, &at) != length)
        return kResultBadData;
    return S_OK;
}

} // namespace

void LoadOpenSslProviders()
{
    // Kept for the process's life: the loads stay in force until OpenSSL's own cleanup.
    struct Loaded {
        // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one,
        // so it is loaded by name beside the legacy one, which holds old ciphers such as RC2 that
        // PKCS#12 files may use.
        OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    };
    // A function-local static is initialised once, even with several threads, so repeated calls
    // load nothing more.
    static Loaded* loaded = new Loaded;
    (void)loaded;
}

// Imports just the public key, so the new key set carries the certificate without a private key.
// The bytes are decoded first, and a failure there creates no key set.
HRESULT InstallCertificate(const BYTE* certificate, DWORD length, const WCHAR* container, const WCHAR* provider,
                           const WCHAR* reader)
{
    if (!certificate)
        return E_POINTER;
    PCCERT_CONTEXT decoded = CertCreateCertificateContext(X509_ASN_ENCODING, certificate, length);
    if (!decoded)
        return kResultBadData;
    HRESULT result = IntoNewKeySet(container, provider, reader, certificate,
                                   [decoded](HCRYPTPROV context, HCRYPTKEY& key) {
                                       return CryptImportPublicKeyInfo(context, X509_ASN_ENCODING,
                                                                       &decoded->pCertInfo->SubjectPublicKeyInfo,
                                                                       &key) != FALSE;
                                   });
    // The import step points into this context, so it is freed only after IntoNewKeySet has
    // returned.
    CertFreeCertificateContext(decoded);
    return result;
}

// Works in two stages: the message is parsed and the DER and key blob are made first, so that bad
// input fails before a key set exists; then the user's key and certificate are installed, and
// after them the further certificates. The message stays the caller's.
HRESULT InstallPkcs12(PKCS12* message, const char* password, const WCHAR* container, const WCHAR* provider,
                      const WCHAR* reader)
{
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawStack = nullptr;
    // Empties the error queue so that the error read after a failed parse comes from that parse.
    ERR_clear_error();
    if (PKCS12_parse(message, password, &rawKey, &rawCertificate, &rawStack) != 1) {
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        return ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE
                   ? kResultBadPassword
                   : kResultBadData;
    }
    // Ownership is taken before the checks below, so their early returns free all three.
    std::unique_ptr<EVP_PKEY, KeyFree> key(rawKey);
    std::unique_ptr<X509, X509Free> certificate(rawCertificate);
    std::unique_ptr<STACK_OF(X509), StackFree> others(rawStack);

    // Without a private key OpenSSL hands no user certificate either: the key comes first.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return E_POINTER;
    if (!certificate)
        return kResultBadData;
    std::basic_string<unsigned char> der;
    if (HRESULT encoded = Encode(certificate.get(), der); encoded != S_OK)
        return encoded;
    scu::SecureBytes blob;
    if (HRESULT made = PrivateKeyBlob(key.get(), blob); made != S_OK)
        return made;
    HRESULT result = IntoNewKeySet(container, provider, reader, der.data(),
                                   [&blob](HCRYPTPROV context, HCRYPTKEY& imported) {
                                       return CryptImportKey(context, blob.data(), static_cast<DWORD>(blob.size()), 0,
                                                             0, &imported) != FALSE;
                                   });
    // Drops the private key blob once the provider has taken it, not only at the return after the
    // further certificates.
    blob = scu::SecureBytes();
    if (result != S_OK)
        return result;
    // The further certificates, the last of the stack first, each in a key set
    // the provider names on the same card (the user's name is the user
    // certificate's: a second key set of it exists already); the last one's
    // result stands.
    std::optional<std::u16string> further;
    // Keeps only the reader part of a full name: in "\\.\Reader A\box" the search from index 4
    // finds the backslash at 12, leaving "\\.\Reader A\". Otherwise further stays empty, and the
    // null container lets the reader argument or the reader rule decide.
    if (container && ResolveContainer(container, reader).fullName) {
        const std::u16string full(container, win::WideLength(container));
        const std::size_t end = full.find(u'\\', 4);
        further = end == std::u16string::npos ? full + u"\\" : full.substr(0, end + 1);
    }
    while (others && sk_X509_num(others.get()) > 0) {
        // The pop hands over ownership and shortens the stack, so the loop ends even when a
        // certificate is skipped. A skipped one leaves the previous result in place.
        std::unique_ptr<X509, X509Free> next(sk_X509_pop(others.get()));
        std::basic_string<unsigned char> encoded;
        if (Encode(next.get(), encoded) != S_OK)
            continue;
        result = InstallCertificate(encoded.data(), static_cast<DWORD>(encoded.size()), Text(further), provider,
                                    reader);
    }
    return result;
}

HRESULT InstallBinary(const BYTE* data, DWORD length, const char* password, const WCHAR* container,
                      const WCHAR* provider, const WCHAR* reader)
{
    if (!data)
        return E_POINTER;
    // BIO_write counts in int, so a larger length could not be passed on intact.
    if (length > static_cast<DWORD>(std::numeric_limits<int>::max()))
        return kResultBadData;
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory)
        return kResultNoMemory;
    HRESULT result = kResultBadData;
    if (BIO_write(memory, data, static_cast<int>(length)) == static_cast<int>(length)) {
        std::unique_ptr<PKCS12, Pkcs12Free> message(d2i_PKCS12_bio(memory, nullptr));
        if (message)
            result = InstallPkcs12(message.get(), password, container, provider, reader);
    }
    // The memory BIO holds its own copy of the message, which is wiped before it is freed. The
    // capacity max is used because reading has already reduced the length.
    BUF_MEM* held = nullptr;
    BIO_get_mem_ptr(memory, &held);
    if (held && held->data)
        OPENSSL_cleanse(held->data, held->max);
    BIO_free(memory);
    return result;
}

} // namespace pkcs12
