// Certificates of the system bundle and certificates made with the openssl command line,
// read by CX509Certificate and by OpenSSL.
#include "pki/X509Certificate.h"

#include "pki/Asn1Types.h"

#include "Asn1Testing.h"
#include "CertificateBundle.h"
#include "OpensslTool.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using namespace pki;
using pki::testing::BundleCertificate;
using pki::testing::CauseOf;
using pki::testing::HexOf;
using pki::testing::Openssl;
using pki::testing::ReadFile;

// Purposes are named to HasExtendedKeyUsage by their arcs with spaces between them; ListsPurpose
// takes the same three as NIDs.
const char kServerAuth[] = "1 3 6 1 5 5 7 3 1";
const char kClientAuth[] = "1 3 6 1 5 5 7 3 2";
const char kEmailProtection[] = "1 3 6 1 5 5 7 3 4";

// Lets a unique_ptr own the X509, so that it is freed also when an ASSERT leaves
// ExpectSameAsOpenssl early.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

scu::Blob Bytes(const ASN1_STRING* string)
{
    // The length is passed on its own, so zero bytes inside the contents survive. For a BIT
    // STRING, OpenSSL keeps the count of unused bits apart, so only the bits come back.
    return scu::Blob(ASN1_STRING_get0_data(string), ASN1_STRING_length(string));
}

std::string TimeText(const ASN1_TIME* time)
{
    std::tm tm{};
    ASN1_TIME_to_tm(time, &tm);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0: 7 March 2025, 09:05:00 has 125 and 2 there and
    // gives "20250307090500", the form NotBefore and NotAfter return.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The values of one attribute type: their contents, or with BMPString and UniversalString
// converted to UTF-8 and a 00 byte after them.
std::vector<std::string> NameValues(const X509_NAME* name, int nid, bool utf8)
{
    std::vector<std::string> values;
    // Each search starts after the index it is given, so -1 begins at the first entry, and a
    // negative result ends the loop. Repeated attributes are all kept, in the order of the name.
    for (int i = -1; (i = X509_NAME_get_index_by_NID(name, nid, i)) >= 0;) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        const int type = ASN1_STRING_type(value);
        if (utf8 && (type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING)) {
            unsigned char* converted = nullptr;
            const int length = ASN1_STRING_to_UTF8(&converted, value);
            // U+0416 in a BMPString is 04 16; it becomes D0 96 here and D0 96 00 with the byte
            // added below.
            values.emplace_back(reinterpret_cast<char*>(converted), length);
            values.back() += '\0';
            OPENSSL_free(converted);
        } else {
            values.push_back(scu::AsString(Bytes(value)));
        }
    }
    return values;
}

scu::Blob Number(const EVP_PKEY* key, const char* parameter)
{
    // Null makes EVP_PKEY_get_bn_param allocate the number, which is therefore freed here.
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, parameter, &number);
    // BN_num_bytes counts no leading zeros and BN_bn2bin writes big-endian: 65537 gives the three
    // bytes 01 00 01.
    scu::Blob bytes(BN_num_bytes(number), 0);
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

template <class T>
scu::Blob Der(const T* value, int (*encode)(const T*, unsigned char**))
{
    // Given a pointer to null, an i2d function allocates the buffer itself and returns its length;
    // the caller frees it once the bytes are copied.
    unsigned char* bytes = nullptr;
    const int length = encode(value, &bytes);
    scu::Blob der(bytes, length);
    OPENSSL_free(bytes);
    return der;
}

bool ListsPurpose(X509* x509, int nid)
{
    // Null when the certificate has no such extension. The count of a null stack is -1, so the
    // loop does not run, the free does nothing and the answer is false.
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509, NID_ext_key_usage, nullptr, nullptr));
    bool listed = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i)
        listed = listed || OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == nid;
    EXTENDED_KEY_USAGE_free(usages);
    return listed;
}

// Marks every value of the tree changed, so that Encode builds it all from the fields.
void Touch(CAsn1Value& value)
{
    // The tag is set to the one it already has, so the rebuilt encoding must still equal the
    // input.
    value.SetTag(value.TagClass(), value.TagNumber());
    if (value.IsConstructed())
        for (CAsn1Value* element : value.Elements())
            Touch(*element);
}

// Decodes the same DER with both libraries and compares them field by field. An ASSERT here leaves
// only this function, so the calling test goes on with its next certificate.
void ExpectSameAsOpenssl(const scu::Blob& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* cursor = der.data();
    const X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_TRUE(x509);
    const CX509Certificate certificate(der);

    // Three round trips must return the input: an untouched object, an untouched value over secure
    // bytes, and a value whose every element Touch has marked, which cannot fall back on the bytes
    // it was read from.
    EXPECT_EQ(CAsn1Object(der).Encode(), der);
    const scu::SecureBytes secure(der.data(), der.size());
    EXPECT_EQ(CAsn1Value(secure).Encode(), secure);
    CAsn1Value rebuilt(secure);
    Touch(rebuilt);
    EXPECT_EQ(rebuilt.Encode(), secure);

    // SerialNumber is the whole INTEGER with tag and length, so the other side is encoded too
    // instead of compared as a number.
    EXPECT_EQ(HexOf(certificate.SerialNumber()),
              HexOf(Der(X509_get0_serialNumber(x509.get()), i2d_ASN1_INTEGER)));
    EXPECT_EQ(certificate.NotBefore(), TimeText(X509_get0_notBefore(x509.get())));
    EXPECT_EQ(certificate.NotAfter(), TimeText(X509_get0_notAfter(x509.get())));

    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x509.get(), NID_basic_constraints, nullptr, nullptr));
    // A certificate without basic constraints gives null here and must count as no CA.
    EXPECT_EQ(certificate.IsCA(), constraints && constraints->ca);
    BASIC_CONSTRAINTS_free(constraints);

    const scu::Blob issuer = Der(X509_get_issuer_name(x509.get()), i2d_X509_NAME);
    const scu::Blob subject = Der(X509_get_subject_name(x509.get()), i2d_X509_NAME);
    EXPECT_EQ(certificate.Issuer(), issuer);
    EXPECT_EQ(certificate.Subject(), subject);
    // Self-issued means only that the two encoded names are equal; no signature is checked.
    EXPECT_EQ(certificate.IsSelfIssued(), issuer == subject);
    EXPECT_EQ(certificate.CommonNames(), NameValues(X509_get_subject_name(x509.get()), NID_commonName, false));
    EXPECT_EQ(certificate.CommonNamesUtf8(), NameValues(X509_get_subject_name(x509.get()), NID_commonName, true));
    EXPECT_EQ(certificate.IssuerOrganizationNames(),
              NameValues(X509_get_issuer_name(x509.get()), NID_organizationName, true));

    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x509.get(), NID_key_usage, nullptr, nullptr));
    if (usage) {
        const scu::Blob bits = Bytes(usage);
        const std::uint32_t ours = certificate.KeyUsage();
        // KeyUsage holds the first byte of the bit string in its top byte: byte 0 is compared
        // after a shift by 24, byte 1 by 16. A fifth byte would have no place in the 32 bits,
        // hence the limit of 4.
        for (std::size_t i = 0; i < std::min<std::size_t>(bits.size(), 4); ++i)
            EXPECT_EQ((ours >> (24 - 8 * i)) & 0xFF, bits[i]);
    } else {
        // A missing extension is a cause of its own, so it can't be confused with a usage of 0.
        EXPECT_EQ(CauseOf([&] { certificate.KeyUsage(); }), ccExtensionMissing);
    }
    ASN1_BIT_STRING_free(usage);

    EXPECT_EQ(certificate.HasExtendedKeyUsage(kServerAuth), ListsPurpose(x509.get(), NID_server_auth));
    EXPECT_EQ(certificate.HasExtendedKeyUsage(kClientAuth), ListsPurpose(x509.get(), NID_client_auth));
    EXPECT_EQ(certificate.HasExtendedKeyUsage(kEmailProtection), ListsPurpose(x509.get(), NID_email_protect));

    // The key still belongs to the certificate and must not be freed.
    const EVP_PKEY* key = X509_get0_pubkey(x509.get());
    ASSERT_TRUE(key);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        EXPECT_EQ(HexOf(certificate.Modulus()), HexOf(Number(key, OSSL_PKEY_PARAM_RSA_N)));
        EXPECT_EQ(HexOf(certificate.PublicExponent()), HexOf(Number(key, OSSL_PKEY_PARAM_RSA_E)));
        // RawModulus may have more bytes in front than Modulus, so only its tail of the same
        // length is compared.
        EXPECT_EQ(certificate.RawModulus().substr(certificate.RawModulus().size() - certificate.Modulus().size()),
                  certificate.Modulus());
    } else {
        EXPECT_EQ(CauseOf([&] { certificate.RawModulus(); }), ccBadCertificate);
    }
}

TEST(X509InteropTest, ReadsEveryCertificateOfTheSystemBundleAsOpensslDoes)
{
    const std::vector<BundleCertificate> bundle = pki::testing::CertificateBundle();
    // Without a lower bound, an empty or nearly empty bundle would let the loop pass without
    // testing much.
    ASSERT_GT(bundle.size(), 100u);
    std::size_t rsa = 0;
    std::size_t ca = 0;
    for (const BundleCertificate& certificate : bundle) {
        SCOPED_TRACE(certificate.file);
        ExpectSameAsOpenssl(certificate.der);
        // CauseOf is negative when nothing was thrown, so this counts the certificates whose
        // modulus can be read, which are the RSA ones.
        rsa += CauseOf([&] { CX509Certificate(certificate.der).Modulus(); }) < 0;
        ca += CX509Certificate(certificate.der).IsCA();
    }
    // Both kinds of key must occur, or one branch of ExpectSameAsOpenssl would never have run.
    EXPECT_GT(rsa, 0u);
    EXPECT_LT(rsa, bundle.size());  // the EC ones
    EXPECT_EQ(ca, bundle.size());
}

// Decoding damaged input ends in a PKI cause or in a certificate, never in anything else.
void Read(const scu::Blob& der)
{
    // Only pki::Exception is caught, so any other type leaves the function and fails the test.
    try {
        const CX509Certificate certificate(der);
        for (const auto& read : std::initializer_list<std::function<void()>>{
                 [&] { certificate.NotBefore(); }, [&] { certificate.NotAfter(); },
                 [&] { certificate.Modulus(); }, [&] { certificate.PublicExponent(); },
                 [&] { certificate.KeyUsage(); }, [&] { certificate.CommonNamesUtf8(); },
                 [&] { certificate.IssuerOrganizationNames(); }}) {
            // Each getter has its own CauseOf, so one that throws does not keep the later ones
            // from running. Which cause it was does not matter here.
            CauseOf(read);
        }
        certificate.HasExtendedKeyUsage(kClientAuth);
    } catch (const pki::Exception&) {
    }
}

TEST(X509InteropTest, DamagedCertificatesEndInACause)
{
    const std::vector<BundleCertificate> bundle = pki::testing::CertificateBundle();
    ASSERT_FALSE(bundle.empty());
    // The work grows with the length, one decode for each prefix and three for each byte, so the
    // shortest certificate is used. The reference points into bundle, which must outlive it.
    const scu::Blob& der = std::min_element(bundle.begin(), bundle.end(), [](const auto& a, const auto& b) {
                               return a.der.size() < b.der.size();
                           })->der;
    // Every proper prefix must be refused, from the empty one to the one that lacks only the last
    // byte.
    for (std::size_t length = 0; length < der.size(); ++length)
        EXPECT_NE(CauseOf([&] { CX509Certificate(der.substr(0, length)); }), -1) << length;
    for (std::size_t i = 0; i < der.size(); ++i) {
        // Where the byte is a length, 0x00 claims empty contents and 0x84 announces four more
        // length bytes.
        for (unsigned char byte : {0x00, 0x84, 0xFF}) {
            // A fresh copy each time, so exactly one position is overwritten. The result may still
            // decode, which Read accepts.
            scu::Blob damaged = der;
            damaged[i] = byte;
            Read(damaged);
        }
    }
}

// Expected values are written out by hand, so these rows also check what the comparison with
// OpenSSL's own parser can't.
struct Made {
    const char* name;
    const char* arguments;  // for "req -x509 -new -key key.pem -days 30"; null: "x509 -req -signkey"
    bool v1;
    bool isCA;
    // Wider than the 32 bits of KeyUsage, so that -1 stays apart from every real value.
    std::int64_t keyUsage;  // -1: none
    bool clientAuth;
    bool emailProtection;
    std::vector<std::string> commonNamesUtf8;
};

TEST(X509InteropTest, ReadsCertificatesMadeByTheOpensslCommandLine)
{
    // All rows sign with this one key, so it must be made before the loop.
    Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out key.pem");
    // This string_mask lets OpenSSL choose BMPString for the Cyrillic name, which is why the bmp
    // row expects a 00 byte at its end.
    pki::testing::WriteFile("bmp.cnf",
                            "[req]\ndistinguished_name = dn\nstring_mask = default\nprompt = no\n"
                            "utf8 = yes\n[dn]\nCN = \xD0\x96\xD1\x83\xD0\xBA\nO = Org\n");
    // digitalSignature is bit 0 and decipherOnly bit 8, the top bits of the first two bytes, so
    // the ku row expects 0x80 << 24 | 0x80 << 16 = 0x80800000. Only ee names basicConstraints; the
    // other rows made with -subj get CA:TRUE from the command's default configuration.
    const Made rows[] = {
        {"v1", nullptr, true, false, -1, false, false, {"Version One"}},
        {"ca", "-subj /CN=Root", false, true, -1, false, false, {"Root"}},
        {"ee", "-subj /CN=End -addext basicConstraints=CA:FALSE", false, false, -1, false, false, {"End"}},
        {"ku", "-subj /CN=Usage -addext keyUsage=digitalSignature,decipherOnly", false, true, 0x80800000,
         false, false, {"Usage"}},
        {"eku", "-subj /CN=Client -addext extendedKeyUsage=clientAuth", false, true, -1, true, false,
         {"Client"}},
        {"ekuc", "-subj /CN=Both -addext extendedKeyUsage=critical,clientAuth,emailProtection", false, true,
         -1, true, true, {"Both"}},
        {"bmp", "-config bmp.cnf", true, false, -1, false, false,
         {"\xD0\x96\xD1\x83\xD0\xBA" + std::string(1, '\0')}},
    };
    for (const Made& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = std::string(row.name) + ".der";
        if (row.arguments) {
            Openssl("req -x509 -new -key key.pem -days 30 -outform DER -out " + file + " " + row.arguments);
        } else {
            // Signing a request without an extension file gives a v1 certificate. The quotes keep
            // the subject with its space a single argument.
            Openssl("req -new -key key.pem -subj '/CN=Version One' -out v1.csr");
            Openssl("x509 -req -in v1.csr -signkey key.pem -days 30 -outform DER -out " + file);
        }
        const scu::Blob der = ReadFile(file);
        ExpectSameAsOpenssl(der);
        const CX509Certificate certificate(der);

        // Copied, because the object that owns the child ends with this statement.
        const CAsn1Object tbs = *CAsn1Object(der).Children().front();
        // A v1 certificate leaves its version out and starts with the serial number, of class 0;
        // otherwise the version comes first under a context-specific tag, class 2.
        EXPECT_EQ(tbs.Children().front()->TagClass() == 2, !row.v1);
        EXPECT_EQ(certificate.IsCA(), row.isCA);
        EXPECT_TRUE(certificate.IsSelfIssued());
        std::int64_t usage = -1;
        // When KeyUsage throws, the assignment does not happen and usage keeps the -1 that the row
        // expects.
        CauseOf([&] { usage = certificate.KeyUsage(); });
        EXPECT_EQ(usage, row.keyUsage);
        EXPECT_EQ(certificate.HasExtendedKeyUsage(kClientAuth), row.clientAuth);
        EXPECT_EQ(certificate.HasExtendedKeyUsage(kEmailProtection), row.emailProtection);
        EXPECT_FALSE(certificate.HasExtendedKeyUsage(kServerAuth));
        EXPECT_EQ(certificate.CommonNamesUtf8(), row.commonNamesUtf8);

        // What "openssl x509" prints.
        const std::string printed = Openssl("x509 -inform DER -in " + file +
                                            " -noout -serial -dateopt iso_8601 -startdate -enddate -modulus"
                                            " -ext basicConstraints");
        // Returns the text between "name=" and the end of that line; the name must occur in the
        // output.
        const auto field = [&](const std::string& name) {
            const std::size_t start = printed.find(name + "=") + name.size() + 1;
            return printed.substr(start, printed.find('\n', start) - start);
        };
        // Brings "2025-03-07 09:05:00Z" to "20250307090500", the form of NotBefore and NotAfter.
        const auto digits = [](std::string text) {
            std::erase_if(text, [](char c) { return c < '0' || c > '9'; });
            return text;
        };
        scu::Blob serial = CAsn1Object(certificate.SerialNumber()).Contents();
        // DER puts a 00 before a serial whose top bit is set, and the command does not print it:
        // 00 9A becomes 9A.
        serial.erase(0, serial.find_first_not_of(static_cast<unsigned char>(0)));
        EXPECT_EQ(scu::AsHexString(serial), field("serial"));
        EXPECT_EQ(certificate.NotBefore(), digits(field("notBefore")));
        EXPECT_EQ(certificate.NotAfter(), digits(field("notAfter")));
        EXPECT_EQ(scu::AsHexString(certificate.Modulus()), field("Modulus"));
        // The text spans two lines of the output, so it also requires the extension to be marked
        // critical.
        EXPECT_EQ(printed.find("critical\n    CA:TRUE") != std::string::npos, row.isCA);
    }
}

} // namespace
