/*
 * Checks the decoding, changing, comparing and encoding of ASN.1 value trees, along with their
 * limits on size and depth. Decoded nodes give back their original bytes, even where these are not
 * the shortest form, until a change makes them and their parents encode anew. Helper functions
 * build deep, large or wide inputs, and some of these are run through CAsn1Object as well, so that
 * both trees are held to the same limits. Refusals are compared by cause, since callers can tell a
 * truncated value from an oversized one.
 */
#include "pki/Asn1Object.h"
#include "pki/Asn1Value.h"

#include "AllocationMeter.h"
#include "Asn1Testing.h"

#include <algorithm>

namespace {

using pki::CAsn1Value;
using pki::testing::CauseOf;
using pki::testing::HexOf;
using pki::testing::SecureHex;

// Decodes and encodes without a change in between, so a difference from the input comes from the
// decoder.
std::string EncodingOf(const std::string& hex) { return HexOf(CAsn1Value(SecureHex(hex)).Encode()); }

// depth SEQUENCEs, each holding the next; the innermost is empty.
scu::SecureBytes NestedSequences(std::size_t depth)
{
    // Built back to front, from the innermost 30 00 outwards. Each new header is then added at the
    // end of the vector, and no bytes have to be moved, even for thousands of levels.
    std::vector<unsigned char> reversed{0x00, 0x30};
    for (std::size_t level = 1; level < depth; ++level) {
        // The size so far is the content length of the next SEQUENCE. Length bytes go in reversed
        // as well, because the final reversal turns them round: depth 2 gives 00 30 02 30, then 30
        // 02 30 00.
        const scu::SecureBytes length = pki::EncodeLength(reversed.size());
        reversed.insert(reversed.end(), std::make_reverse_iterator(length.end()),
                        std::make_reverse_iterator(length.begin()));
        reversed.push_back(0x30);
    }
    std::reverse(reversed.begin(), reversed.end());
    return scu::SecureBytes(reversed.data(), reversed.size());
}

TEST(Asn1ValueTest, DecodesASequenceAndKeepsItsBytes)
{
    CAsn1Value value(SecureHex("30 03 02 01 05"));
    EXPECT_EQ(value.TagClass(), 0);
    EXPECT_TRUE(value.IsConstructed());
    // The byte 30 holds class 0 in its top two bits, the constructed flag 20, and the number 16 in
    // the low five.
    EXPECT_EQ(value.TagNumber(), 16u);
    EXPECT_FALSE(value.IsModified());
    const auto elements = value.Elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_FALSE(elements[0]->IsConstructed());
    EXPECT_EQ(elements[0]->TagNumber(), 2u);
    EXPECT_EQ(HexOf(elements[0]->Content()), "05");
    // The content of a constructed value is the encoding of its elements, headers included, while
    // a primitive element gives just its own bytes.
    EXPECT_EQ(HexOf(value.Content()), "02 01 05");
    EXPECT_EQ(HexOf(value.Encode()), "30 03 02 01 05");
}

TEST(Asn1ValueTest, EncodesDecodedBytesAsTheyWere)
{
    const struct {
        const char* input;
        const char* encoding;
    } rows[] = {
        {"04 81 03 41 42 43", "04 81 03 41 42 43"},        // long form for a short length
        {"04 83 00 00 01 41", "04 83 00 00 01 41"},        // leading zero length bytes
        {"05 00 FF", "05 00"},                             // trailing bytes are ignored
        {"1F 8F FF FF FF 7F 00", "1F 8F FF FF FF 7F 00"},  // tag number 0xFFFFFFFF
        {"5F 80 1F 00", "5F 80 1F 00"},                    // leading zero tag group
        {"24 06 04 01 41 04 01 42", "24 06 04 01 41 04 01 42"},  // constructed OCTET STRING
    };
    // These forms are longer than DER allows but readable. They must come back unchanged, while
    // bytes behind the first value are dropped.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(EncodingOf(row.input), row.encoding);
    }
    // The first group contributes 0F shifted by 28 bits and the other four fill the low 28, which
    // gives the largest number 32 bits can hold.
    EXPECT_EQ(CAsn1Value(SecureHex("1F 8F FF FF FF 7F 00")).TagNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(CAsn1Value(SecureHex("5F 80 1F 00")).TagNumber(), 31u);
}

TEST(Asn1ValueTest, RefusesMalformedEncodings)
{
    const struct {
        const char* input;
        long cause;
    } rows[] = {
        {"", pki::ccEmptyValue},
        {"30 80 02 01 05 00 00", pki::ccIndefiniteLength},
        {"30 05 24 80 00 00 00", pki::ccIndefiniteLength},
        {"04 05 01 02", pki::ccTruncated},
        {"30 03 02 02 05", pki::ccTruncated},
        {"04 84 7F FF FF FF", pki::ccTruncated},
        {"1F", pki::ccIncompleteEncoding},
        {"1F 81", pki::ccIncompleteEncoding},
        {"04", pki::ccIncompleteEncoding},
        {"04 82 01", pki::ccIncompleteEncoding},
        {"30 01 80", pki::ccIncompleteEncoding},
        {"1F 8F FF FF FF FF 7F 00", pki::ccTagNumberTooLarge},
        {"04 84 80 00 00 00", pki::ccValueTooLarge},
        {"04 85 00 80 00 00 00", pki::ccValueTooLarge},
        {"04 88 00 00 00 00 80 00 00 00", pki::ccValueTooLarge},
    };
    // A header that breaks off is an incomplete encoding; a complete header that promises more
    // content than there is means truncation. The length limit is 7F FF FF FF: that value is
    // merely truncated, but 80 00 00 00 is too large, and leading zero length bytes do not change
    // this. Errors inside nested elements are found during construction too, as with 30 03 02 02
    // 05.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(CauseOf([&] { CAsn1Value value(SecureHex(row.input)); }), row.cause);
    }
}

// An OCTET STRING of size bytes inside depth - 1 SEQUENCEs.
scu::SecureBytes WrappedOctets(std::size_t size, std::size_t depth)
{
    auto header = [](bool constructed, std::uint32_t tagNumber, std::size_t length) {
        scu::SecureBytes bytes = pki::EncodeIdentifier(0, constructed, tagNumber);
        bytes.append(pki::EncodeLength(length));
        return bytes;
    };
    // Headers are collected from the inside out, because each length depends on everything within
    // it: 1 byte at depth 2 gives 04 01, then 30 03.
    std::vector<scu::SecureBytes> headers{header(false, 4, size)};
    std::size_t length = size + headers.back().size();
    for (std::size_t level = 1; level < depth; ++level) {
        headers.push_back(header(true, 16, length));
        length += headers.back().size();
    }
    scu::SecureBytes encoding;
    // Written in reverse so that the outermost header comes first, followed by the single run of
    // content bytes.
    for (auto outer = headers.rbegin(); outer != headers.rend(); ++outer)
        encoding.append(*outer);
    encoding.append(size, 0xA5);
    return encoding;
}

// Both trees keep one copy of what they decoded, however deep: 4 MB nested 63
// deep took a copy at every level.
TEST(Asn1ValueTest, DecodingKeepsOneCopyOfTheInput)
{
    constexpr std::size_t kSize = 4 << 20;
    const scu::SecureBytes encoding = WrappedOctets(kSize, 63);
    const scu::Blob blob(encoding.data(), encoding.size());
    // Created after both inputs, so that their memory does not count towards the peak.
    pki::testing::CAllocationMeter meter;
    const CAsn1Value value(encoding);
    const pki::CAsn1Object object(blob);
    // Two trees with one copy each make twice the input, and the 2 MB on top leave room for the
    // nodes. A further copy of the 4 MB content would break the limit.
    EXPECT_LT(meter.Peak(), 2 * encoding.size() + kSize / 2);

    const CAsn1Value* innermostValue = &value;
    const pki::CAsn1Object* innermostObject = &object;
    // Goes down 62 levels, from the outermost SEQUENCE to the OCTET STRING at level 63.
    for (int level = 1; level < 63; ++level) {
        innermostValue = innermostValue->Elements().at(0);
        innermostObject = innermostObject->Children().at(0);
    }
    EXPECT_EQ(innermostValue->Content(), scu::SecureBytes(kSize, 0xA5));
    EXPECT_EQ(innermostObject->Contents(), scu::Blob(kSize, 0xA5));
    EXPECT_EQ(value.Encode(), encoding);
    EXPECT_EQ(object.Encode(), blob);
}

TEST(Asn1ValueTest, CapsTheNestingOfOutsideInput)
{
    // Depth 64 is the last one accepted and 65 the first refused. At 10000 levels the decoder has
    // to give the same cause instead of using up the stack.
    EXPECT_EQ(CAsn1Value(NestedSequences(64)).Encode(), NestedSequences(64));
    EXPECT_EQ(CauseOf([] { CAsn1Value value(NestedSequences(65)); }), pki::ccValueTooLarge);
    EXPECT_EQ(CauseOf([] { CAsn1Value value(NestedSequences(10000)); }), pki::ccValueTooLarge);
}

// A SEQUENCE of n NULLs.
scu::SecureBytes Nulls(std::size_t n)
{
    // Each NULL takes two bytes, 05 00.
    const scu::SecureBytes length = pki::EncodeLength(2 * n);
    scu::SecureBytes encoding(1, 0x30);
    encoding.append(length.data(), length.size());
    // The size 2 is passed explicitly because the second byte is zero and would end the string.
    for (std::size_t i = 0; i < n; ++i)
        encoding.append(reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
    return encoding;
}

// Flat, wide input: a value of 64 KiB, the longest a card holds, decodes
// whole however many values it holds; 2 MB of NULLs are refused with their
// own cause, in both trees, holding less than 16 bytes per input byte.
TEST(Asn1ValueTest, CapsTheNodesOfFlatInput)
{
    // The header 30 82 FF FC takes 4 bytes, so 32766 NULLs fill the value to exactly 65536 bytes.
    const scu::SecureBytes full = Nulls((65536 - 4) / 2);
    ASSERT_EQ(full.size(), 65536u);
    EXPECT_EQ(CAsn1Value(full).Elements().size(), (65536u - 4) / 2);
    EXPECT_EQ(pki::CAsn1Object(scu::Blob(full.data(), full.size())).Children().size(), (65536u - 4) / 2);

    const scu::SecureBytes wide = Nulls(1 << 20);
    const scu::Blob blob(wide.data(), wide.size());
    pki::testing::CAllocationMeter meter;
    EXPECT_EQ(CauseOf([&] { CAsn1Value value(wide); }), pki::ccTooManyNodes);
    EXPECT_EQ(CauseOf([&] { pki::CAsn1Object object(blob); }), pki::ccTooManyNodes);
    EXPECT_LT(meter.Peak(), 16 * wide.size());
}

TEST(Asn1ValueTest, ReencodesOnlyTheChangedPath)
{
    CAsn1Value value(SecureHex("30 0A 04 81 02 41 42 02 01 05 05 00"));
    // The INTEGER grows by one byte and the outer length goes from 0A to 0B. Its neighbour keeps
    // the long length 81 02, as it was not touched.
    value.Elements()[1]->SetContent(SecureHex("01 00"));
    EXPECT_TRUE(value.IsModified());
    EXPECT_EQ(HexOf(value.Encode()), "30 0B 04 81 02 41 42 02 02 01 00 05 00");

    CAsn1Value shortForm(SecureHex("04 81 03 41 42 43"));
    // Setting the same content still counts as a change: the original header is given up for the
    // shortest one.
    shortForm.SetContent(SecureHex("41 42 43"));
    EXPECT_EQ(HexOf(shortForm.Encode()), "04 03 41 42 43");
}

TEST(Asn1ValueTest, BuildsValuesInDer)
{
    CAsn1Value empty;
    // A value that was built and not decoded has no original bytes to return, so it starts out as
    // modified.
    EXPECT_TRUE(empty.IsModified());
    EXPECT_EQ(HexOf(empty.Encode()), "00 00");
    EXPECT_EQ(empty, CAsn1Value());

    CAsn1Value set(0, true, 17);
    // A decoded element keeps its long length form even inside a newly built parent.
    set.AppendElement(CAsn1Value(SecureHex("04 81 01 41")));
    // The number 200 does not fit into five bits and is written as 1 * 128 + 72, so the identifier
    // is 9F 81 48.
    CAsn1Value big(2, false, 200);
    big.SetContent(scu::SecureBytes(300, 0xAB));
    set.AppendElement(big);
    const scu::SecureBytes encoding = set.Encode();
    EXPECT_EQ(HexOf(encoding.substr(0, 12)), "31 82 01 36 04 81 01 41 9F 81 48 82");
    // Outer header 4, first element 4, second header 6 and content 300. Without the outer header
    // that is 310, the 01 36 seen above.
    EXPECT_EQ(encoding.size(), 4u + 4 + 6 + 300);
}

TEST(Asn1ValueTest, WritesIdentifierAndLengthOctets)
{
    const struct {
        int tagClass;
        bool constructed;
        std::uint32_t number;
        const char* octets;
    } identifiers[] = {
        {2, true, 3, "A3"},           {1, false, 31, "5F 1F"},
        {0, false, 30, "1E"},         {0, false, 200, "1F 81 48"},
        {3, true, 0x80, "FF 81 00"},  {0, false, 0xFFFFFFFF, "1F 8F FF FF FF 7F"},
    };
    // Numbers up to 30 share a byte with class and form: 80 + 20 + 3 gives A3. From 31 on the low
    // five bits are all set and the number follows in groups of 7 bits, so 0x80 becomes 81 00.
    for (const auto& row : identifiers)
        EXPECT_EQ(HexOf(pki::EncodeIdentifier(row.tagClass, row.constructed, row.number)), row.octets);
    // A class has two bits in the identifier, so only 0 to 3 can be written.
    EXPECT_EQ(CauseOf([] { pki::EncodeIdentifier(4, false, 1); }), pki::ccBadTagClass);
    EXPECT_EQ(CauseOf([] { pki::EncodeIdentifier(-1, false, 1); }), pki::ccBadTagClass);
    EXPECT_EQ(CauseOf([] { CAsn1Value(7, false, 1).Encode(); }), pki::ccBadTagClass);

    const struct {
        std::size_t length;
        const char* octets;
    } lengths[] = {{0, "00"}, {127, "7F"}, {128, "81 80"}, {255, "81 FF"}, {256, "82 01 00"},
                   {0x7FFFFFFF, "84 7F FF FF FF"}};
    // Up to 127 the length is a single byte. Above that the first byte is 80 plus the number of
    // length bytes: 256 needs two and becomes 82 01 00.
    for (const auto& row : lengths)
        EXPECT_EQ(HexOf(pki::EncodeLength(row.length)), row.octets);
}

TEST(Asn1ValueTest, RefusesOperationsOnTheWrongFormAndKeepsTheValue)
{
    CAsn1Value primitive(SecureHex("02 01 05"));
    CAsn1Value constructed(SecureHex("30 03 02 01 05"));
    EXPECT_EQ(CauseOf([&] { primitive.Elements(); }), pki::ccInvalidOperation);
    // The const overload of Elements has to refuse a primitive value as well.
    EXPECT_EQ(CauseOf([&] { std::as_const(primitive).Elements(); }), pki::ccInvalidOperation);
    EXPECT_EQ(CauseOf([&] { primitive.AppendElement(constructed); }), pki::ccInvalidOperation);
    EXPECT_EQ(CauseOf([&] { primitive.InsertElement(constructed); }), pki::ccInvalidOperation);
    EXPECT_EQ(CauseOf([&] { constructed.SetContent(SecureHex("00")); }), pki::ccInvalidOperation);
    // A refused call must not mark the value as changed, or its original bytes would no longer be
    // used for encoding.
    EXPECT_FALSE(primitive.IsModified());
    EXPECT_FALSE(constructed.IsModified());
    EXPECT_EQ(HexOf(constructed.Encode()), "30 03 02 01 05");
}

TEST(Asn1ValueTest, InsertKeepsDerSetOrder)
{
    CAsn1Value set(0, true, 17);
    for (const char* element : {"02 01 05", "02 01 03", "01 01 FF", "02 01 03", "04 00"})
        set.InsertElement(CAsn1Value(SecureHex(element)));
    // Elements are ordered by their encoded bytes, tag first, and duplicates are kept: both 02 01
    // 03 remain.
    EXPECT_EQ(HexOf(set.Content()), "01 01 FF 02 01 03 02 01 03 02 01 05 04 00");

    // The first of two equal encodings stays in front.
    CAsn1Value first(SecureHex("02 81 01 07"));
    CAsn1Value second(0, false, 2);
    second.SetContent(SecureHex("07"));
    CAsn1Value equal(SecureHex("02 01 07"));
    CAsn1Value ordered(0, true, 17);
    ordered.InsertElement(equal);
    ordered.InsertElement(second);
    ordered.InsertElement(first);
    EXPECT_EQ(HexOf(ordered.Content()), "02 01 07 02 01 07 02 81 01 07");
    // The first two elements have the same bytes, so only the modified flag tells them apart: the
    // decoded one was inserted earlier and stays ahead of the built one. The long form sorts
    // behind both because 81 is above 01, although it means the same number.
    EXPECT_FALSE(ordered.Elements()[0]->IsModified());
    EXPECT_TRUE(ordered.Elements()[1]->IsModified());
}

TEST(Asn1ValueTest, ComparesEncodings)
{
    const CAsn1Value a(SecureHex("04 01 41"));
    const CAsn1Value b(SecureHex("04 02 41 00"));
    const CAsn1Value c(SecureHex("04 01 80"));
    EXPECT_TRUE(a < c);  // unsigned bytes: 41 < 80
    EXPECT_TRUE(c < b);  // the first difference decides: 01 < 02
    EXPECT_TRUE(b > c && c >= a && c <= b && a <= a && a >= a);
    EXPECT_TRUE(a != b);
    CAsn1Value built(0, false, 4);
    built.SetContent(SecureHex("41"));
    // Equality looks at the encoding alone; it makes no difference that one value was decoded and
    // the other built.
    EXPECT_TRUE(built == a);
    EXPECT_FALSE(built < a || built > a);
}

TEST(Asn1ValueTest, CopiesAreDeep)
{
    CAsn1Value original(SecureHex("30 06 02 01 05 02 01 06"));
    CAsn1Value copy(original);
    // Changing an element of the copy must not reach the original, so the element nodes may not be
    // shared.
    copy.Elements()[0]->SetContent(SecureHex("07"));
    EXPECT_EQ(HexOf(original.Encode()), "30 06 02 01 05 02 01 06");
    EXPECT_EQ(HexOf(copy.Encode()), "30 06 02 01 07 02 01 06");

    CAsn1Value target(SecureHex("30 03 05 01 00"));
    target = original;
    // Assignment replaces the old element and takes over the unmodified state together with the
    // bytes.
    EXPECT_FALSE(target.IsModified());
    EXPECT_EQ(target.Elements().size(), 2u);
    const CAsn1Value& alias = target;
    // Assigning a value to itself must not clear the elements before they are read.
    target = alias;
    EXPECT_EQ(HexOf(target.Encode()), "30 06 02 01 05 02 01 06");

    target.ClearElements();
    EXPECT_TRUE(target.Elements().empty());
    // Without elements it remains a constructed SEQUENCE, of length zero.
    EXPECT_EQ(HexOf(target.Encode()), "30 00");
}

} // namespace
