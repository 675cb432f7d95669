/*
 * Pins down how CTlv encodes, decodes, edits and splits BER-TLV objects, with hex strings as input
 * and expected output. Tag and length coding comes first, then parsing, child lookup, value
 * access, and the header list, which separates tags and lengths from primitive values and merges
 * them back. Failures are told apart by cause: ccBadData for bytes that do not decode or a value
 * of the wrong size, ccInvalidState for an empty object or one of the wrong kind,
 * ccInvalidParameter for arguments such as a negative length. The last test feeds in truncated and
 * random bytes and tolerates only iso::Exception.
 */
#include "iso/Tlv.h"

#include "AllocationMeter.h"
#include "Cause.h"
#include "Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using iso::CTlv;
using iso::test::Bytes;
using iso::test::Hex;

TEST(TlvCodecTest, EncodesTagsAndLengths)
{
    EXPECT_EQ(CTlv::EncodeTag(0x5F2D), Hex("5F 2D"));
    EXPECT_EQ(CTlv::EncodeTag(0x9F8101), Hex("9F 81 01"));
    EXPECT_EQ(CTlv::EncodeTag(0), Hex("00"));
    EXPECT_TRUE(CTlv::IsConstructedTag(0x62));
    EXPECT_TRUE(CTlv::IsConstructedTag(0x7F49));
    EXPECT_FALSE(CTlv::IsConstructedTag(0x80));
    EXPECT_EQ(CTlv::ClassOfTag(0x5F2D), 1);
    EXPECT_EQ(CTlv::ClassOfTag(0x80), 2);

    // The pairs sit on both sides of each change of form: up to 127 the length is its own byte,
    // and from 128 on a first byte of 80 plus the count of length bytes precedes it, so 65536
    // becomes 83 01 00 00.
    const std::pair<std::size_t, const char*> lengths[] = {
        {0, "00"}, {127, "7F"}, {128, "81 80"}, {255, "81 FF"},
        {256, "82 01 00"}, {65535, "82 FF FF"}, {65536, "83 01 00 00"},
    };
    for (const auto& [length, hex] : lengths)
        EXPECT_EQ(CTlv::EncodeLength(length), Hex(hex)) << length;
}

TEST(TlvCodecTest, DecodesTagAndLengthAndAdvances)
{
    // The low five bits of 9F are all set, so the tag goes on; 81 has its top bit set and
    // continues it, and 01 ends it. The length 82 01 00 then takes position from 3 to 6, and the
    // FF after it stays unread.
    Bytes data = Hex("9F 81 01 82 01 00 FF");
    std::size_t position = 0;
    EXPECT_EQ(CTlv::DecodeTag(data, position), 0x9F8101);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(CTlv::DecodeLength(data, position), 256);
    EXPECT_EQ(position, 6u);

    // Leading zero bytes of a long length are accepted.
    data = Hex("84 00 00 00 05");
    position = 0;
    EXPECT_EQ(CTlv::DecodeLength(data, position), 5);

    // Starting at the end of the data is a caller's error here, whereas an object that breaks off
    // after its tag, such as 54 in the malformed cases, raises ccBadData.
    position = data.size();
    EXPECT_ISO_CAUSE(CTlv::DecodeTag(data, position), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(CTlv::DecodeLength(data, position), iso::ccInvalidParameter);
}

TEST(TlvParseTest, ParsesOneObject)
{
    // The constructor takes the first object and ignores the FF after it, so Encode gives back
    // five of the six bytes.
    CTlv object(Hex("5F 2D 02 65 6E FF"));
    EXPECT_FALSE(object.IsEmpty());
    EXPECT_EQ(object.Tag(), 0x5F2D);
    EXPECT_EQ(object.Value(), Hex("65 6E"));
    EXPECT_EQ(object.TagClass(), 1);
    // False is not a refusal: it says that the object is not constructed. A wrong kind raises
    // ccInvalidState instead.
    EXPECT_FALSE(object.RequirePrimitive());
    EXPECT_EQ(object.Encode(), Hex("5F 2D 02 65 6E"));

    // 200 is above 127, so the length needs the long form 81 C8, and parsing the result must read
    // that form back.
    Bytes longValue(200, 0xAB);
    CTlv big(0x53, longValue);
    Bytes encoded = big.Encode();
    EXPECT_EQ(encoded.substr(0, 3), Hex("53 81 C8"));
    EXPECT_EQ(CTlv(encoded).Value(), longValue);
}

TEST(TlvParseTest, MalformedEncodingsRaiseTheirCause)
{
    const std::pair<const char*, iso::CauseCode> cases[] = {
        {"1F 81 82 83 04 00", iso::ccBadData},   // five tag bytes
        {"1F 81 82 83 84 00", iso::ccBadData},   // still running at the limit
        {"1F 81", iso::ccBadData},               // runs off inside the tag
        {"54", iso::ccBadData},                  // no length byte
        {"53 80", iso::ccBadData},               // indefinite length
        {"53 84 7F FF FF FF 00", iso::ccBadData},// far beyond the data
        {"53 84 80 00 00 00", iso::ccBadData},   // 2^31 and above
        {"53 85 00 00 00 00 01", iso::ccBadData},// too large after leading zeros
        {"53 82 01", iso::ccBadData},            // length runs off the end
        {"80 03 01 02", iso::ccBadData},         // value shorter than the length
    };
    for (const auto& [hex, cause] : cases) {
        SCOPED_TRACE(hex);
        // The constructor and ParseList must agree on the cause. They differ only for empty input,
        // which the constructor refuses and ParseList turns into an empty list.
        EXPECT_ISO_CAUSE(CTlv{Hex(hex)}, cause);
        EXPECT_ISO_CAUSE(CTlv::ParseList(Hex(hex)), cause);
    }
    EXPECT_ISO_CAUSE(CTlv{Bytes()}, iso::ccInvalidParameter);
}

TEST(TlvParseTest, ListAdvancesByTheBytesConsumed)
{
    // The first length is written in a non-minimal long form.
    std::vector<CTlv> list = CTlv::ParseList(Hex("80 81 02 AA BB 81 01 CC 80 00"));
    // The first object occupies five bytes but would take four in minimal form (80 02 AA BB).
    // Advancing by the re-encoded size would start the second object at BB instead of 81.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Value(), Hex("AA BB"));
    EXPECT_EQ(list[1].Tag(), 0x81);
    EXPECT_EQ(list[1].Value(), Hex("CC"));
    EXPECT_TRUE(list[2].Value().empty());

    std::vector<CTlv> only80 = CTlv::ParseListByTag(0x80, Hex("80 81 02 AA BB 81 01 CC 80 00"));
    ASSERT_EQ(only80.size(), 2u);
    EXPECT_EQ(only80[1].Value(), Bytes());

    EXPECT_TRUE(CTlv::ParseList(Bytes()).empty());
    // A trailing byte that cannot be an object is not dropped silently.
    EXPECT_ISO_CAUSE(CTlv::ParseList(Hex("80 01 AA 90")), iso::ccBadData);
}

TEST(TlvChildrenTest, FindsChildrenByTag)
{
    CTlv fcp(Hex("62 07 80 02 00 10 82 01 01"));
    EXPECT_TRUE(fcp.RequireConstructed());
    EXPECT_EQ(fcp.Child(0x80).Encode(), Hex("80 02 00 10"));
    EXPECT_EQ(fcp.Child(0x80).WordValue(), 0x10);
    EXPECT_EQ(fcp.AllChildren().size(), 2u);

    // An absent child is no error: the result is an empty object that encodes to nothing, and
    // reading its tag is what raises. Callers test IsEmpty first.
    CTlv missing = fcp.Child(0x83);
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_TRUE(missing.Encode().empty());
    EXPECT_ISO_CAUSE(missing.Tag(), iso::ccInvalidState);

    // Child refuses to choose between two matches; Children is the call for tags that may repeat.
    CTlv twice(Hex("62 06 80 01 01 80 01 02"));
    EXPECT_EQ(twice.Children(0x80).size(), 2u);
    EXPECT_ISO_CAUSE(twice.Child(0x80), iso::ccBadData);

    CTlv primitive(Hex("80 01 10"));
    EXPECT_ISO_CAUSE(primitive.Children(0x80), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(primitive.AllChildren(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(CTlv().Child(0x80), iso::ccInvalidState);

    // A malformed child surfaces when the children are read.
    EXPECT_ISO_CAUSE(CTlv(Hex("62 03 80 05 00")).Child(0x80), iso::ccBadData);
}

TEST(TlvValueTest, AccessorsCheckKindAndSize)
{
    // ByteValue and WordValue want exactly one and two bytes, while IntValue takes both one byte
    // and four, and refuses none or five.
    CTlv byte(Hex("80 01 10"));
    EXPECT_EQ(byte.ByteValue(), 0x10);
    EXPECT_EQ(byte.IntValue(), 0x10u);
    EXPECT_ISO_CAUSE(byte.WordValue(), iso::ccBadData);
    EXPECT_ISO_CAUSE(byte.RequireConstructed(), iso::ccInvalidState);

    EXPECT_EQ(CTlv(Hex("80 04 FF FF FF FE")).IntValue(), 0xFFFFFFFEu);
    EXPECT_ISO_CAUSE(CTlv(Hex("80 05 01 02 03 04 05")).IntValue(), iso::ccBadData);
    EXPECT_ISO_CAUSE(CTlv(Hex("80 00")).IntValue(), iso::ccBadData);
    EXPECT_ISO_CAUSE(CTlv(Hex("80 02 00 01")).ByteValue(), iso::ccBadData);

    CTlv constructed(Hex("62 03 80 01 01"));
    EXPECT_ISO_CAUSE(constructed.ByteValue(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(constructed.WordValue(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(constructed.IntValue(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(constructed.RequirePrimitive(), iso::ccInvalidState);

    // An empty object has no tag, so even SetValue is refused. That differs from an object with a
    // zero-length value, such as 80 00, whose Value reads as empty bytes.
    CTlv empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_ISO_CAUSE(empty.Value(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(empty.TagClass(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(empty.RequirePrimitive(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(empty.RequireConstructed(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(empty.SetValue(Hex("01")), iso::ccInvalidState);

    // An integer as second argument is a count of zero bytes, not a value: 3 gives 00 00 00.
    EXPECT_ISO_CAUSE(CTlv(0x80, -1), iso::ccInvalidParameter);
    EXPECT_EQ(CTlv(0x80, 3).Encode(), Hex("80 03 00 00 00"));
}

TEST(TlvValueTest, SettersWriteMinimalValuesAndRefuseTheWrongKind)
{
    // One object serves all the setters, so each must replace the previous value and its length.
    // -1 is written as its unsigned 32-bit pattern, four FF bytes.
    CTlv object(0x54, 0);
    const std::pair<int, const char*> ints[] = {
        {0, "00"}, {0x7F, "7F"}, {0x1234, "12 34"}, {0x10000, "01 00 00"}, {-1, "FF FF FF FF"},
    };
    for (const auto& [value, hex] : ints) {
        object.SetIntValue(value);
        EXPECT_EQ(object.Value(), Hex(hex)) << value;
    }
    // A word keeps both bytes, 00 80, where SetIntValue drops leading zeros.
    object.SetWordValue(0x0080);
    EXPECT_EQ(object.Encode(), Hex("54 02 00 80"));
    object.SetByteValue(0x05);
    EXPECT_EQ(object.Encode(), Hex("54 01 05"));
    // Only a constructed object can be appended to; 54 lacks the constructed bit 20, which 7C has.
    // A refused call must leave the old value in place.
    EXPECT_ISO_CAUSE(object.AppendValue(Hex("80 00")), iso::ccInvalidState);
    EXPECT_EQ(object.Encode(), Hex("54 01 05"));

    CTlv constructed(0x7C, Bytes());
    constructed.AppendValue(CTlv(0x80, Hex("01")).Encode());
    constructed.AppendValue(CTlv(0x81, Hex("02 03")).Encode());
    EXPECT_EQ(constructed.Encode(), Hex("7C 07 80 01 01 81 02 02 03"));
    EXPECT_ISO_CAUSE(constructed.SetByteValue(1), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(constructed.SetIntValue(1), iso::ccInvalidState);
    EXPECT_EQ(constructed.Encode(), Hex("7C 07 80 01 01 81 02 02 03"));
    constructed.SetValue(Hex("80 00"));
    EXPECT_EQ(constructed.Encode(), Hex("7C 02 80 00"));

    CTlv copy = constructed;
    copy.SetValue(Bytes());
    EXPECT_EQ(constructed.Value(), Hex("80 00"));
}

TEST(TlvHeaderListTest, SplitsAndMergesNestedValues)
{
    // The list leaves out the wrapper's own tag 70. The template's length drops from 05 to 04
    // because it now counts the header bytes 81 01 82 00 without the value AA; merging restores
    // 05.
    CTlv key(Hex("7F 49 05 81 01 AA 82 00"));
    CTlv wrapper(0x70, key.Encode());
    // The FF bytes prove that GetHeaderList replaces what its output arguments held rather than
    // appending to it.
    Bytes headers = Hex("FF");
    Bytes values = Hex("FF");
    wrapper.GetHeaderList(headers, values);
    EXPECT_EQ(headers, Hex("7F 49 04 81 01 82 00"));
    EXPECT_EQ(values, Hex("AA"));

    CTlv merged(0x70, Bytes());
    merged.SetFromHeaderList(headers, values);
    EXPECT_EQ(merged.Value(), key.Encode());

    // A primitive header keeps its length bytes as written.
    merged.SetFromHeaderList(Hex("80 81 02 81 01"), Hex("01 02 03"));
    EXPECT_EQ(merged.Value(), Hex("80 81 02 01 02 81 01 03"));
}

// 64 KiB of objects nested as deep as they go, and beside each other: the split
// holds a small multiple of the input at once (a split whose work grows with
// the square of the nesting took hundreds of megabytes).
TEST(TlvHeaderListTest, SplitIsLinearInTheInput)
{
    constexpr std::size_t kSize = 64 * 1024;
    Bytes deep = Hex("80 01 AA");
    // The 4 allows for one tag byte and at most three length bytes, so the result never exceeds
    // kSize. This gives over 16,000 levels, each adding two to four bytes.
    while (deep.size() + 4 <= kSize) {
        Bytes outer = CTlv::EncodeTag(0x70);
        outer.append(CTlv::EncodeLength(deep.size()));
        outer.append(deep);
        deep = outer;
    }
    Bytes wide;
    while (wide.size() + 3 <= kSize)
        wide.append(Hex("80 01 AA"));
    for (const Bytes& value : {deep, wide}) {
        CTlv object(0x70, value);
        Bytes headers;
        Bytes values;
        pki::testing::CAllocationMeter meter;
        object.GetHeaderList(headers, values);
        // The limit is 4 MiB for a 64 KiB input. The peak is read before the merge, so the merge's
        // own allocations do not count.
        EXPECT_LT(meter.Peak(), 64 * kSize);
        // The deep input has a single primitive, AA, at its centre; the wide one has 65535 / 3 =
        // 21845 objects of one value byte each.
        EXPECT_EQ(values.size(), value == deep ? 1u : wide.size() / 3);
        CTlv merged(0x70, Bytes());
        merged.SetFromHeaderList(headers, values);
        EXPECT_EQ(merged.Value(), value);
    }
}

TEST(TlvHeaderListTest, MergeChecksTheValues)
{
    // Too few value bytes (two wanted, one given) are bad data, but a byte left over is a bad
    // parameter. In the third case the template announces five header bytes and two follow. The
    // target keeps 80 00 through all three.
    CTlv target(Hex("70 02 80 00"));
    EXPECT_ISO_CAUSE(target.SetFromHeaderList(Hex("80 02"), Hex("01")), iso::ccBadData);
    EXPECT_ISO_CAUSE(target.SetFromHeaderList(Hex("80 01"), Hex("01 02")), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(target.SetFromHeaderList(Hex("7F 49 05 81 01"), Hex("01")), iso::ccBadData);
    EXPECT_EQ(target.Value(), Hex("80 00"));

    Bytes headers;
    Bytes values;
    CTlv primitive(Hex("80 01 01"));
    EXPECT_ISO_CAUSE(primitive.SetFromHeaderList(Hex("80 01"), Hex("01")), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(primitive.GetHeaderList(headers, values), iso::ccInvalidState);
}

// Every prefix and random bytes either parse or raise the layer's exception.
TEST(TlvRobustnessTest, GarbageNeverEscapesAsAnythingElse)
{
    auto probe = [](const Bytes& bytes) {
        try {
            for (const CTlv& object : CTlv::ParseList(bytes)) {
                // AllChildren and GetHeaderList raise on a primitive object, which would end the
                // probe before the rest of the list was tried.
                if (!CTlv::IsConstructedTag(object.Tag()))
                    continue;
                Bytes headers;
                Bytes values;
                object.AllChildren();
                object.GetHeaderList(headers, values);
                CTlv copy = object;
                copy.SetFromHeaderList(headers, values);
                Bytes copyHeaders;
                Bytes copyValues;
                // Splitting the merged copy again must give the same two strings, so nothing is
                // lost or moved between headers and values.
                copy.GetHeaderList(copyHeaders, copyValues);
                EXPECT_EQ(copyHeaders, headers);
                EXPECT_EQ(copyValues, values);
            }
        } catch (const iso::Exception&) {
        }
    };
    // Three constructed levels (6F, A5, 62) and a long-form length give the prefixes many places
    // to break off, from no bytes up to all 21.
    Bytes valid = Hex("6F 13 84 02 A0 00 A5 0D 62 0B 82 01 01 80 81 02 01 00 8A 01 05");
    for (std::size_t n = 0; n <= valid.size(); ++n)
        probe(valid.substr(0, n));

    // The fixed seed repeats the same inputs in each run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(random() % 24);
        // At least about a quarter of the bytes are 7F, which as a tag opens a multi-byte
        // constructed one and as a length claims 127 bytes, more than the 23 an input can have.
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(random() % 4 == 0 ? 0x7F : random());
        probe(bytes);
    }
}

} // namespace
