/*
 * Tests cci::CPinPolicy without a card: a subclass writes the protected record fields directly,
 * and the tests then call the public methods on it. Refusals are checked by the cause of the
 * exception, generated PINs by sorting their characters with a classifier separate from the
 * library, and descriptions by rebuilding the expected lines from locale strings. Character
 * classes are bit masks throughout, so 0x07 stands for 0x01, 0x02 and 0x04 together. Generation is
 * random, so those tests loop many times to make a rare failure show.
 */
#include "cci/PinPolicy.h"

#include "Causes.h"

#include "scu/LocaleInterface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// A policy whose record the test sets directly, as a format's Read would.
class TestPolicy : public cci::CPinPolicy {
public:
    void Read() override {}
    // Setters have to stay in memory: one that wrote through would raise ccReadOnly even on an
    // editable policy and fail the test of edits below.
    void Write() override { throw cci::Exception(cci::ccReadOnly); }

    TestPolicy& Editable(bool editable = true)
    {
        m_editable = editable;
        return *this;
    }
    TestPolicy& CardLimits(cci::CPinLimits limits)
    {
        m_limits = limits;
        return *this;
    }
    TestPolicy& Lengths(std::uint32_t min, std::uint32_t max)
    {
        m_minLength = min;
        m_maxLength = max;
        return *this;
    }
    TestPolicy& Change(bool allowed)
    {
        m_changeAllowed = allowed;
        return *this;
    }
    TestPolicy& Tries(std::uint32_t tries)
    {
        m_maxTries = tries;
        return *this;
    }
    TestPolicy& Unblock(std::uint32_t limit)
    {
        m_unblockLimit = limit;
        return *this;
    }
    TestPolicy& History(std::uint32_t length)
    {
        m_historyLength = length;
        return *this;
    }
    TestPolicy& Classes(std::uint32_t classes)
    {
        m_allowedClasses = classes;
        return *this;
    }
    // Appends, where the other helpers replace. The order of calls counts, because GeneratePin
    // fills the requirements in that order and DescribeA lists them in it.
    TestPolicy& Require(std::uint32_t classes, std::uint32_t minimum)
    {
        m_requirements.push_back({classes, minimum});
        return *this;
    }
    TestPolicy& Repeat(std::uint32_t repeat)
    {
        m_maxRepeat = repeat;
        return *this;
    }
};

// Valid against limits (count 10, length 8, tries 15, history 5).
class ValidPolicy : public TestPolicy {
public:
    ValidPolicy() { CardLimits({10, 8, 15, 5}).Lengths(6, 8).Tries(3).Classes(0x07); }
};

std::string Text(unsigned int id) { return scu::CLocaleInterface::GetLocaleStringA(id); }

// The locale string is itself the printf format, so its conversion must be one for an int; a line
// over 255 characters would be cut.
std::string Format(unsigned int id, int value)
{
    char line[256];
    std::snprintf(line, sizeof line, Text(id).c_str(), value);
    return line;
}

TEST(PinPolicyTest, ValidateChecksEveryRuleAgainstTheLimits)
{
    struct Case {
        const char* what;
        std::function<void(TestPolicy&)> change;
        bool valid;
    };
    // Each row alters a policy that is valid as built, so the named change alone decides the
    // result. The count limit of 10 bounds three values: 11 fails as unblock limit, as requirement
    // minimum and as repeat. kPinUnlimited passes even with a count limit of 0. The mask 0x47 is
    // the valid 0x07 plus 0x40, the first bit above the six classes 0x01 to 0x20.
    const Case cases[] = {
        {"min 6, max 8 within length limit 8", [](TestPolicy&) {}, true},
        {"max length above the limit", [](TestPolicy& p) { p.Lengths(6, 9); }, false},
        {"max length below min length", [](TestPolicy& p) { p.Lengths(6, 5); }, false},
        {"zero min length", [](TestPolicy& p) { p.Lengths(0, 8); }, false},
        {"zero max length", [](TestPolicy& p) { p.Lengths(0, 0); }, false},
        {"zero tries", [](TestPolicy& p) { p.Tries(0); }, false},
        {"tries at the limit", [](TestPolicy& p) { p.Tries(15); }, true},
        {"tries above the limit", [](TestPolicy& p) { p.Tries(16); }, false},
        {"unblock limit -1 above any count limit",
         [](TestPolicy& p) { p.Unblock(cci::kPinUnlimited).CardLimits({0, 8, 15, 5}); }, true},
        {"unblock limit at the count limit", [](TestPolicy& p) { p.Unblock(10); }, true},
        {"unblock limit above the count limit", [](TestPolicy& p) { p.Unblock(11); }, false},
        {"history above the limit", [](TestPolicy& p) { p.History(6); }, false},
        {"class bit outside the six", [](TestPolicy& p) { p.Classes(0x47); }, false},
        {"requirement outside the allowed classes",
         [](TestPolicy& p) { p.Classes(0x03).Require(0x04, 1); }, false},
        {"requirement minimum above the count limit",
         [](TestPolicy& p) { p.Require(0x04, 11); }, false},
        {"repeat above the count limit", [](TestPolicy& p) { p.Repeat(11); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so that one row's change cannot leak into the next.
        ValidPolicy policy;
        c.change(policy);
        if (c.valid)
            EXPECT_EQ(policy.Validate(), policy.ClassRequirements().size());
        else
            EXPECT_EQ(CauseOf([&] { policy.Validate(); }), cci::ccInvalidArgument);
    }
}

// The two minimums add up to 3, so a result of 2 shows that entries are counted, not required
// characters.
TEST(PinPolicyTest, ValidateReturnsTheRequirementCount)
{
    ValidPolicy policy;
    policy.Require(0x04, 2).Require(0x03, 1);
    EXPECT_EQ(policy.Validate(), 2u);
}

TEST(PinPolicyTest, OnlyAnEditablePolicyCanBeChangedOrShowItsLimits)
{
    ValidPolicy policy;
    policy.Require(0x04, 2);
    // Reading the limits is refused as well as changing a value, while the plain getters keep
    // working on a read-only policy.
    EXPECT_EQ(CauseOf([&] { policy.Limits(); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { policy.EditableClassRequirements(); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { policy.SetMinLength(4); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { policy.SetAllowedClasses(0x01); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { policy.SetClassRequirements({}); }), cci::ccReadOnly);
    // The refused setters must have left the record as it was: still length 6 and one requirement.
    EXPECT_EQ(policy.MinLength(), 6u);
    EXPECT_EQ(policy.ClassRequirements().size(), 1u);

    policy.Editable();
    EXPECT_EQ(policy.Limits().MaxLength, 8u);
    EXPECT_EQ(policy.EditableClassRequirements(), policy.ClassRequirements());
    policy.SetMinLength(4);
    policy.SetMaxRepeat(2);
    policy.SetChangeAllowed(true);
    policy.SetClassRequirements({{0x01, 1}, {0x04, 2}});
    EXPECT_EQ(policy.Validate(), 2u);
    policy.SetClassRequirements({{0x10, 1}}); // a class the policy does not allow
    // The setter accepts the requirement without complaint and only Validate rejects it, since
    // 0x10 shares no bit with the allowed 0x07. Callers therefore have to validate after their
    // last edit.
    EXPECT_EQ(CauseOf([&] { policy.Validate(); }), cci::ccInvalidArgument);
    EXPECT_EQ(policy.MinLength(), 4u);
    EXPECT_EQ(policy.MaxRepeat(), 2u);
    EXPECT_TRUE(policy.ChangeAllowed());
}

// The order of the tests matters: letters and digits are taken out first, so the printable range
// below is left with space and punctuation.
std::uint32_t ClassOf(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return 0x01;
    if (c >= 'A' && c <= 'Z')
        return 0x02;
    if (c >= '0' && c <= '9')
        return 0x04;
    if (c >= 0x20 && c <= 0x7E)
        return 0x08;
    if (c >= 0x80)
        return 0x20;
    // What remains is 0x00 to 0x1F and 0x7F.
    return 0x10;
}

TEST(PinPolicyTest, GeneratedPinPutsRequiredCharactersFirst)
{
    ValidPolicy policy;
    policy.Classes(0x3F).Require(0x04, 2).Require(0x02, 1);
    for (int round = 0; round < 200; ++round) {
        scu::SecureBytes pin = policy.GeneratePin();
        // The length comes from the maximum, 8, not from the minimum of 6.
        ASSERT_EQ(pin.size(), 8u);
        EXPECT_EQ(ClassOf(pin[0]), 0x04u);
        EXPECT_EQ(ClassOf(pin[1]), 0x04u);
        EXPECT_EQ(ClassOf(pin[2]), 0x02u);
        // Neighbours must differ even though no repeat limit was set here, and this also holds
        // where one requirement ends and the next begins.
        for (std::size_t i = 1; i < pin.size(); ++i)
            ASSERT_NE(pin[i], pin[i - 1]);
    }
}

TEST(PinPolicyTest, GeneratedPinsMeetLengthClassesAndMinimums)
{
    struct Case {
        std::uint32_t allowed;
        std::vector<cci::CPinClassRequirement> requirements;
        std::uint32_t length;
    };
    // The second row needs 2 digits and 3 letters of either case, 5 of 8 places, which leaves 3
    // for free choice. The last row's minimum equals the length, so no free place remains.
    const Case cases[] = {
        {0x04, {}, 4},
        {0x07, {{0x04, 2}, {0x03, 3}}, 8},
        {0x0F, {{0x08, 1}, {0x02, 1}, {0x01, 1}}, 6},
        {0x30, {{0x10, 2}}, 5},
        {0x3F, {{0x3F, 12}}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowed);
        TestPolicy policy;
        // Equal minimum and maximum fix the length, and no card limits are set, as GeneratePin is
        // called here without Validate.
        policy.Lengths(c.length, c.length).Classes(c.allowed);
        for (const auto& r : c.requirements)
            policy.Require(r.Classes, r.Minimum);
        for (int round = 0; round < 1000; ++round) {
            scu::SecureBytes pin = policy.GeneratePin();
            ASSERT_EQ(pin.size(), c.length);
            for (unsigned char ch : pin)
                ASSERT_TRUE(ClassOf(ch) & c.allowed) << int(ch);
            // Counts over the whole PIN, not just the leading places. A freely chosen character
            // may fall into a required class too, so the count can exceed the minimum.
            for (const auto& r : c.requirements) {
                std::uint32_t count = 0;
                for (unsigned char ch : pin)
                    count += (ClassOf(ch) & r.Classes) ? 1 : 0;
                ASSERT_GE(count, r.Minimum);
            }
        }
    }
}

TEST(PinPolicyTest, MaskWithoutClassBitsRaisesInsteadOfLooping)
{
    ValidPolicy policy;
    EXPECT_EQ(CauseOf([&] { policy.RandomCharacter(0); }), cci::ccInvalidArgument);
    EXPECT_EQ(CauseOf([&] { policy.RandomCharacter(0x40); }), cci::ccInvalidArgument);

    policy.Classes(0);
    EXPECT_EQ(CauseOf([&] { policy.GeneratePin(); }), cci::ccInvalidArgument);

    // The allowed classes are fine here; the empty mask of the requirement alone must stop the
    // generation.
    ValidPolicy requirement;
    requirement.Require(0, 1);
    EXPECT_EQ(CauseOf([&] { requirement.GeneratePin(); }), cci::ccInvalidArgument);

    // Lengths that are not stated give no size to generate, so they are refused like a bad mask.
    ValidPolicy unstated;
    unstated.Lengths(cci::kPinNotStated, cci::kPinNotStated);
    EXPECT_EQ(CauseOf([&] { unstated.GeneratePin(); }), cci::ccInvalidArgument);
}

TEST(PinPolicyTest, RandomCharacterNeverRepeatsTheLastOneAcrossPolicies)
{
    ValidPolicy a;
    ValidPolicy b;
    unsigned char last = a.RandomCharacter(0x04);
    for (int i = 0; i < 500; ++i) {
        // Policy b draws first, right after a's character, and then they alternate, so every pair
        // compared comes from two different objects. If each policy remembered only its own last
        // digit, about one draw in ten would collide.
        unsigned char next = (i % 2 ? a : b).RandomCharacter(0x04);
        ASSERT_TRUE(next >= '0' && next <= '9');
        ASSERT_NE(next, last);
        last = next;
    }
}

TEST(PinPolicyTest, DescribeClassesTakesCombinedRowsFirst)
{
    // 0x0D is 0x01, 0x04 and 0x08, which share no combined row, so three texts come back.
    EXPECT_EQ(cci::DescribeClassesA(0x0D),
              (std::vector<std::string>{Text(23050), Text(23052), Text(23053)}));
    EXPECT_EQ(cci::DescribeClassesA(0x1F), std::vector<std::string>{Text(23046)});
    EXPECT_EQ(cci::DescribeClassesA(0x3F), std::vector<std::string>{Text(23045)});
    // 0x27 splits into 0x07, covered by one combined text, and 0x20 with its own.
    EXPECT_EQ(cci::DescribeClassesA(0x27), (std::vector<std::string>{Text(23048), Text(23055)}));
    EXPECT_TRUE(cci::DescribeClassesA(0).empty());
    EXPECT_EQ(cci::DescribeClassesW(0x0D).size(), 3u);
}

// History, repeat and the requirement are set only to show that they are left out.
TEST(PinPolicyTest, PolicyThatCannotBeChangedIsOneLine)
{
    ValidPolicy policy;
    policy.Change(false).History(3).Repeat(2).Require(0x04, 1);
    EXPECT_EQ(policy.DescribeA(), std::vector<std::string>{Text(23043)});
}

TEST(PinPolicyTest, DescriptionListsTheRulesInOrder)
{
    ValidPolicy policy;
    // The requirement for 0x04 is added before the one for 0x03, and the lines must keep that
    // order rather than sort by mask.
    policy.Change(true).History(3).Classes(0x0F).Require(0x04, 2).Require(0x03, 1).Repeat(2);
    const std::string separator = Text(23044);
    std::vector<std::string> expected = {
        Format(23036, 6),
        Format(23037, 8),
        Format(23038, 3),
        Text(23039) + Text(23047),
        Format(23040, 2) + Text(23052),
        Format(23040, 1) + Text(23049),
        Format(23042, 2),
    };
    EXPECT_EQ(policy.DescribeA(), expected);

    // A minimum length of 0 yields no line, and neither do the history and repeat left unset. The
    // mask 0x05 has no combined row, so its two names are joined by the separator and the
    // requirement uses text 23041 instead of 23040.
    ValidPolicy spread;
    spread.Change(true).Lengths(0, 4).Classes(0x05).Require(0x05, 3);
    expected = {
        Format(23037, 4),
        Text(23039) + Text(23050) + separator + Text(23052),
        Format(23041, 3) + Text(23050) + separator + Text(23052),
    };
    EXPECT_EQ(spread.DescribeA(), expected);
    ASSERT_EQ(spread.DescribeW().size(), 3u);
    // Compares with literal English, so unlike the lookups above it depends on the active locale.
    EXPECT_EQ(spread.DescribeW()[1], u"Allowed characters: lower-case letters, digits");
}

} // namespace
