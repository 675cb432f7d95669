/*
 * Checks that access control structures decode from DER, report their fields and encode back to
 * the same bytes, and that malformed input and misuse are refused. The expected cause differs by
 * layer: faults in the basic DER structure surface as pki::Exception, while a condition of an
 * unknown kind or with too few operands gives an iso cause.
 */
#include "iso/AccessControl.h"

#include "Cause.h"
#include "Hex.h"

#include "pki/Errors.h"

#include <gtest/gtest.h>

namespace {

using namespace iso;
using iso::test::Hex;

TEST(AccessControlTest, AuthReference)
{
    const CAuthReference reference(Hex("30 04 03 02 07 80"));
    // In 03 02 07 80 the 07 counts unused bits and 80 sets the first bit, which reads as the value
    // 1. The absent integer reads as -1.
    EXPECT_EQ(reference.AuthMethod(), 1);
    EXPECT_EQ(reference.SeIdentifier(), -1);
    EXPECT_EQ(reference.Encode(), Hex("30 04 03 02 07 80"));
    EXPECT_EQ(CAuthReference(Hex("30 07 03 02 07 80 02 01 03")).SeIdentifier(), 3);
    EXPECT_EQ(CAuthReference().Encode(), Hex("30 03 03 01 00"));
    EXPECT_THROW(CAuthReference(Hex("30 03 02 01 03")), pki::Exception);
}

TEST(AccessControlTest, SecurityConditionsDecodeAndEncodeBack)
{
    const struct {
        const char* der;
        int kind;
    } rows[] = {
        {"05 00", SecurityCondition::kAlways},
        {"04 01 01", SecurityCondition::kAuthId},
        {"30 04 03 02 07 80", SecurityCondition::kAuthReference},
        {"A0 02 05 00", SecurityCondition::kNot},
        {"A1 05 05 00 04 01 02", SecurityCondition::kAnd},
        {"A2 07 04 01 01 A0 02 05 00", SecurityCondition::kOr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.der);
        const CSecurityCondition condition(Hex(row.der));
        EXPECT_EQ(condition.Kind(), row.kind);
        EXPECT_EQ(condition.Encode(), Hex(row.der));
    }
    const CSecurityCondition negation(Hex("A0 02 05 00"));
    EXPECT_EQ(negation.Not().Kind(), SecurityCondition::kAlways);
    const CSecurityCondition either(Hex("A2 07 04 01 01 A0 02 05 00"));
    ASSERT_EQ(either.Or().size(), 2u);
    EXPECT_EQ(either.Or()[0].AuthId(), Hex("01"));
    EXPECT_EQ(either.Or()[1].Not().Kind(), SecurityCondition::kAlways);
}

TEST(AccessControlTest, MalformedAndMisusedSecurityConditions)
{
    // And and Or need two operands, so none or one is refused; A3, 02 and 61 are no condition
    // tags, and in the last row only the second operand is wrong.
    for (const char* bad : {"A1 02 05 00", "A1 00", "A2 02 05 00", "A3 00", "02 01 01", "61 00", "A1 04 05 00 02 00"}) {
        SCOPED_TRACE(bad);
        EXPECT_ISO_CAUSE(CSecurityCondition{Hex(bad)}, iso::ccBadData);
    }
    // A second operand under Not is refused by the DER layer, hence the other exception type.
    EXPECT_THROW(CSecurityCondition(Hex("A0 04 05 00 05 00")), pki::Exception);

    CSecurityCondition condition;
    EXPECT_ISO_CAUSE(condition.Encode(), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(condition.Not(), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(condition.And(), iso::ccInvalidState);
    const CSecurityCondition always(Hex("05 00"));
    // These setters check the number of operands themselves, without waiting for Encode.
    EXPECT_ISO_CAUSE(condition.SetAnd({always}), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(condition.SetOr({}), iso::ccInvalidParameter);

    condition.SetAnd({always, CSecurityCondition(Hex("04 01 02"))});
    EXPECT_EQ(condition.Encode(), Hex("A1 05 05 00 04 01 02"));
    EXPECT_ISO_CAUSE(condition.Or(), iso::ccInvalidState);
    // The copy must be independent: after condition wraps it in a Not, both still has its two
    // operands.
    const CSecurityCondition both = condition;
    condition.SetNot(both);
    EXPECT_EQ(condition.Encode(), Hex("A0 07 A1 05 05 00 04 01 02"));
    EXPECT_EQ(both.And().size(), 2u);
}

TEST(AccessControlTest, CommonObjectAttributes)
{
    const CommonObjectAttributes empty(Hex("30 00"));
    EXPECT_TRUE(empty.label.empty());
    EXPECT_EQ(empty.flags, 0);
    EXPECT_TRUE(empty.authId.empty());
    EXPECT_EQ(empty.userConsent, -1);
    EXPECT_TRUE(empty.accessControlRules.empty());
    // Zero flags are still written, as an empty bit string, so 30 00 does not encode back to
    // itself.
    EXPECT_EQ(empty.Encode(), Hex("30 03 03 01 00"));

    const Bytes full = Hex("30 1C 0C 03 50 49 4E 03 02 06 40 04 01 01 02 01 03"
                           "30 0B 30 09 03 02 07 80 30 03 03 01 00");
    const CommonObjectAttributes attributes(full);
    EXPECT_EQ(attributes.label, Hex("50 49 4E"));
    // 06 40 leaves two used bits, 01, and the second bit counts as 2.
    EXPECT_EQ(attributes.flags, 2);
    EXPECT_EQ(attributes.authId, Hex("01"));
    EXPECT_EQ(attributes.userConsent, 3);
    ASSERT_EQ(attributes.accessControlRules.size(), 1u);
    const CAccessControlRule& rule = attributes.accessControlRules[0];
    EXPECT_EQ(rule.AccessMode(), 1);
    EXPECT_EQ(rule.SecurityCondition().Kind(), SecurityCondition::kAuthReference);
    EXPECT_EQ(attributes.Encode(), full);

    // The first rule has an integer where its condition belongs; the second has no condition at
    // all.
    EXPECT_ISO_CAUSE(CAccessControlRule(Hex("30 07 03 02 07 80 02 01 01")), iso::ccBadData);
    EXPECT_THROW(CAccessControlRule(Hex("30 04 03 02 07 80")), pki::Exception);
    EXPECT_THROW(CommonObjectAttributes(Hex("30 03 0C 01")), pki::Exception);
}

} // namespace
