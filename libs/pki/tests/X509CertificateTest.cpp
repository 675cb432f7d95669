/*
 * Builds certificates in memory from ASN.1 values and checks what CX509Certificate reads from
 * them, or the cause with which it refuses them. A Spec starts as a complete valid certificate; a
 * test replaces the part it is about, and Certificate turns the Spec into DER by way of Tbs. Tags
 * and contents can be given directly, so malformed fields are built the same way as good ones. A
 * wrong outer structure is refused by the constructor, while a bad key, time or key usage shows
 * only when its accessor is called, which is why most tests construct first and wrap just the
 * accessor in CauseOf.
 */
#include "pki/X509Certificate.h"

#include "pki/Asn1Types.h"

#include "Asn1Testing.h"

#include <optional>

namespace {

using namespace pki;
using pki::testing::CauseOf;
using pki::testing::Decoded;
using pki::testing::HexOf;
using pki::testing::SecureHex;

// Object identifiers are written as decimal numbers separated by spaces, the form that
// CAsn1ObjectIdentifier and HasExtendedKeyUsage are given throughout these tests.
const char kCommonName[] = "2 5 4 3";
const char kOrganization[] = "2 5 4 10";
const char kClientAuth[] = "1 3 6 1 5 5 7 3 2";
const char kEmailProtection[] = "1 3 6 1 5 5 7 3 4";

// Makes a primitive value of the universal class whose content is exactly the given bytes. Nothing
// here checks that they suit the tag, so it serves INTEGER (2), BIT STRING (3) and wide strings
// (28 to 30), malformed ones included.
CAsn1Value String(std::uint32_t tag, const std::string& hex)
{
    CAsn1Value value(0, false, tag);
    value.SetContent(SecureHex(hex));
    return value;
}

// Like String, but with the content given as text. The characters are copied as bytes, so UTF-8
// sequences and incomplete times pass through unchanged.
CAsn1Value AsciiValue(std::uint32_t tag, const std::string& text)
{
    CAsn1Value value(0, false, tag);
    value.SetContent(scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return value;
}

// Wraps the elements in a SEQUENCE in the given order. An empty list gives 30 00, which the tests
// need for an empty TBS and for empty basic constraints.
CAsn1Value Sequence(std::initializer_list<CAsn1Value> elements)
{
    CAsn1SequenceOf sequence;
    for (const CAsn1Value& element : elements)
        sequence.Append(element);
    return sequence;
}

// One attribute of a name. The value brings its own string tag, so the same text can be tried as
// different string types.
struct Attribute {
    const char* oid;
    CAsn1Value value;
};

// An RDNSequence with one attribute in each RDN.
CAsn1Value Name(std::initializer_list<Attribute> attributes)
{
    CAsn1SequenceOf name;
    for (const Attribute& attribute : attributes) {
        CAsn1SetOf rdn;
        rdn.Append(Sequence({CAsn1ObjectIdentifier(attribute.oid), attribute.value}));
        name.Append(rdn);
    }
    return name;
}

// Leaving critical as nullopt omits the BOOLEAN, while false writes it out although it is the
// default; readers have to take both forms. The value becomes the content of the OCTET STRING
// unchecked, so it may be undecodable on purpose.
CAsn1Value Extension(const char* oid, std::optional<bool> critical, const scu::SecureBytes& value)
{
    CAsn1SequenceOf extension;
    extension.Append(CAsn1ObjectIdentifier(oid));
    if (critical)
        extension.Append(CAsn1Boolean(*critical));
    extension.Append(CAsn1OctetString(value));
    return extension;
}

// Encodes a well-formed value first and hands the bytes to the overload above.
CAsn1Value Extension(const char* oid, std::optional<bool> critical, const CAsn1Value& value)
{
    return Extension(oid, critical, value.Encode());
}

// Both numbers are given as the content bytes of an INTEGER, so the caller decides about leading
// zeros.
CAsn1Value RsaKeyInfo(const std::string& modulus, const std::string& exponent)
{
    // A BIT STRING begins with its count of unused bits, 00 here, and the encoded pair of modulus
    // and exponent follows.
    scu::SecureBytes bits{0x00};
    bits += Sequence({String(2, modulus), String(2, exponent)}).Encode();
    return Sequence({Sequence({CAsn1ObjectIdentifier("1 2 840 113549 1 1 1"), Decoded("05 00")}),
                     String(3, HexOf(bits))});
}

// The parts of a certificate, with defaults that make a valid version 3 one without extensions.
// Changing a single member keeps the rest valid, so a refusal can be traced to that member.
struct Spec {
    bool v3 = true;
    CAsn1Value serial = CAsn1Integer(0x1234);
    CAsn1Value issuer = Name({{kCommonName, AsciiValue(19, "Test CA")}, {kOrganization, AsciiValue(12, "Org")}});
    // The start uses UTCTime (23) and the end GeneralizedTime (24), because the two-digit year of
    // UTCTime reaches no further than 2049.
    CAsn1Value validity = Sequence({CAsn1Time(23, "20200101000000"), CAsn1Time(24, "20991231235959")});
    CAsn1Value subject = Name({{kCommonName, AsciiValue(19, "Subject")}});
    // The leading 00 keeps the number positive, as the top bit of C3 is set. RawModulus and
    // Modulus differ by just this byte.
    CAsn1Value keyInfo = RsaKeyInfo("00 C3 01", "01 00 01");
    std::vector<CAsn1Value> extensions;
    std::vector<CAsn1Value> tbsExtra;  // elements after the standard ones
};

// X.509 wants the same algorithm inside the TBS and beside the signature, so both places use this
// one value. It also serves as the algorithm in the malformed key infos of ReadsThePublicKey.
const CAsn1Value kSignatureAlgorithm =
    Sequence({CAsn1ObjectIdentifier("1 2 840 113549 1 1 11"), Decoded("05 00")});

CAsn1Value Tbs(const Spec& spec)
{
    CAsn1SequenceOf tbs;
    // Version 3 is written as the number 2 under the explicit tag [0]. Version 1 is the default
    // and is left out, which moves every later field one place forward.
    if (spec.v3)
        tbs.Append(CAsn1Explicit(2, 0, CAsn1Integer(2)));
    // The order is fixed by X.509. These fields have no context tags to tell them apart, so a
    // reader depends on their positions.
    for (const CAsn1Value* field : {&spec.serial, &kSignatureAlgorithm, &spec.issuer, &spec.validity,
                                    &spec.subject, &spec.keyInfo})
        tbs.Append(*field);
    for (const CAsn1Value& extra : spec.tbsExtra)
        tbs.Append(extra);
    // X.509 allows no empty extension list, so the field [3] is left out when there are none.
    if (!spec.extensions.empty()) {
        CAsn1SequenceOf extensions;
        for (const CAsn1Value& extension : spec.extensions)
            extensions.Append(extension);
        tbs.Append(CAsn1Explicit(2, 3, extensions));
    }
    return tbs;
}

// Copies the encoding into a Blob, the type in which the tests hand certificates to
// CX509Certificate.
scu::Blob Der(const CAsn1Value& value)
{
    const scu::SecureBytes encoding = value.Encode();
    return scu::Blob(encoding.data(), encoding.size());
}

scu::Blob Certificate(const Spec& spec)
{
    // The signature is two arbitrary bytes after the unused-bits count 00. It does not verify, and
    // no test here needs it to.
    return Der(Sequence({Tbs(spec), kSignatureAlgorithm, String(3, "00 5A 5A")}));
}

Spec WithExtensions(std::vector<CAsn1Value> extensions)
{
    Spec spec;
    spec.extensions = std::move(extensions);
    return spec;
}

TEST(X509CertificateTest, ReadsTheFieldsOfVersionOneAndThree)
{
    for (bool v3 : {false, true}) {
        SCOPED_TRACE(v3);
        Spec spec;
        spec.v3 = v3;
        const CX509Certificate certificate(Certificate(spec));
        // The serial number comes back as a complete encoding with tag and length: 0x1234 gives 02
        // 02 12 34. The modulus and exponent come back as content bytes.
        EXPECT_EQ(HexOf(certificate.SerialNumber()), "02 02 12 34");
        EXPECT_EQ(HexOf(certificate.Issuer()), HexOf(spec.issuer.Encode()));
        EXPECT_EQ(HexOf(certificate.Subject()), HexOf(spec.subject.Encode()));
        EXPECT_EQ(certificate.NotBefore(), "20200101000000");
        EXPECT_EQ(certificate.NotAfter(), "20991231235959");
        EXPECT_EQ(HexOf(certificate.RawModulus()), "00 C3 01");
        EXPECT_EQ(HexOf(certificate.Modulus()), "C3 01");
        EXPECT_EQ(HexOf(certificate.RawPublicExponent()), "01 00 01");
        EXPECT_EQ(HexOf(certificate.PublicExponent()), "01 00 01");
        EXPECT_FALSE(certificate.IsCA());
        EXPECT_FALSE(certificate.IsSelfIssued());
        EXPECT_FALSE(certificate.HasExtendedKeyUsage(kClientAuth));
        // A missing key usage is refused with a cause, whereas the CA flag and the extended key
        // usage simply answer false.
        EXPECT_EQ(CauseOf([&] { certificate.KeyUsage(); }), ccExtensionMissing);
        EXPECT_EQ(certificate.CommonNames(), std::vector<std::string>{"Subject"});
        EXPECT_EQ(certificate.IssuerOrganizationNames(), std::vector<std::string>{"Org"});
    }
}

TEST(X509CertificateTest, RefusesWhatIsNoCertificate)
{
    const scu::Blob good = Certificate(Spec());
    scu::Blob trailing = good;
    trailing.push_back(0x00);
    Spec minimalV1;  // a version 1 TBSCertificate of exactly six elements is enough
    minimalV1.v3 = false;
    // Five integers, one element short of the six that a version 1 TBSCertificate needs. Together
    // with minimalV1 this tests both sides of the limit.
    scu::Blob fiveElements = Der(Sequence({[] {
        CAsn1SequenceOf tbs;
        for (int i = 0; i < 5; ++i)
            tbs.Append(CAsn1Integer(i));
        return CAsn1Value(tbs);
    }(), kSignatureAlgorithm, String(3, "00")}));

    // Input that can be read but has the wrong shape gives ccBadCertificate, and so does a byte
    // after the outer SEQUENCE. Truncated, empty and indefinite-length input have causes of their
    // own.
    const struct {
        const char* what;
        scu::Blob der;
        long cause;
    } rows[] = {
        {"trailing byte", trailing, ccBadCertificate},
        {"two elements", Der(Sequence({Tbs(Spec()), kSignatureAlgorithm})), ccBadCertificate},
        {"primitive", Der(Decoded("04 01 00")), ccBadCertificate},
        {"primitive TBS", Der(Sequence({CAsn1Integer(1), kSignatureAlgorithm, String(3, "00")})),
         ccBadCertificate},
        {"empty TBS", Der(Sequence({Sequence({}), kSignatureAlgorithm, String(3, "00")})),
         ccBadCertificate},
        {"five TBS elements", fiveElements, ccBadCertificate},
        {"truncated", good.substr(0, good.size() - 1), ccTruncated},
        {"empty", scu::Blob(), ccEmptyValue},
        {"indefinite", pki::testing::Hex("30 80 00 00"), ccIndefiniteLength},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CauseOf([&] { CX509Certificate certificate(row.der); }), row.cause);
    }
    // CauseOf returns -1 when nothing is thrown, so this row is the accepted one.
    EXPECT_EQ(CauseOf([&] { CX509Certificate certificate(Certificate(minimalV1)); }), -1);
}

TEST(X509CertificateTest, FindsExtensionsAfterOtherOptionalFields)
{
    Spec spec = WithExtensions({Extension("2 5 29 19", true, Sequence({CAsn1Boolean(true)}))});
    // With the version present, these two take places 8 and 9 and push the extensions to place 10.
    // The extensions therefore have to be found by their tag [3] and not by a fixed position.
    spec.tbsExtra = {Decoded("81 01 00"), Decoded("82 01 00")};  // issuer and subject unique ids
    EXPECT_TRUE(CX509Certificate(Certificate(spec)).IsCA());
}

TEST(X509CertificateTest, ReadsTheCaFlag)
{
    const char* bc = "2 5 29 19";
    // cA defaults to FALSE, so an empty value or a lone path length means no CA. TRUE is accepted
    // as 01 although DER writes FF. An extension that occurs twice counts as if it were not there.
    const struct {
        const char* what;
        std::vector<CAsn1Value> extensions;
        bool isCA;
    } rows[] = {
        {"critical", {Extension(bc, true, Sequence({CAsn1Boolean(true)}))}, true},
        {"not marked", {Extension(bc, std::nullopt, Sequence({CAsn1Boolean(true)}))}, true},
        {"marked not critical", {Extension(bc, false, Sequence({CAsn1Boolean(true)}))}, true},
        {"TRUE as 01", {Extension(bc, true, Decoded("30 03 01 01 01"))}, true},
        {"path length", {Extension(bc, true, Sequence({CAsn1Boolean(true), CAsn1Integer(0)}))}, true},
        {"empty", {Extension(bc, true, Sequence({}))}, false},
        {"cA FALSE", {Extension(bc, true, Sequence({CAsn1Boolean(false)}))}, false},
        {"only a path length", {Extension(bc, true, Sequence({CAsn1Integer(1)}))}, false},
        {"twice",
         {Extension(bc, true, Sequence({CAsn1Boolean(true)})),
          Extension(bc, true, Sequence({CAsn1Boolean(true)}))},
         false},
        {"other extension", {Extension("2 5 29 14", false, CAsn1OctetString(SecureHex("01")))}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CX509Certificate(Certificate(WithExtensions(row.extensions))).IsCA(), row.isCA);
    }
}

TEST(X509CertificateTest, ReadsExtendedKeyUsage)
{
    const char* eku = "2 5 29 37";
    const CAsn1Value clientAuth = Sequence({CAsn1ObjectIdentifier(kClientAuth)});
    // Faulty extensions answer false and do not throw. In 30 05 06 03 2B the SEQUENCE announces
    // five bytes but three follow; in 30 03 06 01 80 the only byte of the identifier says that
    // another one follows.
    const struct {
        const char* what;
        std::vector<CAsn1Value> extensions;
        bool clientAuth;
    } rows[] = {
        {"critical", {Extension(eku, true, clientAuth)}, true},
        {"not critical", {Extension(eku, std::nullopt, clientAuth)}, true},
        {"among others",
         {Extension("2 5 29 15", true, String(3, "07 80")),
          Extension(eku, false,
                    Sequence({CAsn1ObjectIdentifier("1 3 6 1 5 5 7 3 1"),
                              CAsn1ObjectIdentifier(kClientAuth)}))},
         true},
        {"twice", {Extension(eku, true, clientAuth), Extension(eku, true, clientAuth)}, false},
        {"undecodable value", {Extension(eku, true, SecureHex("30 05 06 03 2B"))}, false},
        {"malformed OID", {Extension(eku, true, SecureHex("30 03 06 01 80"))}, false},
        {"four elements",
         {Sequence({CAsn1ObjectIdentifier(eku), CAsn1Boolean(true), CAsn1Boolean(true),
                    CAsn1OctetString(clientAuth.Encode())})},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const CX509Certificate certificate(Certificate(WithExtensions(row.extensions)));
        EXPECT_EQ(certificate.HasExtendedKeyUsage(kClientAuth), row.clientAuth);
        // No row lists this purpose, so a reader that answered true for any extended key usage
        // would fail here.
        EXPECT_FALSE(certificate.HasExtendedKeyUsage(kEmailProtection));
    }
}

TEST(X509CertificateTest, ReadsKeyUsageBits)
{
    // Usage values fill 32 bits without a sign, so in a 64-bit integer -1 cannot collide with one
    // of them.
    constexpr std::int64_t kRefused = -1;
    // The first data byte becomes the top byte of the result, and missing bytes count as zero. In
    // 03 02 07 FF seven bits are unused, so FF is cut to 80 and gives 0x80000000. In 03 05 01 11
    // 22 33 45 one unused bit turns 45 into 44. Refused are an unused count above 7, content
    // without a count, and the constructed form 23.
    const struct {
        const char* bitString;
        std::int64_t usage;  // or kRefused
    } rows[] = {
        {"03 02 05 A0", 0xA0000000},
        {"03 03 07 80 80", 0x80800000},  // digitalSignature and decipherOnly
        {"03 02 00 FF", 0xFF000000},
        {"03 02 07 FF", 0x80000000},     // unused bits masked
        {"03 05 01 11 22 33 45", 0x11223344},
        {"03 06 03 11 22 33 45 F8", 0x11223345},  // more than four data bytes: none masked
        {"03 01 00", 0},
        {"03 02 08 80", kRefused},
        {"03 00", kRefused},
        {"23 04 03 02 07 80", kRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bitString);
        const CX509Certificate certificate(
            Certificate(WithExtensions({Extension("2 5 29 15", true, SecureHex(row.bitString))})));
        std::int64_t usage = 0;
        const long cause = CauseOf([&] { usage = certificate.KeyUsage(); });
        // A negative cause means that the accessor returned normally; otherwise the refusal is
        // mapped to the marker used in the table.
        EXPECT_EQ(cause < 0 ? usage : kRefused, row.usage);
        EXPECT_TRUE(cause < 0 || cause == ccBadCertificate) << cause;
    }

    const CAsn1Value usage = Extension("2 5 29 15", true, SecureHex("03 02 07 80"));
    // A repeated key usage extension is reported as missing, in line with the other extensions
    // that count as absent when they occur twice.
    EXPECT_EQ(CauseOf([&] { CX509Certificate(Certificate(WithExtensions({usage, usage}))).KeyUsage(); }),
              ccExtensionMissing);
    // An extension has at most three elements. This one has four, and KeyUsage reports a bad
    // certificate where HasExtendedKeyUsage answered false.
    const CAsn1Value oversized = Sequence(
        {CAsn1ObjectIdentifier("2 5 29 15"), CAsn1Boolean(true), CAsn1Boolean(true), String(4, "03 02 07 80")});
    EXPECT_EQ(CauseOf([&] { CX509Certificate(Certificate(WithExtensions({oversized}))).KeyUsage(); }),
              ccBadCertificate);
}

TEST(X509CertificateTest, ReadsThePublicKey)
{
    // Leading zeros are stripped, so an all-zero modulus comes back empty. The EC rows begin with
    // the point marker 04, which also reads as an OCTET STRING tag: in 04 05 42 43 the next byte
    // would be a length of 5 with two bytes left. They must give the same cause 19 as other
    // unsuitable keys, not a decoding cause such as truncation.
    const struct {
        const char* what;
        CAsn1Value keyInfo;
        const char* modulus;  // or the cause
    } rows[] = {
        {"leading zeros", RsaKeyInfo("00 00 C3", "03"), "C3"},
        {"all zero", RsaKeyInfo("00 00", "03"), ""},
        {"three elements", Sequence({kSignatureAlgorithm, String(3, "00"), String(3, "00")}), "cause 19"},
        {"unused bits", Sequence({kSignatureAlgorithm, String(3, "01 30 00")}), "cause 19"},
        {"empty BIT STRING", Sequence({kSignatureAlgorithm, String(3, "")}), "cause 19"},
        {"three numbers", Sequence({kSignatureAlgorithm, String(3, "00 30 09 02 01 01 02 01 02 02 01 03")}),
         "cause 19"},
        {"EC point", Sequence({kSignatureAlgorithm, String(3, "00 04 41 42 43 44 45 46")}), "cause 19"},
        {"EC point as a header", Sequence({kSignatureAlgorithm, String(3, "00 04 05 42 43")}), "cause 19"},
        {"EC point with a long length", Sequence({kSignatureAlgorithm, String(3, "00 04 A1 42 43")}),
         "cause 19"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Spec spec;
        spec.keyInfo = row.keyInfo;
        // Stands outside CauseOf, so the test also requires that a certificate with an unusable
        // key can be constructed.
        const CX509Certificate certificate(Certificate(spec));
        std::string modulus;
        const long cause = CauseOf([&] { modulus = HexOf(certificate.Modulus()); });
        EXPECT_EQ(cause < 0 ? modulus : "cause " + std::to_string(cause), row.modulus);
    }
}

TEST(X509CertificateTest, ReadsValidityTimes)
{
    // Two-digit years from 50 on belong to the 1900s, so 991231235959Z becomes 19991231235959;
    // GeneralizedTime brings all four digits. Missing seconds give cause 8, a validity that is not
    // a SEQUENCE of two times gives 19, and a string type in place of a time gives 14.
    const struct {
        CAsn1Value validity;
        const char* notBefore;  // or the cause
    } rows[] = {
        {Sequence({AsciiValue(23, "991231235959Z"), AsciiValue(23, "000101000000Z")}), "19991231235959"},
        {Sequence({AsciiValue(24, "20500101000000Z"), AsciiValue(23, "000101000000Z")}), "20500101000000"},
        {Sequence({AsciiValue(23, "9912312359Z"), AsciiValue(23, "000101000000Z")}), "cause 8"},
        {Sequence({AsciiValue(23, "991231235959Z")}), "cause 19"},
        {Sequence({AsciiValue(23, "991231235959Z"), AsciiValue(23, "991231235959Z"), AsciiValue(23, "991231235959Z")}),
         "cause 19"},
        {AsciiValue(23, "991231235959Z"), "cause 19"},
        {Sequence({AsciiValue(19, "991231235959Z"), AsciiValue(23, "000101000000Z")}), "cause 14"},
    };
    for (const auto& row : rows) {
        Spec spec;
        spec.validity = row.validity;
        const CX509Certificate certificate(Certificate(spec));
        std::string time;
        const long cause = CauseOf([&] { time = certificate.NotBefore(); });
        EXPECT_EQ(cause < 0 ? time : "cause " + std::to_string(cause), row.notBefore);
    }
}

TEST(X509CertificateTest, ComparesIssuerAndSubjectBytewise)
{
    Spec same;
    same.subject = same.issuer;
    EXPECT_TRUE(CX509Certificate(Certificate(same)).IsSelfIssued());

    // The text is the same, but one name is a PrintableString (19) and the other a UTF8String
    // (12). Their encodings differ in the tag byte, which is enough to make them different names.
    Spec otherType;
    otherType.issuer = Name({{kCommonName, AsciiValue(19, "Same")}});
    otherType.subject = Name({{kCommonName, AsciiValue(12, "Same")}});
    EXPECT_FALSE(CX509Certificate(Certificate(otherType)).IsSelfIssued());
}

TEST(X509CertificateTest, ConvertsWideNamesToUtf8)
{
    // Tag 30 is read as two-byte units, 28 and 29 as four-byte units, highest byte first. The unit
    // 00 E9 becomes C3 A9, and 00 01 F6 00 becomes F0 9F 98 80. Converted texts end with an added
    // 00, while tags 12 and 19 pass unchanged. An odd byte at the end is dropped, and so is 80 00
    // 00 00, which exceeds the 31 bits that the six-byte form can hold. The explicit lengths keep
    // the zero bytes in the std::string values.
    const struct {
        CAsn1Value value;
        std::string contents;
        std::string utf8;
    } rows[] = {
        {String(30, "00 41 00 42"), std::string("\0A\0B", 4), std::string("AB\0", 3)},
        {AsciiValue(19, "AB"), "AB", "AB"},
        {AsciiValue(12, "\xC3\xA9"), "\xC3\xA9", "\xC3\xA9"},
        {String(30, "00 E9 04 16 00"), std::string("\0\xE9\x04\x16\0", 5), std::string("\xC3\xA9\xD0\x96\0", 5)},
        {String(28, "00 01 F6 00 00 00 00 41"), std::string("\0\x01\xF6\0\0\0\0A", 8),
         std::string("\xF0\x9F\x98\x80" "A\0", 6)},
        {String(29, "7F FF FF FF 80 00 00 00 04 00 00 00"), std::string("\x7F\xFF\xFF\xFF\x80\0\0\0\x04\0\0\0", 12),
         std::string("\xFD\xBF\xBF\xBF\xBF\xBF\xFC\x84\x80\x80\x80\x80\0", 13)},
    };
    for (const auto& row : rows) {
        Spec spec;
        spec.subject = Name({{kCommonName, row.value}, {kOrganization, AsciiValue(19, "not a CN")}});
        // The common name between the two organisations checks that values are picked by
        // identifier and that their order is kept.
        spec.issuer = Name({{kOrganization, row.value}, {kCommonName, AsciiValue(19, "not an O")},
                            {kOrganization, AsciiValue(19, "Second")}});
        const CX509Certificate certificate(Certificate(spec));
        // CommonNames returns the content bytes as stored, whereas CommonNamesUtf8 and
        // IssuerOrganizationNames convert them.
        EXPECT_EQ(certificate.CommonNames(), std::vector<std::string>{row.contents});
        EXPECT_EQ(certificate.CommonNamesUtf8(), std::vector<std::string>{row.utf8});
        EXPECT_EQ(certificate.IssuerOrganizationNames(), (std::vector<std::string>{row.utf8, "Second"}));
    }
}

} // namespace
