/*
 * Exercises certificate contexts on their own, outside a store: parsing, names, key usages,
 * extension decoding and OID names. The certificates are made by openssl, wrapped by
 * CreateOwnedContext and freed when the ContextPtr goes out of scope. Name and Usages hide the
 * sizing call and the second, filling call, and return copies that do not depend on the context.
 * Several tests read GetLastError directly after the call under test, because there the error code
 * is part of the expected result, even after a success.
 */
#include "MakeCertificate.h"

#include "certstore/certstore.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using videvov::certstore::testing::MakeCertificate;
using videvov::certstore::testing::MakeEndEntity;

namespace {

struct ContextFree {
    void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// A refused encoding gives an empty pointer, since the null result is simply wrapped;
// BadDerIsRefused relies on this.
ContextPtr CreateOwnedContext(const scu::Blob& der)
{
    return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// The length returned by CertGetNameStringW includes the terminating null. A missing attribute
// therefore reports 1, and the final resize turns that into an empty string.
std::u16string Name(PCCERT_CONTEXT context, DWORD type, const void* para, DWORD flags = 0)
{
    DWORD length = CertGetNameStringW(context, type, flags, para, nullptr, 0);
    std::u16string text(length, u'\0');
    EXPECT_EQ(length, CertGetNameStringW(context, type, flags, para, text.data(), length));
    text.resize(length - 1);
    return text;
}

std::vector<std::string> Usages(PCCERT_CONTEXT context, DWORD flags)
{
    DWORD length = 0;
    EXPECT_TRUE(CertGetEnhancedKeyUsage(context, flags, nullptr, &length));
    // The structure and the strings it points to share this one buffer. Elements of 64 bits give
    // it the alignment the pointers need, and length / 8 + 1 rounds up: 20 bytes take 3 elements.
    // The identifiers are copied into std::string before the buffer goes away.
    std::vector<std::uint64_t> buffer(length / 8 + 1);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    EXPECT_TRUE(CertGetEnhancedKeyUsage(context, flags, usage, &length));
    return std::vector<std::string>(usage->rgpszUsageIdentifier,
                                    usage->rgpszUsageIdentifier + usage->cUsageIdentifier);
}

TEST(CertObjects, CertificateInfoAndNames)
{
    ContextPtr context = CreateOwnedContext(MakeEndEntity("/C=DE/O=Acme \xC3\x9C/CN=Jo Doe", "-addext keyUsage=digitalSignature,keyEncipherment"));
    ASSERT_TRUE(context);
    const CERT_INFO* info = context->pCertInfo;
    // The encoded version counts from zero, so 2 stands for an X.509 version 3 certificate.
    EXPECT_EQ(2u, info->dwVersion);
    EXPECT_EQ(std::string("1.2.840.113549.1.1.1"), info->SubjectPublicKeyInfo.Algorithm.pszObjId);
    EXPECT_NE(0u, info->NotBefore.dwHighDateTime);
    EXPECT_EQ(u"Jo Doe", Name(context.get(), CERT_NAME_ATTR_TYPE, szOID_COMMON_NAME));
    EXPECT_EQ(u"Acme \u00DC", Name(context.get(), CERT_NAME_ATTR_TYPE, szOID_ORGANIZATION_NAME));
    EXPECT_EQ(u"", Name(context.get(), CERT_NAME_ATTR_TYPE, "2.5.4.11"));
    // The certificate is self-signed, so the issuer carries the same organization as the subject.
    EXPECT_EQ(u"Acme \u00DC", Name(context.get(), CERT_NAME_ATTR_TYPE, szOID_ORGANIZATION_NAME, CERT_NAME_ISSUER_FLAG));
    // No friendly name has been set yet, so the display name falls back to the common name; the
    // property set below then takes precedence.
    EXPECT_EQ(u"Jo Doe", Name(context.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, nullptr));
    std::u16string friendly = u"Mine";
    // The size is in bytes and includes the terminating null: (4 + 1) characters of 2 bytes make
    // 10.
    CRYPT_DATA_BLOB blob{10, reinterpret_cast<BYTE*>(friendly.data())};
    ASSERT_TRUE(CertSetCertificateContextProperty(context.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(u"Mine", Name(context.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, nullptr));
    WCHAR small[3];
    // A buffer that is too small gets a shortened, terminated name instead of an error: 3 units
    // hold "Jo" and the null.
    EXPECT_EQ(3u, CertGetNameStringW(context.get(), CERT_NAME_ATTR_TYPE, 0, szOID_COMMON_NAME, small, 3));
    EXPECT_EQ(u"Jo", std::u16string(small));

    BYTE usage[2] = {0xFF, 0xFF};
    EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage, 2));
    // Bits are numbered from the most significant end: digitalSignature is bit 0 (0x80) and
    // keyEncipherment is bit 2 (0x20), together 0xA0.
    EXPECT_EQ(0xA0, usage[0]);
    EXPECT_EQ(0x00, usage[1]);
}

TEST(CertObjects, BadDerIsRefused)
{
    // Well-formed DER, a SEQUENCE holding the INTEGER 1, but without the structure of a
    // certificate.
    const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(nullptr, CertCreateCertificateContext(X509_ASN_ENCODING, junk, sizeof junk));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG), GetLastError());
    scu::Blob der = MakeEndEntity("/CN=Trailing");
    // One extra byte after a valid certificate must be enough for a refusal.
    der.push_back(0);
    EXPECT_FALSE(CreateOwnedContext(der));
}

TEST(CertObjects, BasicConstraintsAndKeyUsageAbsence)
{
    struct Case {
        scu::Blob der;
        BOOL ca;
    };
    // MakeEndEntity asks for CA:FALSE explicitly, while the plain call leaves the extension to
    // openssl's configuration, which is expected to say CA:TRUE.
    const Case cases[] = {{MakeEndEntity("/CN=EE"), FALSE}, {MakeCertificate("/CN=CA"), TRUE}};
    for (const auto& c : cases) {
        ContextPtr context = CreateOwnedContext(c.der);
        PCERT_EXTENSION extension = CertFindExtension(szOID_BASIC_CONSTRAINTS2, context->pCertInfo->cExtension,
                                                      context->pCertInfo->rgExtension);
        ASSERT_NE(nullptr, extension);
        CERT_BASIC_CONSTRAINTS2_INFO* info = nullptr;
        DWORD length = 0;
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                                        extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &length));
        EXPECT_EQ(c.ca, info->fCA);
        // CRYPT_DECODE_ALLOC_FLAG made the decoder allocate the structure, so the caller has to
        // free it with LocalFree.
        LocalFree(info);
        BYTE usage[2];
        EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage, 2));
        // A last error of 0 tells a certificate without the key usage extension apart from a real
        // failure, as both return FALSE.
        EXPECT_EQ(0u, GetLastError());
    }
    // An OCTET STRING (tag 0x04) where the decoder expects a SEQUENCE.
    const BYTE notConstraints[] = {0x04, 0x01, 0x00};
    CERT_BASIC_CONSTRAINTS2_INFO info{};
    DWORD length = sizeof info;
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, notConstraints,
                                     sizeof notConstraints, 0, nullptr, &info, &length));
}

TEST(CertObjects, EnhancedKeyUsageOfExtensionAndProperty)
{
    ContextPtr context = CreateOwnedContext(MakeEndEntity("/CN=EKU", "-addext extendedKeyUsage=clientAuth,emailProtection,1.3.6.1.4.1.311.20.2.2"));
    const std::vector<std::string> extension{szOID_PKIX_KP_CLIENT_AUTH, szOID_PKIX_KP_EMAIL_PROTECTION,
                                             szOID_KP_SMARTCARD_LOGON};
    EXPECT_EQ(extension, Usages(context.get(), 0));

    // This list differs from the extension on purpose: serverAuth is only here, emailProtection is
    // only in the extension, and the two shared usages come in another order.
    LPSTR oids[] = {const_cast<LPSTR>(szOID_KP_SMARTCARD_LOGON), const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH),
                    const_cast<LPSTR>(szOID_PKIX_KP_CLIENT_AUTH)};
    CERT_ENHKEY_USAGE wanted{3, oids};
    DWORD length = 0;
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &wanted, nullptr, &length));
    std::vector<BYTE> encoded(length);
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &wanted, encoded.data(), &length));
    CRYPT_DATA_BLOB blob{length, encoded.data()};
    ASSERT_TRUE(CertSetCertificateContextProperty(context.get(), CERT_ENHKEY_USAGE_PROP_ID, 0, &blob));

    EXPECT_EQ(extension, Usages(context.get(), CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG));
    EXPECT_EQ((std::vector<std::string>{szOID_KP_SMARTCARD_LOGON, szOID_PKIX_KP_SERVER_AUTH, szOID_PKIX_KP_CLIENT_AUTH}),
              Usages(context.get(), CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG));
    // Without a flag the result is the intersection, in the order of the extension: clientAuth,
    // then smart card logon.
    EXPECT_EQ((std::vector<std::string>{szOID_PKIX_KP_CLIENT_AUTH, szOID_KP_SMARTCARD_LOGON}), Usages(context.get(), 0));

    ContextPtr plain = CreateOwnedContext(MakeEndEntity("/CN=None"));
    // With neither extension nor property the call succeeds with an empty list, and
    // CRYPT_E_NOT_FOUND marks the certificate as unrestricted rather than good for nothing.
    EXPECT_TRUE(Usages(plain.get(), 0).empty());
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());
}

TEST(CertObjects, OidNames)
{
    struct Case {
        const char* oid;
        const char16_t* name;
    };
    const Case cases[] = {{szOID_PKIX_KP_SERVER_AUTH, u"Server Authentication"},
                          {szOID_PKIX_KP_CLIENT_AUTH, u"Client Authentication"},
                          {szOID_PKIX_KP_CODE_SIGNING, u"Code Signing"},
                          {szOID_PKIX_KP_EMAIL_PROTECTION, u"Secure Email"},
                          {szOID_KP_SMARTCARD_LOGON, u"Smart Card Logon"}};
    for (const auto& c : cases) {
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, c.oid, CRYPT_ENHKEY_USAGE_OID_GROUP_ID);
        ASSERT_NE(nullptr, info) << c.oid;
        EXPECT_EQ(std::u16string(c.name), info->pwszName);
    }
    EXPECT_EQ(nullptr, CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.3.4", CRYPT_ENHKEY_USAGE_OID_GROUP_ID));
}

} // namespace
