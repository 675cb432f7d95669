/*
 * Turns the DER bytes of one certificate into a CERT_INFO and answers questions about its names.
 * Parse decodes the bytes with OpenSSL, copies what it needs into members of the new object, and
 * only then points CERT_INFO at those members, so the OpenSSL object can go when Parse returns.
 * The name queries keep no OpenSSL state either: they decode the stored DER again on each call.
 */
#include "Certificate.h"
#include "Internal.h"

#include "crypt/crypt.h"
#include "scu/OsException.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>

namespace videvov::certstore {
namespace {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A missing or unreadable time gives a zero FILETIME. Otherwise the Unix seconds are moved to 1601
// and counted in 100 ns units: 1970-01-01 00:00:00 becomes 116444736000000000.
FILETIME ToFileTime(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    constexpr std::uint64_t kEpochDifference = 11644473600ull; // 1601 to 1970, in seconds
    // A time before 1970 is negative and wraps in the unsigned cast; the addition wraps it back,
    // so -1 gives 11644473599 for times from 1601 on.
    std::uint64_t ticks = (static_cast<std::uint64_t>(timegm(&parts)) + kEpochDifference) * 10000000ull;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The result borrows the storage of `bytes`, so it holds only until that is resized or destroyed.
CRYPTOAPI_BLOB BlobOf(scu::Blob& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

X509Ptr Decode(const scu::Blob& der)
{
    const unsigned char* next = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
    // d2i_X509 moves `next` past what it consumed; anything short of the end means trailing bytes,
    // which are refused.
    if (!certificate || next != der.data() + der.size())
        return nullptr;
    return certificate;
}

// The name belongs to the certificate: do not free it, and keep the certificate alive while using
// it.
X509_NAME* NameOf(X509* certificate, bool issuer)
{
    return issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
}

std::u16string EntryText(const X509_NAME_ENTRY* entry)
{
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    // A value that cannot be converted gives empty text, so it does not fail the whole name.
    if (length < 0)
        return {};
    std::u16string text = win::ToWide(std::string_view(reinterpret_cast<char*>(utf8),
                                                       static_cast<std::size_t>(length)));
    OPENSSL_free(utf8);
    return text;
}

} // namespace

std::string OidText(const ASN1_OBJECT* object)
{
    char text[128];
    int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

scu::Blob Sha1(const scu::Blob& data)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE value[20];
    DWORD length = sizeof value;
    // The chain stops at the first call that fails; handles still 0 afterwards were not created
    // and are not released.
    bool done = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
                CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0) &&
                CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0);
    // Read before the cleanup, whose calls may set another last error.
    DWORD error = GetLastError();
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    if (!done)
        throw scu::OsException(error);
    return scu::Blob(value, length);
}

std::unique_ptr<Certificate> Certificate::Parse(const scu::Blob& der)
{
    X509Ptr x509 = Decode(der);
    if (!x509)
        return nullptr;
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<Certificate> parsed(new Certificate);
    Certificate& c = *parsed;
    c.m_der = der;
    c.m_hash = Sha1(der);

    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get());
    c.m_serial.assign(serial->data, serial->data + serial->length);
    // OpenSSL keeps the serial number's most significant byte first and CERT_INFO its least: 01 02
    // 03 becomes 03 02 01.
    std::reverse(c.m_serial.begin(), c.m_serial.end());
    c.m_signatureOid = OidText(X509_get0_tbs_sigalg(x509.get())->algorithm);
    ASN1_OBJECT* keyAlgorithm = nullptr;
    X509_PUBKEY_get0_param(&keyAlgorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x509.get()));
    c.m_keyOid = OidText(keyAlgorithm);

    const int count = X509_get_ext_count(x509.get());
    c.m_extensionOids.reserve(static_cast<std::size_t>(count));
    c.m_extensionValues.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* extension = X509_get_ext(x509.get(), i);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
        c.m_extensionOids.push_back(OidText(X509_EXTENSION_get_object(extension)));
        c.m_extensionValues.emplace_back(value->data, value->data + value->length);
    }
    // A second pass, because a short string keeps its text inside the string object: a pointer
    // taken while the vector could still grow might be left dangling.
    for (int i = 0; i < count; ++i) {
        auto index = static_cast<std::size_t>(i);
        c.m_extensions.push_back({c.m_extensionOids[index].data(),
                                  X509_EXTENSION_get_critical(X509_get_ext(x509.get(), i)) ? TRUE : FALSE,
                                  BlobOf(c.m_extensionValues[index])});
    }

    auto nameDer = [](X509_NAME* name) {
        const unsigned char* bytes = nullptr;
        std::size_t length = 0;
        X509_NAME_get0_der(name, &bytes, &length);
        return scu::Blob(bytes, length);
    };
    c.m_issuer = nameDer(X509_get_issuer_name(x509.get()));
    c.m_subject = nameDer(X509_get_subject_name(x509.get()));
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x509.get());
    c.m_publicKey.assign(key->data, key->data + key->length);

    // The members pointed into must not be resized from here on. Pass the object around by
    // pointer, as a copy's CERT_INFO would still point into the first one.
    CERT_INFO& info = c.m_info;
    // Both sides count from zero, so a v3 certificate gives 2.
    info.dwVersion = static_cast<DWORD>(X509_get_version(x509.get()));
    info.SerialNumber = BlobOf(c.m_serial);
    info.SignatureAlgorithm.pszObjId = c.m_signatureOid.data();
    info.Issuer = BlobOf(c.m_issuer);
    info.NotBefore = ToFileTime(X509_get0_notBefore(x509.get()));
    info.NotAfter = ToFileTime(X509_get0_notAfter(x509.get()));
    info.Subject = BlobOf(c.m_subject);
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = c.m_keyOid.data();
    info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(c.m_publicKey.size()),
                                           c.m_publicKey.data(), 0};
    info.cExtension = static_cast<DWORD>(count);
    info.rgExtension = c.m_extensions.data();
    return parsed;
}

std::string Certificate::HashHex() const { return scu::AsHexString(m_hash); }

std::optional<std::u16string> Certificate::NameAttribute(const char* oid, bool issuer) const
{
    // These bytes already passed Decode in Parse.
    X509Ptr x509 = Decode(m_der);
    ASN1_OBJECT* wanted = OBJ_txt2obj(oid, 1);
    if (!wanted)
        return std::nullopt;
    X509_NAME* name = NameOf(x509.get(), issuer);
    // The search begins after the given index, so -1 includes entry 0 and finds the first match.
    int index = X509_NAME_get_index_by_OBJ(name, wanted, -1);
    ASN1_OBJECT_free(wanted);
    if (index < 0)
        return std::nullopt;
    return EntryText(X509_NAME_get_entry(name, index));
}

std::u16string Certificate::SimpleName(bool issuer) const
{
    X509Ptr x509 = Decode(m_der);
    X509_NAME* name = NameOf(x509.get(), issuer);
    std::u16string text;
    // Entries stored as "DE", "Example", "www" give "www, Example, DE".
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        if (!text.empty())
            text += u", ";
        text += EntryText(X509_NAME_get_entry(name, i));
    }
    return text;
}

} // namespace videvov::certstore
