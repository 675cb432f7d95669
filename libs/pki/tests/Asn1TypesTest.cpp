/*
 * Checks the typed views over decoded ASN.1 values: which tags and forms they accept, how they
 * retag, and how they convert between content bytes and C++ values. Most tests are tables that run
 * hex or text through one view and compare the encoding, the text or the cause thrown. ViewOf puts
 * result and failure into one string, so accepted and refused inputs can share a table. Where a
 * conversion works both ways, the encoding is usually decoded again to show that the two
 * directions agree.
 */
#include "pki/Asn1Types.h"

#include "Asn1Testing.h"

#include <climits>

namespace {

using namespace pki;
using pki::testing::CauseOf;
using pki::testing::Decoded;
using pki::testing::HexOf;
using pki::testing::SecureHex;

// Gives the characters as content bytes, without a terminating zero, for setting and comparing
// text and time values.
scu::SecureBytes Ascii(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Runs a view constructor on the decoded bytes: its encoding, or the cause it threw.
template <class View>
std::string ViewOf(const char* hex)
{
    // Decoding stays outside the try block, so a row with malformed bytes ends the test with an
    // exception and does not pass as a refusal by the view.
    const CAsn1Value value = Decoded(hex);
    try {
        return HexOf(View(value).Encode());
    } catch (const pki::Exception& e) {
        return "cause " + std::to_string(e.Cause());
    }
}

TEST(Asn1TypesTest, ViewsCheckFormAndTagAndRetag)
{
    const struct {
        // A pointer to one instantiation of ViewOf, so a single table can cover many view types.
        std::string (*view)(const char*);
        const char* input;
        const char* result;
    } rows[] = {
        {ViewOf<CAsn1Integer>, "80 01 05", "02 01 05"},
        {ViewOf<CAsn1Integer>, "0A 81 01 05", "0A 81 01 05"},  // ENUMERATED accepted as it is
        {ViewOf<CAsn1Integer>, "04 01 05", "cause 2"},
        {ViewOf<CAsn1Integer>, "02 00", "cause 2"},
        {ViewOf<CAsn1Integer>, "A0 03 02 01 05", "cause 2"},
        {ViewOf<CAsn1Enumerated>, "02 01 05", "0A 01 05"},
        {ViewOf<CAsn1Enumerated>, "9F 20 01 05", "0A 01 05"},
        {ViewOf<CAsn1Boolean>, "01 02 00 00", "cause 2"},
        {ViewOf<CAsn1Boolean>, "81 01 FF", "81 01 FF"},
        {ViewOf<CAsn1BitString>, "03 81 02 07 80", "03 02 07 80"},  // always retagged
        {ViewOf<CAsn1BitString>, "83 02 07 80", "03 02 07 80"},
        {ViewOf<CAsn1BitString>, "03 00", "cause 2"},
        {ViewOf<CAsn1BitString>, "03 01 08", "cause 2"},
        {ViewOf<CAsn1OctetString>, "85 01 41", "85 01 41"},
        {ViewOf<CAsn1OctetString>, "24 03 04 01 41", "cause 2"},
        {ViewOf<CAsn1ObjectIdentifier>, "86 03 55 1D 25", "06 03 55 1D 25"},
        {ViewOf<CAsn1ObjectIdentifier>, "02 01 05", "cause 2"},
        {ViewOf<CAsn1Utf8String>, "0C 02 41 42", "0C 02 41 42"},
        {ViewOf<CAsn1Utf8String>, "13 02 41 42", "cause 2"},
        {ViewOf<CAsn1PrintableString>, "13 02 41 42", "13 02 41 42"},
        {ViewOf<CAsn1Time>, "80 01 41", "80 01 41"},
        {ViewOf<CAsn1Time>, "13 01 41", "cause 2"},
        {ViewOf<CAsn1GeneralizedTime>, "17 01 41", "cause 2"},
        {ViewOf<CAsn1GeneralizedTime>, "80 01 41", "18 01 41"},
        {ViewOf<CAsn1SequenceOf>, "A1 03 02 01 05", "30 03 02 01 05"},
        {ViewOf<CAsn1SequenceOf>, "31 00", "cause 2"},
        {ViewOf<CAsn1SequenceOf>, "02 01 05", "cause 2"},
        {ViewOf<CAsn1SetOf>, "A1 00", "31 00"},
        {ViewOf<CAsn1SetOf>, "30 00", "cause 2"},
        {ViewOf<CAsn1Explicit>, "A1 03 02 01 07", "A1 03 02 01 07"},
        {ViewOf<CAsn1Explicit>, "A0 06 02 01 05 02 01 06", "cause 2"},
        {ViewOf<CAsn1Explicit>, "A0 00", "cause 2"},
        {ViewOf<CAsn1Explicit>, "80 01 05", "cause 2"},
    };
    // A context-specific tag hides the real type, so primitive views accept it: 80 01 05 is read
    // as an INTEGER. Some views then write their universal tag and others, such as CAsn1Boolean
    // with 81 01 FF, keep the tag they found. A BIT STRING needs its leading count of unused bits,
    // from 0 to 7, which is why 03 00 and 03 01 08 are refused.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(row.view(row.input), row.result);
    }

    const CAsn1Value viewed = Decoded("80 01 05");
    EXPECT_EQ(CAsn1Integer(viewed).ToInt(), 5);
    // The view retags itself only; the value it was made from keeps its context-specific tag and
    // its decoded bytes.
    EXPECT_FALSE(viewed.IsModified());
    EXPECT_EQ(viewed.TagClass(), 2);
}

TEST(Asn1TypesTest, IntegersAreMinimalTwosComplement)
{
    const struct {
        int value;
        const char* encoding;
    } ints[] = {{-1, "02 01 FF"},         {128, "02 02 00 80"},
                {0, "02 01 00"},          {127, "02 01 7F"},
                {-128, "02 01 80"},       {-129, "02 02 FF 7F"},
                {INT_MIN, "02 04 80 00 00 00"}, {INT_MAX, "02 04 7F FF FF FF"}};
    // The top bit of the first byte is the sign. So 128 needs two bytes, 00 80, since 80 alone
    // means -128, and -129 becomes FF 7F because 7F alone would be positive.
    for (const auto& row : ints) {
        CAsn1Integer integer(row.value);
        EXPECT_EQ(HexOf(integer.Encode()), row.encoding);
        EXPECT_EQ(CAsn1Integer(Decoded(row.encoding)).ToInt(), row.value);
    }

    const struct {
        const char* bytes;
        const char* stored;
    } minimal[] = {{"00 00 7F", "7F"}, {"00 00 80", "00 80"}, {"FF FF 80", "80"},
                   {"FF 7F", "FF 7F"}, {"00 00 00", "00"},    {"12 00", "12 00"}};
    CAsn1Integer integer(0);
    // A leading 00 or FF is dropped only while the next byte still carries the same sign: FF FF 80
    // shrinks to 80, but FF 7F stays, and 00 00 80 keeps one zero. Zero itself keeps a single
    // byte.
    for (const auto& row : minimal) {
        integer.SetBytes(SecureHex(row.bytes));
        EXPECT_EQ(HexOf(integer.Bytes()), row.stored);
    }
    // An INTEGER has at least one content byte, so empty input is refused in both the signed and
    // the unsigned setter.
    EXPECT_EQ(CauseOf([&] { integer.SetBytes({}); }), ccInvalidParameter);
    EXPECT_EQ(CauseOf([&] { integer.SetUnsignedBytes({}); }), ccInvalidParameter);

    // Unsigned bytes with the top bit set get a 00 in front, or 80 01 would be stored as a
    // negative number. UnsignedBytes takes that zero off again.
    integer.SetUnsignedBytes(SecureHex("80 01"));
    EXPECT_EQ(HexOf(integer.Bytes()), "00 80 01");
    EXPECT_EQ(HexOf(integer.UnsignedBytes()), "80 01");
    integer.SetUnsignedBytes(SecureHex("00 00 05"));
    EXPECT_EQ(HexOf(integer.UnsignedBytes()), "05");
    // Stripping leading zeros must stop at the last byte, so that zero does not turn into an empty
    // array.
    integer.SetBytes(SecureHex("00"));
    EXPECT_EQ(HexOf(integer.UnsignedBytes()), "00");

    EXPECT_EQ(CAsn1Integer(Decoded("02 01 FF")).ToInt(), -1);
    // Short contents are sign extended: 80 00 gives -32768, while the 00 in front of FF FF keeps
    // 65535 positive.
    EXPECT_EQ(CAsn1Integer(Decoded("02 02 80 00")).ToInt(), -32768);
    EXPECT_EQ(CAsn1Integer(Decoded("02 03 00 FF FF")).ToInt(), 65535);
    // The number is only 1, yet its five content bytes are more than ToInt accepts: length decides
    // here, and redundant zeros are not skipped.
    EXPECT_EQ(CauseOf([] { CAsn1Integer(Decoded("02 05 00 00 00 00 01")).ToInt(); }), ccValueTooLarge);

    EXPECT_EQ(HexOf(CAsn1Enumerated(3).Encode()), "0A 01 03");
    EXPECT_EQ(CAsn1Enumerated(Decoded("0A 01 FE")).ToInt(), -2);
}

TEST(Asn1TypesTest, Booleans)
{
    EXPECT_EQ(HexOf(CAsn1Boolean(true).Encode()), "01 01 FF");
    EXPECT_EQ(HexOf(CAsn1Boolean(false).Encode()), "01 01 00");
    EXPECT_FALSE(CAsn1Boolean(Decoded("01 01 00")).Value());
    // Reading is wider than writing: 01 counts as true here, though true is written as FF.
    EXPECT_TRUE(CAsn1Boolean(Decoded("01 01 01")).Value());
    CAsn1Boolean flag(false);
    flag.SetValue(true);
    EXPECT_EQ(HexOf(flag.Encode()), "01 01 FF");
}

TEST(Asn1TypesTest, BitStringsKeepNamedBitListsInDer)
{
    CAsn1BitString bits;
    // An empty bit string still has one content byte, the count of unused bits.
    EXPECT_EQ(HexOf(bits.Encode()), "03 01 00");
    // Bit 0 is the highest bit of the first byte, so the data is 80 and the 7 bits below it are
    // unused.
    bits.SetBit(0, true);
    EXPECT_EQ(HexOf(bits.Encode()), "03 02 07 80");
    // Bit 9 is the second highest bit of the second byte, 40, which leaves 6 bits unused. The data
    // grows to reach it.
    bits.SetBit(9, true);
    EXPECT_EQ(HexOf(bits.Encode()), "03 03 06 80 40");
    EXPECT_TRUE(bits.Bit(9));
    EXPECT_FALSE(bits.Bit(8));
    // Reading beyond the data gives false and is no error; only a negative index is refused.
    EXPECT_FALSE(bits.Bit(100));
    // Clearing the last set bit leaves a zero byte at the end. It is cut off and the unused count
    // is worked out anew from bit 0.
    bits.SetBit(9, false);
    EXPECT_EQ(HexOf(bits.Encode()), "03 02 07 80");

    CAsn1BitString decoded(Decoded("03 02 07 80"));
    decoded.SetBit(100, false);  // beyond the data: no change
    EXPECT_EQ(HexOf(decoded.Encode()), "03 02 07 80");
    // Bits leaves out the leading count that Content includes.
    EXPECT_EQ(HexOf(decoded.Bits()), "80");

    EXPECT_EQ(CauseOf([&] { bits.Bit(-1); }), ccInvalidParameter);
    EXPECT_EQ(CauseOf([&] { bits.SetBit(-1, true); }), ccInvalidParameter);

    const struct {
        const char* data;
        const char* contents;
    } rows[] = {{"", "00"}, {"00 00", "00"}, {"01 00", "00 01"}, {"A0", "05 A0"}, {"80 80", "07 80 80"}};
    // Trailing zero bits are dropped, then the count follows from the lowest set bit of the last
    // byte: A0 is 1010 0000, so 5 bits are unused. Data without a set bit shrinks to the count 00
    // alone.
    for (const auto& row : rows) {
        bits.SetBits(SecureHex(row.data));
        EXPECT_EQ(HexOf(bits.Content()), row.contents);
    }
}

TEST(Asn1TypesTest, ObjectIdentifierTextRoundTrips)
{
    const struct {
        const char* text;
        const char* contents;
    } rows[] = {
        {"2 5 29 37", "55 1D 25"},
        {"1 2 840 113549", "2A 86 48 86 F7 0D"},
        {"1 2 840 113549 1 1 1", "2A 86 48 86 F7 0D 01 01 01"},
        {"0 39", "27"},
        {"2 999 3", "88 37 03"},
        {"1 2 4294967295", "2A 8F FF FF FF 7F"},  // arcs of 2^31 and above print unsigned
        {"1 3 2147483648", "2B 88 80 80 80 00"},
        {"2 4294967215", "8F FF FF FF 7F"},
    };
    // The first two arcs share one number, 40 times the first plus the second: 2 5 gives 85, or 55
    // in hex. Numbers are split into groups of 7 bits with the top bit set on all but the last
    // byte, so 2 999 gives 1079 = 8 * 128 + 55, written 88 37.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        CAsn1ObjectIdentifier oid(row.text);
        EXPECT_EQ(HexOf(oid.Content()), row.contents);
        // Text is read from a freshly decoded value, so the round trip passes through the full
        // encoding.
        EXPECT_EQ(CAsn1ObjectIdentifier(CAsn1Value(oid.Encode())).Text(), row.text);
    }
}

TEST(Asn1TypesTest, ObjectIdentifierTextEdgeCases)
{
    // Parsing ends quietly at the first thing that is no number once two arcs are read: the 5
    // after x is lost. In the next line the digits of 840x still count, and extra blanks do not
    // matter.
    EXPECT_EQ(HexOf(CAsn1ObjectIdentifier("1 2 x 5").Content()), "2A");
    EXPECT_EQ(HexOf(CAsn1ObjectIdentifier("  1   2 840x ").Content()), "2A 86 48");
    // Arcs are unsigned 32-bit numbers in both directions, also above 2^31.
    EXPECT_EQ(CAsn1ObjectIdentifier(Decoded("06 06 2A 8F FF FF FF 7F")).Text(), "1 2 4294967295");
    EXPECT_EQ(HexOf(CAsn1ObjectIdentifier("1 2 2147483648").Content()), "2A 88 80 80 80 00");

    const struct {
        const char* text;
        long cause;
    } refused[] = {
        {"3 1", ccBadOidText},  {"1 40", ccBadOidText}, {"1", ccBadOidText},
        {"", ccBadOidText},     {"x 1", ccBadOidText},  {"1 -2", ccBadOidText},
        {"2 4294967216", ccValueTooLarge}, {"1 2 4294967296", ccValueTooLarge},
        {"1 2 99999999999999999999999", ccValueTooLarge},
    };
    // The first arc goes up to 2, and below 2 the second stays under 40, so that the shared number
    // can be split again. The limit of 32 bits applies to the sum: 4294967216 + 80 is exactly 2^32
    // and is refused, while 4294967215 in the table of the previous test still fits.
    for (const auto& row : refused) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CauseOf([&] { CAsn1ObjectIdentifier oid(row.text); }), row.cause);
    }

    const struct {
        const char* encoding;
        long cause;
    } unreadable[] = {
        {"06 00", ccEmptyValue},
        {"06 02 2A 86", ccIncompleteEncoding},
        {"06 06 2A 90 80 80 80 00", ccOidArcTooLarge},
    };
    // In 2A 86 the last byte announces another one that never comes. In 90 80 80 80 00 the first
    // group is 16, and 16 * 2^28 is 2^32, one more than an arc can hold.
    for (const auto& row : unreadable) {
        SCOPED_TRACE(row.encoding);
        EXPECT_EQ(CauseOf([&] { CAsn1ObjectIdentifier(Decoded(row.encoding)).Text(); }), row.cause);
    }
}

TEST(Asn1TypesTest, TimeTexts)
{
    const struct {
        std::uint32_t tag;
        const char* contents;
        const char* text;  // or the cause
    } reads[] = {
        {23, "491231235959Z", "20491231235959"},
        {23, "500101000000Z", "19500101000000"},
        {23, "991231235959+0100", "19991231235959"},
        {24, "20491231235959Z", "20491231235959"},
        {23, "9912312359Z", "cause 8"},
        {23, "a91231235959Z", "cause 2"},
        {24, "2049123123595", "cause 8"},
        {0, "20491231235959Z", "cause 14"},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(row.contents);
        // Tag and contents are set directly, which lets contents in that SetText would not
        // produce.
        CAsn1Time time;
        time.SetTag(0, row.tag);
        time.SetContent(Ascii(row.contents));
        std::string result;
        const long cause = CauseOf([&] { result = time.Text(); });
        // CauseOf gives -1 when nothing was thrown, and only then does result hold the text.
        // Two-digit years from 50 on are read as 19xx and those below as 20xx. An offset such as
        // +0100 is left off without shifting the time.
        EXPECT_EQ(cause < 0 ? result : "cause " + std::to_string(cause), row.text);
    }

    // UTCTime drops the first two digits of the year and adds Z, which makes 13 bytes, 0D;
    // GeneralizedTime keeps all 14 digits and has 15, 0F.
    EXPECT_EQ(HexOf(CAsn1Time(23, "20491231235959").Encode()),
              "17 0D " + HexOf(Ascii("491231235959Z")));
    EXPECT_EQ(HexOf(CAsn1Time(24, "20491231235959").Encode()),
              "18 0F " + HexOf(Ascii("20491231235959Z")));
    // The three refusals are a text that is too short, a tag that is neither 23 nor 24, and a
    // letter O among the digits.
    EXPECT_EQ(CauseOf([] { CAsn1Time(23, "2004"); }), ccInvalidParameter);
    EXPECT_EQ(CauseOf([] { CAsn1Time(22, "20491231235959"); }), ccInvalidParameter);
    EXPECT_EQ(CauseOf([] { CAsn1Time(23, "2O491231235959"); }), ccInvalidParameter);

    const struct {
        const char* text;
        std::uint32_t tag;
        const char* contents;
    } chosen[] = {
        {"20500101000000", 24, "20500101000000Z"},
        {"19991231235959", 23, "991231235959Z"},
        {"19500101000000", 23, "500101000000Z"},
        {"20491231235959", 23, "491231235959Z"},
    };
    // A new CAsn1Time per row lets SetText choose the tag: years 1950 to 2049 become UTCTime, and
    // 2050 is the first that needs GeneralizedTime.
    for (const auto& row : chosen) {
        CAsn1Time time;
        time.SetText(row.text);
        EXPECT_EQ(time.TagNumber(), row.tag);
        EXPECT_EQ(HexOf(time.Content()), HexOf(Ascii(row.contents)));
    }
    // The year 1949 lies before the range that UTCTime can express, and SetText does not switch to
    // GeneralizedTime for it.
    EXPECT_EQ(CauseOf([] { CAsn1Time().SetText("19491231235959"); }), ccInvalidParameter);

    // A UTCTime stays one whatever the year.
    CAsn1Time utc(23, "20000101000000");
    utc.SetText("20771231000000");
    EXPECT_EQ(HexOf(utc.Content()), HexOf(Ascii("771231000000Z")));
    // Only the digits 77 are stored, and they are read as 1977, so a year outside 1950 to 2049
    // does not survive in a UTCTime.
    EXPECT_EQ(utc.Text(), "19771231000000");

    CAsn1Time other(Decoded("85 01 41"));
    // The view accepts the tag 85, but that tag does not tell which of the two time formats to
    // write, so setting a text is refused.
    EXPECT_EQ(CauseOf([&] { other.SetText("20000101000000"); }), ccInvalidOperation);
}

TEST(Asn1TypesTest, GeneralizedTimes)
{
    // A date before 1950 is fine here because the year has four digits in this type.
    CAsn1GeneralizedTime time("19000101000000");
    EXPECT_EQ(HexOf(time.Encode()), "18 0F " + HexOf(Ascii("19000101000000Z")));
    EXPECT_EQ(time.Text(), "19000101000000");
    EXPECT_EQ(CauseOf([&] { time.SetText("1900010100000"); }), ccInvalidParameter);
    // SetContent takes the 13 digits that SetText refused; the wrong length is noticed only when
    // the text is read.
    time.SetContent(Ascii("1900010100000"));
    EXPECT_EQ(CauseOf([&] { time.Text(); }), ccTruncated);
}

TEST(Asn1TypesTest, StructuralWrappers)
{
    CAsn1SequenceOf sequence;
    sequence.Append(CAsn1Integer(5));
    sequence.Append(CAsn1Integer(3));
    // A SEQUENCE OF keeps the order in which elements were appended.
    EXPECT_EQ(HexOf(sequence.Encode()), "30 06 02 01 05 02 01 03");

    CAsn1SetOf set;
    set.Append(CAsn1Integer(5));
    set.Append(CAsn1Integer(3));
    set.Append(CAsn1Boolean(true));
    // A SET OF sorts by encoding even on Append: the BOOLEAN comes first because its tag 01 is
    // below 02, then 3 before 5.
    EXPECT_EQ(HexOf(set.Encode()), "31 09 01 01 FF 02 01 03 02 01 05");

    // The EXPLICIT wrapper is constructed and holds the complete inner encoding, so its length 03
    // covers the tag and length of the INTEGER too.
    const CAsn1Explicit tagged(2, 0, CAsn1Integer(5));
    EXPECT_EQ(HexOf(tagged.Encode()), "A0 03 02 01 05");
    EXPECT_EQ(HexOf(CAsn1Explicit(Decoded("A1 03 02 01 07")).Inner().Encode()), "02 01 07");

    EXPECT_EQ(HexOf(CAsn1OctetString(SecureHex("41 42")).Encode()), "04 02 41 42");
    EXPECT_EQ(HexOf(CAsn1PrintableString(Ascii("AB")).Encode()), "13 02 41 42");
    EXPECT_EQ(HexOf(CAsn1IA5String(Ascii("a@b")).Encode()), "16 03 61 40 62");
}

} // namespace
