/*
 * Checks decoding, encoding, text conversion and identifier search of CAsn1Object, with inputs
 * written as hex. Decoding is compared with CAsn1Value as the reference, so the two trees must
 * accept and refuse the same bytes; the other tests compare with fixed bytes, texts and exception
 * causes.
 */
#include "pki/Asn1Object.h"
#include "pki/Asn1Value.h"

#include "Asn1Testing.h"

namespace {

using pki::CAsn1Object;
using pki::testing::CauseOf;
using pki::testing::Hex;
using pki::testing::HexOf;
using pki::testing::SecureHex;

CAsn1Object DecodedObject(const char* hex) { return CAsn1Object(Hex(hex)); }

// What a tree makes of the bytes: its encoding, or the cause it threw.
template <class Tree, class Bytes>
std::string Outcome(const Bytes& bytes)
{
    // Success and failure both become a string, so one comparison covers the bytes as well as the
    // cause.
    try {
        return HexOf(Tree(bytes).Encode());
    } catch (const pki::Exception& e) {
        return "cause " + std::to_string(e.Cause());
    }
}

TEST(Asn1ObjectTest, DecodesExactlyAsTheValueTree)
{
    // Sound and broken encodings are mixed: long-form lengths and tags, an indefinite length, a
    // byte left over, and contents shorter than announced. The test asks only that both trees
    // agree, not which result is right.
    const char* inputs[] = {
        "30 03 02 01 05", "04 81 03 41 42 43", "05 00 FF", "1F 8F FF FF FF 7F 00",
        "", "30 80 02 01 05 00 00", "04 05 01 02", "1F", "04", "1F 8F FF FF FF FF 7F 00",
        "04 84 80 00 00 00", "30 03 02 02 05", "30 01 80", "A0 05 30 03 0C 01 41",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_EQ(Outcome<CAsn1Object>(Hex(input)), Outcome<pki::CAsn1Value>(SecureHex(input)));
    }

    // Wraps an empty SEQUENCE in depth - 1 others: depth 1 is 30 00, depth 2 is 30 02 30 00.
    const auto nested = [](int depth) {
        std::string hex = "30 00";
        for (int level = 1; level < depth; ++level)
            hex = "30 " + HexOf(pki::EncodeLength(Hex(hex).size())) + " " + hex;
        return hex;
    };
    // The two depths pin both sides of the nesting limit: 64 levels decode, 65 do not.
    EXPECT_EQ(Outcome<CAsn1Object>(Hex(nested(65))), "cause 6");
    EXPECT_EQ(Outcome<CAsn1Object>(Hex(nested(64))), HexOf(Hex(nested(64))));
}

TEST(Asn1ObjectTest, BuildsAndReencodesObjects)
{
    CAsn1Object empty;
    EXPECT_TRUE(empty.IsModified());
    EXPECT_TRUE(empty.IsDefinite());
    EXPECT_EQ(HexOf(empty.Encode()), "00 00");
    // An indefinite length is written as 80 and closed by 00 00.
    EXPECT_EQ(HexOf(CAsn1Object(0, true, 16, false).Encode()), "30 80 00 00");
    // Class 2 gives 80, constructed adds 20 and the tag number 3, together A3.
    EXPECT_EQ(HexOf(CAsn1Object(2, true, 3, true).Encode()), "A3 00");
    EXPECT_EQ(CauseOf([] { CAsn1Object(0, false, 4, false); }), pki::ccPrimitiveIndefinite);

    CAsn1Object sequence = DecodedObject("30 09 04 81 01 41 02 01 05 05 00");
    CAsn1Object copy(sequence);
    // The INTEGER grows by one byte, so the outer length goes from 09 to 0A. The untouched OCTET
    // STRING must keep its unusual length form 81 01, and the copy made before must not change.
    sequence.Children()[1]->SetContents(Hex("01 00"));
    EXPECT_TRUE(sequence.IsModified());
    EXPECT_EQ(HexOf(sequence.Encode()), "30 0A 04 81 01 41 02 02 01 00 05 00");
    EXPECT_EQ(HexOf(sequence.Contents()), "04 81 01 41 02 02 01 00 05 00");
    EXPECT_FALSE(copy.IsModified());
    EXPECT_EQ(HexOf(copy.Encode()), "30 09 04 81 01 41 02 01 05 05 00");

    // Contents can be set on a primitive object only, and children read from a constructed one
    // only.
    EXPECT_EQ(CauseOf([&] { sequence.SetContents(Hex("00")); }), pki::ccInvalidOperation);
    EXPECT_EQ(CauseOf([] { DecodedObject("05 00").Children(); }), pki::ccInvalidOperation);
}

TEST(Asn1ObjectTest, OidAndTimeTexts)
{
    EXPECT_EQ(DecodedObject("06 03 55 1D 25").OidText(), "2 5 29 37");
    // The largest arc that fits 32 bits. The refused row with 90 80 80 80 00 is one higher,
    // 4294967296.
    EXPECT_EQ(DecodedObject("06 06 2A 8F FF FF FF 7F").OidText(), "1 2 4294967295");
    EXPECT_EQ(DecodedObject("17 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A").TimeText(), "19991231235959");
    EXPECT_EQ(DecodedObject("18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A").TimeText(),
              "20500101000000");

    // The rows cover a wrong class (86, 97), a wrong type (04), empty contents, an arc whose last
    // byte still announces another, times of the wrong length for their type, and a letter among
    // the digits.
    const struct {
        const char* encoding;
        bool oid;
        long cause;
    } refused[] = {
        {"86 03 55 1D 25", true, pki::ccInvalidOperation},
        {"04 03 55 1D 25", true, pki::ccInvalidOperation},
        {"06 00", true, pki::ccEmptyValue},
        {"06 02 55 9D", true, pki::ccIncompleteEncoding},
        {"06 06 2A 90 80 80 80 00", true, pki::ccOidArcTooLarge},
        {"17 0B 39 39 31 32 33 31 32 33 35 39 5A", false, pki::ccTruncated},  // no seconds
        {"17 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A", false, pki::ccTruncated},
        {"18 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A", false, pki::ccTruncated},
        {"17 0D 39 41 31 32 33 31 32 33 35 39 35 39 5A", false, pki::ccTypeMismatch},
        {"97 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A", false, pki::ccInvalidOperation},
        {"04 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A", false, pki::ccInvalidOperation},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.encoding);
        const CAsn1Object object = DecodedObject(row.encoding);
        EXPECT_EQ(CauseOf([&] { row.oid ? object.OidText() : object.TimeText(); }), row.cause);
    }
}

TEST(Asn1ObjectTest, SetsOidAndTimeTexts)
{
    CAsn1Object untyped;
    // A default object takes its tag from the first text set; one that already has another type or
    // class refuses, as the next lines check.
    untyped.SetOidText("2 5 4 3");
    EXPECT_EQ(HexOf(untyped.Encode()), "06 03 55 04 03");
    EXPECT_EQ(CauseOf([] { CAsn1Object(0, false, 4, true).SetOidText("2 5"); }), pki::ccInvalidOperation);
    EXPECT_EQ(CauseOf([] { CAsn1Object(2, false, 6, true).SetOidText("2 5"); }), pki::ccInvalidOperation);
    // The first arc of an object identifier can only be 0, 1 or 2.
    EXPECT_EQ(CauseOf([] { CAsn1Object().SetOidText("5 5"); }), pki::ccBadOidText);

    CAsn1Object late;
    late.SetTimeText("20500101000000");
    // UTCTime has two-digit years and ends with 2049, so 2050 needs GeneralizedTime, tag 24, while
    // 1999 below gets tag 23.
    EXPECT_EQ(late.TagNumber(), 24u);
    EXPECT_EQ(late.TimeText(), "20500101000000");
    CAsn1Object early;
    early.SetTimeText("19991231235959");
    EXPECT_EQ(HexOf(early.Encode()), "17 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A");
    EXPECT_EQ(CauseOf([] { CAsn1Object(1, false, 23, true).SetTimeText("19991231235959"); }),
              pki::ccInvalidOperation);
    // Thirteen digits, one short of a full date and time.
    EXPECT_EQ(CauseOf([] { CAsn1Object().SetTimeText("1949123123595"); }), pki::ccInvalidParameter);
}

TEST(Asn1ObjectTest, FindsOidHoldersAndValuesDepthFirst)
{
    // SEQUENCE {
    //   SET { SEQUENCE { cn, "A" } }, SET { SEQUENCE { cn, "B", cn } },
    //   SEQUENCE { cn }, OCTET STRING { SEQUENCE { cn, "C" } }, cn, "D" }
    const CAsn1Object name = DecodedObject(
        "30 38"
        " 31 0A 30 08 06 03 55 04 03 13 01 41"
        " 31 0F 30 0D 06 03 55 04 03 13 01 42 06 03 55 04 03"
        " 30 05 06 03 55 04 03"
        " 04 0A 30 08 06 03 55 04 03 13 01 43"
        " 06 03 55 04 03 13 01 44");
    std::vector<const CAsn1Object*> holders;
    name.FindOidHolders("2 5 4 3", holders);
    // One for "A", two for "B", one for the SEQUENCE with cn alone and one for the root. The
    // SEQUENCE inside the OCTET STRING is not searched.
    ASSERT_EQ(holders.size(), 5u);
    EXPECT_EQ(HexOf(holders[0]->Encode()), "30 08 06 03 55 04 03 13 01 41");
    EXPECT_EQ(holders[1], holders[2]);  // once per matching child
    EXPECT_EQ(HexOf(holders[3]->Encode()), "30 05 06 03 55 04 03");
    // The root comes last because its own cn stands after the children that were searched before
    // it.
    EXPECT_EQ(holders[4], &name);

    std::vector<const CAsn1Object*> values;
    name.FindOidValues("2 5 4 3", values);
    std::string texts;
    for (const CAsn1Object* value : values)
        texts += scu::AsString(value->Contents());
    // A value is the element right after the identifier, so the cn at the end of the second SET
    // and the lone cn add nothing.
    EXPECT_EQ(texts, "ABD");

    holders.clear();
    name.FindOidHolders("2 5 4 10", holders);
    EXPECT_TRUE(holders.empty());
    // An object without children is searched without an exception, which a certificate that has no
    // extensions relies on.
    CAsn1Object().FindOidHolders("2 5 4 3", holders);
    EXPECT_TRUE(holders.empty());
}

} // namespace
