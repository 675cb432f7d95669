/*
 * Feeds hand-written DER to the key, certificate and authentication objects and checks what their
 * getters report, what they write back and which cause a bad entry raises. Entry joins the layers
 * of a directory entry from hex, so that a test can vary one layer and fill the others with
 * constants. The bytes go to a constructor directly or to a create function, which picks the type
 * by a tag number and gives null for one it does not know. Written bytes can differ from those
 * read, since defaults are dropped and times are rewritten.
 */
#include "iso/AuthenticationObjects.h"
#include "iso/CertificateObjects.h"
#include "iso/KeyObjects.h"

#include "Cause.h"
#include "Hex.h"

#include "pki/Asn1Types.h"
#include "pki/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace iso;
using iso::test::Hex;

// Common attributes with nothing but empty flags: Label then reads empty and UserConsent -1.
constexpr const char* kCommon = "30 03 03 01 00";
// A complete Name with its SEQUENCE header. The same bytes stand inside kX509Type and the subclass
// layers below, so the getters can be compared with it.
constexpr const char* kName = "30 0D 31 0B 30 09 06 03 55 04 03 0C 02 4B 31";

// A directory entry of the layers given as hex; an empty subclass layer is left out.
Bytes Entry(const std::string& classAttributes, const std::string& subClassAttributes,
            const std::string& typeAttributes, int choiceTag = -1)
{
    // Class 0, constructed, number 16 is a universal SEQUENCE, first byte 0x30. The layers are
    // told apart by order and tag: common and class attributes are bare, the subclass layer sits
    // in [0] and the type layer in [1], so leaving out [0] does not make the type layer ambiguous.
    pki::CAsn1Value cio(0, true, 16);
    cio.AppendElement(pki::CAsn1Value(Hex(kCommon)));
    cio.AppendElement(pki::CAsn1Value(Hex(classAttributes)));
    if (!subClassAttributes.empty())
        cio.AppendElement(pki::CAsn1Explicit(2, 0, pki::CAsn1Value(Hex(subClassAttributes))));
    cio.AppendElement(pki::CAsn1Explicit(2, 1, pki::CAsn1Value(Hex(typeAttributes))));
    // Retags the finished SEQUENCE instead of wrapping it: with choiceTag 1 the first byte goes
    // from 0x30 to 0xA1 and the contents stay as they are.
    if (choiceTag != -1)
        cio.SetTag(2, static_cast<std::uint32_t>(choiceTag));
    return cio.Encode();
}

// Moves ownership from the base pointer to the derived one. On a wrong type or a null input the
// test is marked failed and null comes back, so callers assert the result before using it.
template <class Object>
std::unique_ptr<Object> As(std::unique_ptr<CCIO> cio)
{
    auto* object = dynamic_cast<Object*>(cio.get());
    EXPECT_NE(object, nullptr);
    // Released only after the cast worked. Otherwise cio still owns the object and deletes it on
    // return; without the release there would be two owners.
    if (object)
        cio.release();
    return std::unique_ptr<Object>(object);
}

// Class attributes of a key with the two fields it cannot do without: iD 45 and a usage with no
// flag set.
constexpr const char* kKey = "30 06 04 01 45 03 01 00";
// The public value 2A directly in [0], then a keyInfo whose parameters are the group p = 0x17, g =
// 5, q = 0x0B.
constexpr const char* kDHType =
    "30 12 A0 03 02 01 2A 30 0B 30 09 02 01 17 02 01 05 02 01 0B";
// The key by path 4B 01, modulusLength 04 00 = 1024, and a keyInfo holding a NULL.
constexpr const char* kPrivateRSAType = "30 0E 30 04 04 02 4B 01 02 02 04 00 30 02 05 00";
// The key directly in [0]. Its modulus 80 01 is 16 bits long, which is the modulusLength 10 that
// follows; there is no keyInfo.
constexpr const char* kPublicRSAType = "30 0F A0 0A 30 08 02 03 00 80 01 02 01 03 02 01 10";
// Path, subject, issuer and serial number. The issuer is [0] IMPLICIT: A0 takes the place of the
// 30 that a Name starts with.
constexpr const char* kX509Type =
    "30 28 30 04 04 02 43 31 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 4B 31 "
    "A0 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41 02 02 12 34";
// The four fields a password must have: flags 02 0C, that is flags 4 and 5 or mask 0x30, pwdType
// 1, minLength 4 and storedLength 8.
constexpr const char* kPasswordType = "30 0D 03 02 02 0C 0A 01 01 02 01 04 02 01 08";

TEST(CioObjectsTest, RegistriesCreateTheTypeOfEachTag)
{
    const Bytes dh = Entry(kKey, "30 00", kDHType, 1);
    ASSERT_EQ(dh[0], 0xA1);
    const auto key = As<CPublicDHKeyObject>(CreatePublicKeyObject(1, dh));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ChoiceTag(), 1);
    EXPECT_EQ(key->ID(), Hex("45"));
    // Written back untagged: the writer of the directory adds the tag.
    Bytes untagged = dh;
    // The expected bytes differ from the input in the first octet alone, because tag 1 replaced
    // the 0x30 without changing the length.
    untagged[0] = 0x30;
    EXPECT_EQ(key->Encode(), untagged);
    EXPECT_EQ(CreatePublicKeyObject(3, dh), nullptr);

    // Each row pairs a create function with its createEmpty twin, since both have to map the same
    // tag to the same type.
    const struct {
        std::unique_ptr<CCIO> (*create)(int, const Bytes&);
        std::unique_ptr<CCIO> (*createEmpty)(int);
        int tag;
        Bytes der;
        const std::type_info& type;
    } rows[] = {
        {CreatePrivateKeyObject, CreateEmptyPrivateKeyObject, -1,
         Entry(kKey, "30 00", kPrivateRSAType), typeid(CPrivateRSAKeyObject)},
        {CreatePublicKeyObject, CreateEmptyPublicKeyObject, -1,
         Entry(kKey, "30 00", kPublicRSAType), typeid(CPublicRSAKeyObject)},
        {CreatePublicKeyObject, CreateEmptyPublicKeyObject, 1, dh, typeid(CPublicDHKeyObject)},
        {CreateCertificateObject, CreateEmptyCertificateObject, -1,
         Entry("30 03 04 01 45", "", kX509Type), typeid(CX509CertificateObject)},
        {CreateAuthenticationObject, CreateEmptyAuthenticationObject, -1,
         Entry("30 03 04 01 45", "", kPasswordType), typeid(CPasswordObject)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type.name());
        const std::unique_ptr<CCIO> object = row.create(row.tag, row.der);
        ASSERT_TRUE(object);
        // typeid gives the dynamic type for a reference to a polymorphic base. The named reference
        // keeps the call of operator* out of the typeid operand.
        const CCIO& created = *object;
        EXPECT_EQ(typeid(created), row.type);
        EXPECT_EQ(object->ChoiceTag(), row.tag);
        EXPECT_EQ(object->ID(), Hex("45"));
        const std::unique_ptr<CCIO> empty = row.createEmpty(row.tag);
        ASSERT_TRUE(empty);
        const CCIO& createdEmpty = *empty;
        EXPECT_EQ(typeid(createdEmpty), row.type);
        // A tag outside the CHOICE is no error for the create functions: they return null and
        // leave the decision to the caller.
        EXPECT_EQ(row.create(0, row.der), nullptr);
        EXPECT_EQ(row.createEmpty(2), nullptr);
    }
}

TEST(CioObjectsTest, EnvelopeAndCommonAttributes)
{
    // Spelled out in full instead of built by Entry, whose common attributes have no label, authId
    // or userConsent. The path is an empty OCTET STRING, and the entry still comes back byte for
    // byte.
    const Bytes der = Hex("30 29 30 0F 0C 03 4B 65 79 03 02 07 80 04 01 01 02 01 03 "
                          "30 06 04 01 45 03 01 00 A0 02 30 00 A1 0A 30 08 30 02 04 00 02 02 04 00");
    const CPrivateRSAKeyObject key(der);
    EXPECT_EQ(key.Label(), Hex("4B 65 79"));
    EXPECT_EQ(key.AuthId(), Hex("01"));
    EXPECT_EQ(key.UserConsent(), 3);
    EXPECT_EQ(key.ModulusLength(), 1024);
    EXPECT_EQ(key.Encode(), der);

    // Without authId, ID is empty: the first field of the class attributes is another.
    const CPasswordObject password(Entry("30 03 02 01 05", "", kPasswordType));
    // The class layer holds just 02 01 05. Fields are matched by their tag, so the INTEGER is
    // taken as authReference and not as a damaged authId.
    EXPECT_TRUE(password.ID().empty());
    EXPECT_EQ(password.AuthReference(), 5);
    EXPECT_TRUE(password.Label().empty());
    EXPECT_EQ(password.UserConsent(), -1);

    // No typeAttributes, no classAttributes, not a SEQUENCE, cut short, a type layer
    // that is no SEQUENCE.
    const struct {
        // Whole entries, as the fault is in the envelope. The fourth claims 0x10 = 16 octets of
        // contents and has 12. In the last, [1] holds a NULL.
        const char* der;
        pki::CauseCode cause;
    } bad[] = {
        {"30 15 30 03 03 01 00 30 0A 04 01 07 03 02 07 80 02 01 05 A0 02 30 00",
         pki::ccMissingComponent},
        {"30 05 30 03 03 01 00", pki::ccMissingComponent},
        {"02 01 00", pki::ccTypeMismatch},
        {"30 10 30 03 03 01 00 30 06 04 01 45 03 01", pki::ccTruncated},
        {"30 11 30 03 03 01 00 30 06 04 01 45 03 01 00 A1 02 05 00", pki::ccTypeMismatch},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.der);
        // The type is chosen by the -1 and not by the first byte, so even 02 01 00 gets as far as
        // the decoder, which reports the mismatch.
        EXPECT_PKI_CAUSE(CreatePublicKeyObject(-1, Hex(row.der)), row.cause);
    }
}

TEST(CioObjectsTest, KeyClassAttributes)
{
    // native: absent reads TRUE and is not written, FALSE is kept, TRUE is dropped.
    const struct {
        // The last row has a second BIT STRING after usage. It is empty, so the mask is 0 as for
        // an absent one, and HasAccessFlags alone tells the two apart.
        const char* der;
        bool native;
        bool hasAccessFlags;
        const char* encoding;  // as decoded when null
    } rows[] = {
        {kKey, true, false, nullptr},
        {"30 09 04 01 45 03 01 00 01 01 00", false, false, nullptr},
        {"30 09 04 01 45 03 01 00 01 01 FF", true, false, kKey},
        {"30 09 04 01 45 03 01 00 03 01 00", true, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.der);
        const CPrivateRSAKeyObject key(Entry(row.der, "30 00", kPrivateRSAType));
        EXPECT_EQ(key.Native(), row.native);
        EXPECT_EQ(key.HasAccessFlags(), row.hasAccessFlags);
        EXPECT_EQ(key.AccessFlags(), 0);
        EXPECT_EQ(key.Usage(), 0);
        EXPECT_EQ(key.KeyReference(), -1);
        EXPECT_EQ(key.EncodeClassAttributes(), Hex(row.encoding ? row.encoding : row.der));
    }

    // Every optional field is present. endDate is [0] IMPLICIT, so its 80 replaces the 18 that
    // startDate shows. The two numbers in [1] are not read by a getter here; the re-encoding at
    // the end shows that they are kept.
    const char* full = "30 39 04 01 45 03 02 05 60 03 02 03 88 02 02 00 81 "
                       "18 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A "
                       "80 0F 32 30 33 34 31 32 33 31 32 33 35 39 35 39 5A A1 06 02 01 01 02 01 02";
    const CPublicRSAKeyObject key(Entry(full, "30 00", kPublicRSAType));
    EXPECT_EQ(key.ID(), Hex("45"));
    EXPECT_EQ(key.Usage(), 0x6);
    // 03 88 has three unused bits and 1000 1000, flags 0 and 4: 0x01 + 0x10 = 0x11.
    EXPECT_EQ(key.AccessFlags(), 0x11);
    // Written as 02 02 00 81: without the 00 the INTEGER would be negative, as the top bit of 81
    // is set.
    EXPECT_EQ(key.KeyReference(), 129);
    EXPECT_EQ(key.StartDate(), "20240101000000");
    EXPECT_EQ(key.EndDate(), "20341231235959");
    EXPECT_EQ(key.EncodeClassAttributes(), Hex(full));

    // A new key writes its empty iD and usage 0, and no keyReference.
    EXPECT_EQ(CPrivateRSAKeyObject().EncodeClassAttributes(), Hex("30 05 04 00 03 01 00"));

    CommonKeyAttributes dated;
    // 13 digits where YYYYMMDDhhmmss needs 14. The field takes any string, and the check comes
    // when it is encoded.
    dated.startDate = "2024010100000";
    EXPECT_PKI_CAUSE(dated.Encode(), pki::ccInvalidParameter);

    const struct {
        // The third row is a BOOLEAN of two octets, the fourth a keyReference of 2^32, which does
        // not fit, and the fifth a time that ends after the year.
        const char* der;
        pki::CauseCode cause;
    } bad[] = {
        {"30 03 04 01 45", pki::ccMissingComponent},        // no usage
        {"30 03 03 01 00", pki::ccMissingComponent},        // no iD
        {"30 0A 04 01 45 03 01 00 01 02 00 00", pki::ccTypeMismatch},
        {"30 0D 04 01 45 03 01 00 02 05 01 00 00 00 00", pki::ccValueTooLarge},
        {"30 0C 04 01 45 03 01 00 18 04 32 30 32 34", pki::ccTruncated},
        {"30 0A 04 01 45 03 01 00 A0 02 05 00", pki::ccTypeMismatch},  // a constructed endDate
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.der);
        EXPECT_PKI_CAUSE(CreatePrivateKeyObject(-1, Entry(row.der, "30 00", kPrivateRSAType)),
                         row.cause);
    }
}

TEST(CioObjectsTest, KeySubClassAttributes)
{
    // The name, then the key identifiers in [0]. IdType 4 is the INTEGER inside the one
    // identifier.
    const char* privateLayer = "30 1A 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 4B 31 "
                               "A0 09 30 07 02 01 04 04 02 AB CD";
    const CPrivateRSAKeyObject privateKey(Entry(kKey, privateLayer, kPrivateRSAType));
    EXPECT_EQ(privateKey.Name(), Hex(kName));
    ASSERT_EQ(privateKey.KeyIdentifiers().size(), 1u);
    EXPECT_EQ(privateKey.KeyIdentifiers()[0].IdType(), 4);
    EXPECT_EQ(privateKey.EncodeSubClassAttributes(), Hex(privateLayer));

    // In a public key [0] is the trusted usage and the identifiers move to [2], so the two layers
    // cannot share one table of tags.
    const char* publicLayer = "30 20 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 4B 31 "
                              "A0 04 03 02 05 60 A2 09 30 07 02 01 04 04 02 AB CD";
    const CPublicRSAKeyObject publicKey(Entry(kKey, publicLayer, kPublicRSAType));
    EXPECT_EQ(publicKey.Name(), Hex(kName));
    EXPECT_EQ(publicKey.TrustedUsage().KeyUsage(), 6);
    EXPECT_EQ(publicKey.KeyIdentifiers().size(), 1u);
    EXPECT_EQ(publicKey.EncodeSubClassAttributes(), Hex(publicLayer));

    // An absent subclass layer leaves the fields empty and is written empty.
    const CPublicRSAKeyObject bare(Entry(kKey, "", kPublicRSAType));
    // Entry leaves [0] out altogether for an empty string, while the key writes an empty SEQUENCE,
    // so such an entry grows when it is written back.
    EXPECT_TRUE(bare.Name().empty());
    EXPECT_TRUE(bare.TrustedUsage().IsEmpty());
    EXPECT_EQ(bare.EncodeSubClassAttributes(), Hex("30 00"));

    // An identifier without a type encodes to nothing, which is no value.
    CommonPrivateKeyAttributes unset;
    // The default identifier has no type yet. Encoding raises an error instead of leaving the
    // identifier out unnoticed.
    unset.keyIdentifiers.emplace_back();
    EXPECT_PKI_CAUSE(unset.Encode(), pki::ccEmptyValue);
    // The DER is well formed but identifier type 0 is out of range, so the cause is one of iso and
    // not of pki.
    EXPECT_ISO_CAUSE(CPrivateRSAKeyObject(Entry(kKey, "30 09 A0 07 30 05 02 01 00 04 00",
                                                kPrivateRSAType)),
                     iso::ccBadData);
}

TEST(CioObjectsTest, KeyTypeAttributes)
{
    const CPrivateRSAKeyObject privateKey(Entry(kKey, "30 00", kPrivateRSAType));
    EXPECT_EQ(privateKey.Value().EfidOrPath(), Hex("4B 01"));
    EXPECT_EQ(privateKey.ModulusLength(), 1024);
    EXPECT_EQ(privateKey.KeyInfo().Parameters(), Hex("05 00"));
    EXPECT_EQ(privateKey.EncodeTypeAttributes(), Hex(kPrivateRSAType));
    // modulusLength is written when unknown.
    EXPECT_EQ(CPrivateRSAKeyObject().EncodeTypeAttributes(), Hex("30 07 30 02 04 00 02 01 FF"));

    const CPublicRSAKeyObject publicKey(Entry(kKey, "30 00", kPublicRSAType));
    EXPECT_EQ(publicKey.ChoiceTag(), -1);
    ASSERT_EQ(publicKey.Value().Kind(), ObjectValue::kDirect);
    // Data is a full RSA public key structure, ready for CRSAPublicKey; Modulus then drops the 00
    // that DER needs before 80 01.
    EXPECT_EQ(CRSAPublicKey(publicKey.Value().Data()).Modulus(), Hex("80 01"));
    EXPECT_EQ(publicKey.ModulusLength(), 16);
    EXPECT_TRUE(publicKey.KeyInfo().IsEmpty());
    EXPECT_EQ(publicKey.EncodeTypeAttributes(), Hex(kPublicRSAType));

    const CPublicDHKeyObject dhKey(Entry(kKey, "30 00", kDHType, 1));
    // The public value keeps its INTEGER header, as Data gives back the whole value found inside
    // [0].
    EXPECT_EQ(dhKey.Value().Data(), Hex("02 01 2A"));
    const CDomainParameters group(dhKey.KeyInfo().Parameters());
    EXPECT_EQ(group.P(), Hex("17"));
    EXPECT_EQ(group.G(), Hex("05"));
    EXPECT_EQ(group.Q(), Hex("0B"));
    EXPECT_EQ(dhKey.EncodeTypeAttributes(), Hex(kDHType));

    // The path is there but modulusLength is not. It is mandatory on reading, although a new key
    // writes it as -1.
    EXPECT_PKI_CAUSE(CPrivateRSAKeyObject(Entry(kKey, "30 00", "30 06 30 04 04 02 4B 01")),
                     pki::ccMissingComponent);
    EXPECT_PKI_CAUSE(CPublicRSAKeyObject(Entry(kKey, "30 00", "30 00")), pki::ccMissingComponent);
    EXPECT_PKI_CAUSE(CPublicDHKeyObject(Entry(kKey, "30 00", "30 08 A0 03 02 01 2A 02 01 01")),
                     pki::ccTypeMismatch);  // keyInfo by reference
    // A value of kind 0 cannot be written.
    EXPECT_PKI_CAUSE(CPublicRSAKeyObject().EncodeTypeAttributes(), pki::ccEmptyValue);
    // The failure of one layer passes through the Encode of the whole object, so no entry without
    // a value comes out.
    EXPECT_PKI_CAUSE(CPublicDHKeyObject().Encode(), pki::ccEmptyValue);
}

TEST(CioObjectsTest, CertificateClassAttributes)
{
    // Two UTCTimes on either side of the century rule: year 49 becomes 2049 and year 50 becomes
    // 1950. notAfter thus lies before notBefore, and decoding does not object to the order.
    const char* utc = "30 23 04 01 45 A4 1E 17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A "
                      "17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A";
    CX509CertificateObject certificate(Entry(utc, "", kX509Type));
    EXPECT_FALSE(certificate.Authority());
    EXPECT_EQ(certificate.Validity().notBefore, "20491231235959");
    EXPECT_EQ(certificate.Validity().notAfter, "19500101000000");
    // Each time gains the two century digits when written as GeneralizedTime, 0D to 0F, so
    // validity grows from 1E to 22 and the layer from 23 to 27.
    EXPECT_EQ(certificate.EncodeClassAttributes(),
              Hex("30 27 04 01 45 A4 22 18 0F 32 30 34 39 31 32 33 31 32 33 35 39 35 39 5A "
                  "18 0F 31 39 35 30 30 31 30 31 30 30 30 30 30 30 5A"));

    // Validity is written as a pair or not at all: with notAfter empty the [4] is left out, though
    // the getter still returns notBefore.
    certificate.SetValidity({"20240101000000", ""});
    EXPECT_EQ(certificate.Validity().notBefore, "20240101000000");
    EXPECT_TRUE(certificate.Validity().notAfter.empty());
    EXPECT_EQ(certificate.EncodeClassAttributes(), Hex("30 03 04 01 45"));
    // Setting a time of 13 digits succeeds; the length is checked on encoding.
    certificate.SetValidity({"2024010100000", "20251231235959"});
    EXPECT_PKI_CAUSE(certificate.Encode(), pki::ccInvalidParameter);

    // An unlisted [3] stops the rows before validity.
    const CX509CertificateObject blocked(Entry(
        "30 25 04 01 45 A3 00 A4 1E 17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A "
        "17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A",
        "", kX509Type));
    // Decoding stops quietly here: no exception tells the caller that the [4] behind the unknown
    // element was not read.
    EXPECT_TRUE(blocked.Validity().notBefore.empty());
    EXPECT_TRUE(blocked.Validity().notAfter.empty());

    // authority TRUE, usage in [1], identifiers in [2] and validity in [4]. The fields without a
    // getter call here are covered by the comparison of the encoding.
    const char* full = "30 3B 04 01 45 01 01 FF A1 04 03 02 05 60 A2 09 30 07 02 01 04 04 02 AB CD "
                       "A4 22 18 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A "
                       "18 0F 32 30 32 35 31 32 33 31 32 33 35 39 35 39 5A";
    const CX509CertificateObject authority(Entry(full, "", kX509Type));
    EXPECT_TRUE(authority.Authority());
    EXPECT_EQ(authority.EncodeClassAttributes(), Hex(full));
    // An explicit FALSE equals the default, so the three octets 01 01 00 are not written back.
    EXPECT_EQ(CX509CertificateObject(Entry("30 06 04 01 45 01 01 00", "", kX509Type))
                  .EncodeClassAttributes(),
              Hex("30 03 04 01 45"));

    const struct {
        // iD is mandatory for a certificate, and validity needs both times. In the last row the
        // INTEGER in first place decides the cause, not the short time after it.
        const char* der;
        pki::CauseCode cause;
    } bad[] = {
        {"30 00", pki::ccMissingComponent},
        {"30 14 04 01 45 A4 0F 17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A",
         pki::ccMissingComponent},
        {"30 1B 04 01 45 A4 16 17 05 34 39 31 32 33 17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A",
         pki::ccTruncated},
        {"30 0C 04 01 45 A4 07 02 01 01 17 02 34 39", pki::ccTypeMismatch},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.der);
        EXPECT_PKI_CAUSE(CreateCertificateObject(-1, Entry(row.der, "", kX509Type)), row.cause);
    }
}

TEST(CioObjectsTest, X509CertificateTypeAttributes)
{
    const CX509CertificateObject certificate(Entry("30 03 04 01 45", "", kX509Type));
    EXPECT_EQ(certificate.Value().Kind(), ObjectValue::kPath);
    EXPECT_EQ(CPath(certificate.Value().Data()).EfidOrPath(), Hex("43 31"));
    EXPECT_EQ(certificate.Subject(), Hex(kName));
    // The issuer is stored in the entry as A0 0D and handed out as 30 0D, an ordinary Name that
    // can be compared with others.
    EXPECT_EQ(certificate.Issuer(), Hex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41"));
    EXPECT_EQ(certificate.SerialNumber(), Hex("02 02 12 34"));
    // A certificate has no subclass layer. The empty encoding makes Encode omit [0], where a key
    // writes an empty SEQUENCE.
    EXPECT_TRUE(certificate.EncodeSubClassAttributes().empty());
    EXPECT_EQ(certificate.EncodeTypeAttributes(), Hex(kX509Type));
    EXPECT_EQ(certificate.Encode(), Entry("30 03 04 01 45", "", kX509Type));

    // A URL as the value and nothing after it: subject, issuer and serial number are optional,
    // read as empty and stay unwritten.
    const CX509CertificateObject bare(Entry("30 03 04 01 45", "", "30 04 13 02 41 42"));
    EXPECT_EQ(bare.Value().Kind(), ObjectValue::kPrintableUrl);
    EXPECT_TRUE(bare.Subject().empty());
    EXPECT_TRUE(bare.Issuer().empty());
    EXPECT_TRUE(bare.SerialNumber().empty());
    EXPECT_EQ(bare.EncodeTypeAttributes(), Hex("30 04 13 02 41 42"));

    EXPECT_PKI_CAUSE(CX509CertificateObject(Entry("30 03 04 01 45", "", "30 00")),
                     pki::ccMissingComponent);
    // 80 is [0] without the constructed bit, so its contents cannot be the elements of a Name.
    EXPECT_PKI_CAUSE(CX509CertificateObject(Entry("30 03 04 01 45", "", "30 08 30 02 04 00 80 02 43 41")),
                     pki::ccTypeMismatch);  // a primitive issuer
    EXPECT_PKI_CAUSE(CX509CertificateObject().Encode(), pki::ccEmptyValue);
}

TEST(CioObjectsTest, AuthenticationClassAttributes)
{
    // The three fields are optional and matched by tag, so [0] is read as seIdentifier even when
    // it comes first.
    CommonAuthenticationObjectAttributes attributes(Hex("30 03 80 01 02"));
    EXPECT_TRUE(attributes.authId.empty());
    EXPECT_EQ(attributes.authReference, -1);
    EXPECT_EQ(attributes.seIdentifier, 2);
    EXPECT_EQ(attributes.Encode(), Hex("30 03 80 01 02"));

    const CPasswordObject password(Entry("30 09 04 01 01 02 01 05 80 01 02", "", kPasswordType));
    EXPECT_EQ(password.ID(), Hex("01"));
    EXPECT_EQ(password.AuthReference(), 5);
    EXPECT_EQ(password.SeIdentifier(), 2);
    EXPECT_EQ(password.EncodeClassAttributes(), Hex("30 09 04 01 01 02 01 05 80 01 02"));
    EXPECT_EQ(CPasswordObject().EncodeClassAttributes(), Hex("30 00"));
    // A0 is the number of seIdentifier but constructed, which does not fit an INTEGER.
    EXPECT_PKI_CAUSE(CPasswordObject(Entry("30 04 A0 02 05 00", "", kPasswordType)), pki::ccTypeMismatch);
}

TEST(CioObjectsTest, PasswordAttributes)
{
    const CPasswordObject minimal(Entry("30 00", "", kPasswordType));
    EXPECT_EQ(minimal.PwdFlags(), 0x30);
    EXPECT_EQ(minimal.PwdType(), 1);
    EXPECT_EQ(minimal.MinLength(), 4);
    EXPECT_EQ(minimal.StoredLength(), 8);
    EXPECT_EQ(minimal.MaxLength(), -1);
    EXPECT_EQ(minimal.PwdReference(), 0);
    EXPECT_FALSE(minimal.HasPadChar());
    EXPECT_EQ(minimal.PadChar(), 0xFF);
    EXPECT_EQ(minimal.EncodeTypeAttributes(), Hex(kPasswordType));

    // pwdReference is 80 02 00 81, [0] with the number 129, so the 04 01 00 after it is the pad
    // character. The time and the path at the end are seen only through the re-encoding.
    const char* full = "30 30 03 02 02 0C 0A 01 01 02 01 04 02 01 08 02 01 08 80 02 00 81 04 01 00 "
                       "18 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A 30 06 04 04 3F 00 50 15";
    const CPasswordObject password(Entry("30 00", "", full));
    EXPECT_EQ(password.MaxLength(), 8);
    EXPECT_EQ(password.PwdReference(), 129);
    EXPECT_TRUE(password.HasPadChar());
    EXPECT_EQ(password.PadChar(), 0x00);
    EXPECT_EQ(password.EncodeTypeAttributes(), Hex(full));

    // A new password writes pwdType -1 as ENUMERATED FF and leaves pwdReference 0 out.
    const CPasswordObject fresh;
    EXPECT_EQ(fresh.EncodeTypeAttributes(), Hex("30 0C 03 01 00 0A 01 FF 02 01 FF 02 01 FF"));
    // The -1 values survive a round trip, as FF is -1 in a one-octet INTEGER or ENUMERATED.
    const auto decoded = As<CPasswordObject>(CreateAuthenticationObject(-1, fresh.Encode()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->PwdType(), -1);
    EXPECT_EQ(decoded->Encode(), fresh.Encode());

    // The pad character has to be exactly one octet; two octets here and none in the next check
    // are both refused.
    EXPECT_ISO_CAUSE(CPasswordObject(Entry("30 00", "", "30 11 03 02 02 0C 0A 01 01 02 01 04 02 01 08 "
                                                        "04 02 00 00")),
                     iso::ccBadData);
    EXPECT_ISO_CAUSE(CPasswordObject(Entry("30 00", "", "30 0F 03 02 02 0C 0A 01 01 02 01 04 02 01 08 "
                                                        "04 00")),
                     iso::ccBadData);
    const struct {
        // In the last row [0] stands where storedLength should be. Its tag belongs to
        // pwdReference, so storedLength counts as missing and not as mistyped.
        const char* der;
        pki::CauseCode cause;
    } bad[] = {
        {"30 0A 03 02 02 0C 02 01 04 02 01 08", pki::ccMissingComponent},  // no pwdType
        {"30 09 0A 01 01 02 01 04 02 01 08", pki::ccMissingComponent},     // no pwdFlags
        {"30 0A 03 02 02 0C 0A 01 01 02 01 04", pki::ccMissingComponent},  // no storedLength
        {"30 13 03 02 02 0C 0A 01 01 02 01 04 02 01 08 18 04 32 30 32 34", pki::ccTruncated},
        {"30 0D 03 02 02 0C 0A 01 01 02 01 04 80 01 08", pki::ccMissingComponent},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.der);
        EXPECT_PKI_CAUSE(CreateAuthenticationObject(-1, Entry("30 00", "", row.der)), row.cause);
    }
}

} // namespace
