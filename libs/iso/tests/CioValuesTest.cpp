/*
 * Checks the small value types that directory entries are made of: flag masks, usages, credential
 * identifiers, object values, key information, domain parameters and RSA keys. Each is decoded
 * from hex, read through its getters and encoded again, or filled by setters and encoded. Bad
 * structure raises a cause of pki, while a well-formed value out of range raises one of iso.
 */
#include "iso/CioSchema.h"
#include "iso/CioValues.h"

#include "Cause.h"
#include "Hex.h"

#include "pki/Errors.h"

#include <gtest/gtest.h>

namespace {

using namespace iso;
using iso::test::Hex;

TEST(CioValuesTest, FlagMasksAndNamedBitStrings)
{
    const struct {
        // Flag 0 is the leftmost bit of the first octet and mask bit 0. 0x201 has flags 0 and 9,
        // octets 80 40; the six zero bits after flag 9 are cut and counted as unused, hence 06.
        std::uint32_t mask;
        const char* der;
    } rows[] = {
        {0x06, "03 02 05 60"},
        {0, "03 01 00"},
        {0x80000000u, "03 05 00 00 00 00 01"},
        {1, "03 02 07 80"},
        {0x201, "03 03 06 80 40"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.der);
        EXPECT_EQ(BitStringFromFlags(row.mask).Encode(), Hex(row.der));
        EXPECT_EQ(FlagsFromBitString(pki::CAsn1BitString(pki::CAsn1Value(Hex(row.der)))), row.mask);
    }
    // Bits beyond 31 are ignored.
    const pki::CAsn1BitString five{pki::CAsn1Value(Hex("03 06 00 00 00 00 01 FF"))};
    EXPECT_EQ(FlagsFromBitString(five), 0x80000000u);
}

TEST(CioValuesTest, Usage)
{
    // -1 means that no key usage is present; the next value has one without flags, which reads 0
    // and is not empty.
    const CUsage empty(Hex("30 00"));
    EXPECT_EQ(empty.KeyUsage(), -1);
    EXPECT_TRUE(empty.ExtKeyUsage().empty());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Encode(), Hex("30 00"));
    EXPECT_EQ(CUsage().Encode(), Hex("30 00"));

    const CUsage zero(Hex("30 03 03 01 00"));
    EXPECT_EQ(zero.KeyUsage(), 0);
    EXPECT_FALSE(zero.IsEmpty());
    EXPECT_EQ(zero.Encode(), Hex("30 03 03 01 00"));

    // Read as trustedUsage [0] IMPLICIT: the view retags it.
    const Bytes full = Hex("A0 0F 03 02 05 60 30 09 06 07 2B 06 01 05 05 07 03");
    const CUsage usage(full);
    EXPECT_EQ(usage.KeyUsage(), 6);
    EXPECT_EQ(usage.ExtKeyUsage(), std::vector<std::string>{"1 3 6 1 5 5 7 3"});
    // The usage is written with the plain 30. Putting [0] back is left to the structure that holds
    // it.
    EXPECT_EQ(usage.Encode(), Hex("30 0F 03 02 05 60 30 09 06 07 2B 06 01 05 05 07 03"));

    // Assigning to the copy must leave usage as it was, so the two may not share changeable state.
    CUsage copy = usage;
    copy = empty;
    EXPECT_EQ(usage.KeyUsage(), 6);
    EXPECT_TRUE(copy.IsEmpty());

    // An unlisted element blocks the rows after it.
    EXPECT_TRUE(CUsage(Hex("30 06 04 01 00 03 01 00")).IsEmpty());
    EXPECT_PKI_CAUSE(CUsage(Hex("04 00")), pki::ccTypeMismatch);
}

TEST(CioValuesTest, CredentialIdentifier)
{
    const CCredentialIdentifier id(Hex("30 07 02 01 04 04 02 AB CD"));
    EXPECT_EQ(id.IdType(), 4);
    // The value keeps its own tag and length, as its type can vary.
    EXPECT_EQ(id.IdValue(), Hex("04 02 AB CD"));
    EXPECT_EQ(id.Encode(), Hex("30 07 02 01 04 04 02 AB CD"));

    // Types run from 1 to 9. Here 10 and 0 are bad data, while the setter below reports the same
    // numbers as an invalid parameter.
    EXPECT_ISO_CAUSE(CCredentialIdentifier(Hex("30 05 02 01 0A 04 00")), iso::ccBadData);
    EXPECT_ISO_CAUSE(CCredentialIdentifier(Hex("30 05 02 01 00 04 00")), iso::ccBadData);
    // The type is 2^32 + 1. Cut to 32 bits it would read as the valid type 1, so it has to be
    // refused for its size.
    EXPECT_PKI_CAUSE(CCredentialIdentifier(Hex("30 09 02 05 01 00 00 00 01 04 00")), pki::ccValueTooLarge);
    EXPECT_PKI_CAUSE(CCredentialIdentifier(Hex("30 03 02 01 01")), pki::ccMissingComponent);

    CCredentialIdentifier built;
    EXPECT_TRUE(built.Encode().empty());
    EXPECT_ISO_CAUSE(built.SetIdType(0), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(built.SetIdType(10), iso::ccInvalidParameter);
    built.SetIdType(9);
    // SetIdValue takes the bare bytes and wraps them in an OCTET STRING, so 01 comes back as 04 01
    // 01.
    built.SetIdValue(Hex("01"));
    EXPECT_EQ(built.IdValue(), Hex("04 01 01"));
    EXPECT_EQ(built.Encode(), Hex("30 06 02 01 09 04 01 01"));
}

TEST(CioValuesTest, ObjectValueAlternatives)
{
    const struct {
        // What Data holds depends on the kind: a path keeps its header, [0] is unwrapped, a URL is
        // the text alone and [3] gets a 30 in place of A3. An unknown alternative is no error; it
        // gives kNone and encodes to nothing.
        const char* der;
        int kind;
        const char* data;
        const char* encoding;  // as decoded when null
    } rows[] = {
        {"30 03 04 01 3F", ObjectValue::kPath, "30 03 04 01 3F", nullptr},
        {"A0 05 04 03 01 02 03", ObjectValue::kDirect, "04 03 01 02 03", nullptr},
        {"13 01 41", ObjectValue::kPrintableUrl, "41", nullptr},
        {"16 02 61 62", ObjectValue::kIA5Url, "61 62", nullptr},
        {"A3 03 04 01 00", ObjectValue::kUrlWithDigest, "30 03 04 01 00", nullptr},
        {"02 01 05", ObjectValue::kNone, "", ""},
        {"A1 03 02 01 05", ObjectValue::kNone, "", ""},
        {"61 00", ObjectValue::kNone, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.der);
        const CObjectValue value(Hex(row.der));
        EXPECT_EQ(value.Kind(), row.kind);
        EXPECT_EQ(value.Data(), Hex(row.data));
        EXPECT_EQ(value.Encode(), Hex(row.encoding ? row.encoding : row.der));
    }
    EXPECT_EQ(CObjectValue().Kind(), ObjectValue::kNone);
    // [0] has to hold a single value; this one holds two.
    EXPECT_PKI_CAUSE(CObjectValue(Hex("A0 06 02 01 05 02 01 06")), pki::ccTypeMismatch);
    EXPECT_PKI_CAUSE(CObjectValue(Hex("30 05 04 01")), pki::ccTruncated);
}

TEST(CioValuesTest, KeyInfo)
{
    const CKeyInfo info(Hex("30 02 05 00"));
    EXPECT_EQ(info.Parameters(), Hex("05 00"));
    EXPECT_EQ(info.Operations(), -1);
    EXPECT_FALSE(info.IsEmpty());
    EXPECT_EQ(info.Encode(), Hex("30 02 05 00"));

    const CKeyInfo withOps(Hex("30 06 05 00 03 02 06 40"));
    // 06 40 has flag 1 set, mask 2. Absent operations read -1, as in the first value.
    EXPECT_EQ(withOps.Operations(), 2);
    EXPECT_EQ(withOps.Encode(), Hex("30 06 05 00 03 02 06 40"));

    CKeyInfo empty;
    EXPECT_TRUE(empty.IsEmpty());
    empty.SetNullParameters();
    EXPECT_EQ(empty.Encode(), Hex("30 02 05 00"));

    EXPECT_PKI_CAUSE(CKeyInfo(Hex("02 01 01")), pki::ccTypeMismatch);
    EXPECT_PKI_CAUSE(CKeyInfo(Hex("30 00")), pki::ccMissingComponent);
    EXPECT_PKI_CAUSE(CKeyInfo().Encode(), pki::ccEmptyValue);
}

TEST(CioValuesTest, DomainParameters)
{
    // The order is p, g, q. The 00 before FB is the sign octet: P drops it and Encode puts it
    // back.
    const CDomainParameters plain(Hex("30 0A 02 02 00 FB 02 01 02 02 01 05"));
    EXPECT_EQ(plain.P(), Hex("FB"));
    EXPECT_EQ(plain.G(), Hex("02"));
    EXPECT_EQ(plain.Q(), Hex("05"));
    EXPECT_TRUE(plain.J().empty());
    EXPECT_FALSE(plain.HasValidationParms());
    EXPECT_TRUE(plain.Seed().empty());
    EXPECT_EQ(plain.PgenCounter(), 0);
    EXPECT_EQ(plain.Encode(), Hex("30 0A 02 02 00 FB 02 01 02 02 01 05"));

    const Bytes full = Hex("30 16 02 02 00 FB 02 01 02 02 01 05 02 01 07 30 07 03 02 00 AA 02 01 11");
    const CDomainParameters parms(full);
    EXPECT_EQ(parms.J(), Hex("07"));
    EXPECT_TRUE(parms.HasValidationParms());
    EXPECT_EQ(parms.Seed(), Hex("AA"));
    EXPECT_EQ(parms.PgenCounter(), 17);
    EXPECT_EQ(parms.Encode(), full);

    CDomainParameters set = plain;
    // The seed is a BIT STRING, so its leading 00 counts and is kept, unlike that of an integer.
    // The first 00 of its contents is the number of unused bits.
    set.SetValidationParms(Hex("00 80"), 3);
    EXPECT_EQ(set.Encode(), Hex("30 14 02 02 00 FB 02 01 02 02 01 05 30 08 03 03 00 00 80 02 01 03"));
    EXPECT_FALSE(plain.HasValidationParms());

    EXPECT_PKI_CAUSE(CDomainParameters(Hex("30 06 02 01 01 02 01 02")), pki::ccMissingComponent);
    // The validation parameters have a seed but no counter, and they need both.
    EXPECT_PKI_CAUSE(CDomainParameters(Hex("30 0F 02 01 01 02 01 02 02 01 03 30 04 03 02 00 AA")),
                     pki::ccMissingComponent);
}

TEST(CioValuesTest, RsaPublicKey)
{
    const CRSAPublicKey key(Hex("30 08 02 03 00 80 01 02 01 03"));
    EXPECT_EQ(key.Modulus(), Hex("80 01"));
    EXPECT_EQ(key.PublicExponent(), Hex("03"));

    CRSAPublicKey built;
    built.SetModulus(Hex("80 01"));
    built.SetPublicExponent(Hex("01 00 01"));
    EXPECT_EQ(built.Encode(), Hex("30 0A 02 03 00 80 01 02 03 01 00 01"));
    const CRSAPublicKey copy = built;
    // The copy was taken before this assignment and must keep the exponent 01 00 01.
    built = key;
    EXPECT_EQ(copy.PublicExponent(), Hex("01 00 01"));
    EXPECT_EQ(built.Encode(), Hex("30 08 02 03 00 80 01 02 01 03"));
    // Integers are written in their minimal (DER) form: leading zero bytes go.
    built.SetModulus(Hex("00 00 80 01"));
    built.SetPublicExponent(Hex("00 03"));
    EXPECT_EQ(built.Encode(), Hex("30 08 02 03 00 80 01 02 01 03"));

    EXPECT_PKI_CAUSE(CRSAPublicKey(Hex("30 03 02 01 05")), pki::ccMissingComponent);
    // An INTEGER has at least one octet of contents, so 02 00 is refused and not read as zero.
    EXPECT_PKI_CAUSE(CRSAPublicKey(Hex("30 05 02 00 02 01 03")), pki::ccTypeMismatch);
}

} // namespace
