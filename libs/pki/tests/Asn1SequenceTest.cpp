/*
 * Checks how a SEQUENCE is mapped to named rows and back. Two small record types, Versioned and
 * Tagged, declare their rows and are shared by the tests. Reading goes from hex text to a decoded
 * value to UnpackComponents, after which each component is compared by its encoding. Writing goes
 * the other way: SetComponent fills the rows, PackComponents rebuilds the elements, and Encode
 * gives the bytes. Rows have to be added before either step, because they say which tag is
 * expected at which place.
 */
#include "pki/Asn1Sequence.h"
#include "pki/Asn1Types.h"

#include "Asn1Testing.h"

namespace {

using namespace pki;
using pki::testing::CauseOf;
using pki::testing::HexOf;
using pki::testing::SecureHex;

constexpr int kImplicit = CAsn1Component::fImplicit;
constexpr int kExplicit = CAsn1Component::fExplicit;
constexpr int kOptional = CAsn1Component::fOptional;

// Its address is given as the default of the level row, so it lives at namespace scope and
// outlasts the records made in the tests.
const CAsn1Integer kZero(0);

// version INTEGER, attributes [0] IMPLICIT OPTIONAL
struct Versioned : CAsn1Sequence {
    // Rows without values, the starting point for packing.
    Versioned() { AddRows(); }
    explicit Versioned(const char* hex) : CAsn1Sequence(CAsn1Value(SecureHex(hex)))
    {
        // The base has only decoded the bytes so far. The rows must exist before unpacking, which
        // goes through them in order.
        AddRows();
        UnpackComponents();
    }
    void AddRows()
    {
        AddComponent("version", 0, 2);
        // Class 2 with number 0 is the context-specific tag [0]; the version row above uses class
        // 0 with number 2, a universal INTEGER.
        AddComponent("attributes", 2, 0, kImplicit | kOptional);
    }
};

// counter [1] EXPLICIT INTEGER, level INTEGER DEFAULT 0, parameters ANY OPTIONAL
struct Tagged : CAsn1Sequence {
    Tagged() { AddRows(); }
    explicit Tagged(const char* hex) : CAsn1Sequence(CAsn1Value(SecureHex(hex)))
    {
        AddRows();
        UnpackComponents();
    }
    void AddRows()
    {
        AddComponent("counter", 2, 1, kExplicit);
        AddComponent("level", 0, 2, 0, &kZero);
        // Takes whichever element is left, whatever its tag, so this row has to come last: placed
        // earlier it would take the element meant for level.
        AddComponent("parameters", CAsn1Component::kAnyClass, 0, kOptional);
    }
};

// Gives the component as hex text. An OPTIONAL component that is absent comes out as "00 00", the
// encoding of an empty value.
std::string ComponentOf(const CAsn1Sequence& record, const char* name)
{
    return HexOf(record.Component(name).Encode());
}

TEST(Asn1SequenceTest, UnpacksImplicitOptionalComponents)
{
    const Versioned without("30 03 02 01 00");
    EXPECT_EQ(ComponentOf(without, "version"), "02 01 00");
    EXPECT_EQ(ComponentOf(without, "attributes"), "00 00");

    const Versioned with("30 05 02 01 00 A0 00");
    const CAsn1Value& attributes = with.Component("attributes");
    // The component keeps the tag it had in the input, A0, and is not turned into a SET or
    // SEQUENCE here.
    EXPECT_EQ(HexOf(attributes.Encode()), "A0 00");
    EXPECT_EQ(attributes.TagClass(), 2);
    EXPECT_TRUE(attributes.IsConstructed());

    // The typed views read IMPLICIT values and retag them.
    const Versioned implicitInteger("30 06 02 01 00 80 01 05");
    EXPECT_EQ(CAsn1Integer(implicitInteger.Component("attributes")).ToInt(), 5);
}

TEST(Asn1SequenceTest, UnpacksExplicitDefaultAndAnyComponents)
{
    const struct {
        const char* input;
        const char* counter;
        const char* level;
        const char* parameters;
    } rows[] = {
        {"30 05 A1 03 02 01 07", "02 01 07", "02 01 00", "00 00"},
        {"30 08 A1 03 02 01 07 02 01 03", "02 01 07", "02 01 03", "00 00"},
        {"30 07 A1 03 02 01 07 05 00", "02 01 07", "02 01 00", "05 00"},
        {"30 0A A1 03 02 01 07 02 01 03 30 00", "02 01 07", "02 01 03", "30 00"},
    };
    // In "30 07 A1 03 02 01 07 05 00" the element 05 00 is no INTEGER, so level falls back to its
    // default 02 01 00 and the same element is then offered to parameters. The counter is compared
    // without its A1 wrapper.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const Tagged record(row.input);
        EXPECT_EQ(ComponentOf(record, "counter"), row.counter);
        EXPECT_EQ(ComponentOf(record, "level"), row.level);
        EXPECT_EQ(ComponentOf(record, "parameters"), row.parameters);
    }
}

TEST(Asn1SequenceTest, RefusesWhatDoesNotFitTheRows)
{
    const struct {
        const char* input;
        long cause;
    } rows[] = {
        {"30 02 A1 00", ccTypeMismatch},                 // EXPLICIT element without a value
        {"30 08 A1 06 02 01 07 02 01 08", ccTypeMismatch},  // EXPLICIT element with two
        {"30 03 81 01 07", ccTypeMismatch},              // EXPLICIT element not constructed
        {"30 03 02 01 07", ccMissingComponent},          // counter missing
        {"30 00", ccMissingComponent},
        {"31 00", ccTypeMismatch},                       // no SEQUENCE
        {"02 01 00", ccTypeMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        // A wrong tag on the whole record or a bad EXPLICIT wrapper is a type mismatch. An element
        // that merely fails to match a required row makes that row missing, as 02 01 07 does where
        // A1 is expected.
        EXPECT_EQ(CauseOf([&] { Tagged record(row.input); }), row.cause);
    }
}

TEST(Asn1SequenceTest, MatchesByPositionAndTagOnly)
{
    // An OPTIONAL row takes the element meant for the next row of the same tag.
    struct Ambiguous : CAsn1Sequence {
        explicit Ambiguous(const char* hex) : CAsn1Sequence(CAsn1Value(SecureHex(hex)))
        {
            AddComponent("first", 0, 2, kOptional);
            AddComponent("second", 0, 2);
        }
    };
    // The constructor only adds rows, so the failing unpack can be run separately and the record
    // looked at afterwards.
    Ambiguous record("30 03 02 01 05");
    // A value set beforehand shows whether the failed unpack touches the second row.
    record.SetComponent("second", CAsn1Integer(9));
    EXPECT_EQ(CauseOf([&] { record.UnpackComponents(); }), ccMissingComponent);
    // The rows before the failing one are filled, the rest stay as they were.
    EXPECT_EQ(ComponentOf(record, "first"), "02 01 05");
    EXPECT_EQ(ComponentOf(record, "second"), "02 01 09");

    // Elements after the last row are ignored, and gone once packed again.
    Versioned extra("30 08 02 01 00 A0 00 02 01 01");
    // The trailing 02 01 01 belongs to no row, so packing shrinks the content from 8 bytes to 5.
    extra.PackComponents();
    EXPECT_EQ(HexOf(extra.Encode()), "30 05 02 01 00 A0 00");

    // A view of an IMPLICIT [n] SEQUENCE is a SEQUENCE.
    Versioned implicitSequence("A4 03 02 01 00");
    EXPECT_EQ(HexOf(implicitSequence.Encode()), "30 03 02 01 00");
}

TEST(Asn1SequenceTest, PacksRowsIntoDer)
{
    const struct {
        const CAsn1Value level;
        const CAsn1Value parameters;
        const char* encoding;
    } rows[] = {
        {CAsn1Integer(0), CAsn1Value(), "30 05 A1 03 02 01 07"},  // default left out
        {CAsn1Integer(1), CAsn1Value(), "30 08 A1 03 02 01 07 02 01 01"},
        {CAsn1Value(), CAsn1Value(SecureHex("05 00")), "30 07 A1 03 02 01 07 05 00"},
    };
    // A level of 0 equals the default and is left out, while 1 is written as 02 01 01. An empty
    // value for level is left out as well, which the third row shows.
    for (const auto& row : rows) {
        Tagged record;
        record.SetComponent("counter", CAsn1Integer(7));
        record.SetComponent("level", row.level);
        record.SetComponent("parameters", row.parameters);
        record.PackComponents();
        EXPECT_EQ(HexOf(record.Encode()), row.encoding);
        EXPECT_EQ(ComponentOf(Tagged(row.encoding), "counter"), "02 01 07");
    }

    Versioned implicitRecord;
    implicitRecord.SetComponent("version", CAsn1Integer(0));
    // An IMPLICIT row replaces class and number but keeps the form of the value: the constructed
    // SET 31 00 becomes A0 00, and the primitive 04 01 41 below becomes 80 01 41.
    implicitRecord.SetComponent("attributes", CAsn1SetOf());
    implicitRecord.PackComponents();
    EXPECT_EQ(HexOf(implicitRecord.Encode()), "30 05 02 01 00 A0 00");
    implicitRecord.SetComponent("attributes", CAsn1OctetString(SecureHex("41")));
    implicitRecord.PackComponents();
    EXPECT_EQ(HexOf(implicitRecord.Encode()), "30 06 02 01 00 80 01 41");

    Tagged empty;
    // The counter is neither OPTIONAL nor given a default, so packing cannot skip it.
    EXPECT_EQ(CauseOf([&] { empty.PackComponents(); }), ccMissingComponent);
}

TEST(Asn1SequenceTest, NamesAreLookedUpExactly)
{
    Versioned record("30 03 02 01 00");
    // Case counts in names, and an unknown name is refused on reading as well as on writing.
    EXPECT_EQ(CauseOf([&] { record.Component("Version"); }), ccInvalidParameter);
    EXPECT_EQ(CauseOf([&] { record.SetComponent("unknown", kZero); }), ccInvalidParameter);

    // Copies carry their rows.
    const Versioned copy(record);
    EXPECT_EQ(ComponentOf(copy, "version"), "02 01 00");
}

} // namespace
