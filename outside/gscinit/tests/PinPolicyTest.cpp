/*
 * Pins down the rules of a PIN policy through its numeric results: 0 for an accepted change, a
 * rule's code for a refused one. A refused setter must leave the policy as it was, so a policy has
 * to be built in an order in which each step is consistent by itself, and two construction
 * sequences are replayed to show this. The encoded card form is decoded and compared with its
 * source. PINs and PUKs are then validated through a card profile that holds the policies. A class
 * minimum of 255 means the class is disallowed.
 */
#include "gscinit/CardProfile.h"
#include "gscinit/PinPolicy.h"

#include <gtest/gtest.h>

#include <functional>

namespace gscinit {
namespace {

// One refused change. An empty prepare means the case starts from a default policy; results of the
// setters inside prepare are not checked, only set is compared with code.
struct SetterCase {
    const char* what;
    std::function<void(CGSCPinPolicy&)> prepare;
    std::function<int(CGSCPinPolicy&)> set;
    int code;
};

TEST(GscPinPolicy, SettersRefuseWhatBreaksARuleAndKeepTheOldValue)
{
    // The values also fix the defaults: 9 is refused as a minimum above the maximum and 7 as an
    // allocation below it, so the default maximum is 8. Elsewhere they avoid tripping a second
    // rule: numeric 3 exceeds alphanumeric 2 but stays within the minimum length.
    const SetterCase cases[] = {
        {"every class disallowed", [](auto& p) { p.setCharPolicy(255, 255, 255, 255, 255, 255, 255, 0); },
         [](auto& p) { return p.setMinOfNonAscii(255); }, 1},
        {"class minimums above the minimum", nullptr, [](auto& p) { return p.setMinOfNonAlphanumeric(5); }, 2},
        {"minimum above maximum", nullptr, [](auto& p) { return p.setMinLength(9); }, 3},
        {"maximum below minimum", nullptr, [](auto& p) { return p.setMaxLength(3); }, 3},
        {"maximum above allocated", nullptr, [](auto& p) { return p.setMaxLength(9); }, 4},
        {"allocated below maximum", nullptr, [](auto& p) { return p.setAllocatedPinSize(7); }, 4},
        {"history above allocated history", nullptr, [](auto& p) { return p.setMaxPinHistory(3); }, 5},
        {"allocated history above 25", nullptr, [](auto& p) { return p.setAllocatedHistorySize(26); }, 6},
        {"read only", [](auto& p) { p.setReadOnly(true); }, [](auto& p) { return p.setMinLength(5); }, 7},
        {"attempts on the card", [](auto& p) { p.setPolicyOnCard(); }, [](auto& p) { return p.setMaxAttempts(5); }, 8},
        {"allocation on the card", [](auto& p) { p.setPolicyOnCard(); }, [](auto& p) { return p.setAllocatedPinSize(9); }, 8},
        {"history allocation on the card", [](auto& p) { p.setPolicyOnCard(); },
         [](auto& p) { return p.setAllocatedHistorySize(3); }, 8},
        {"first use on the card", [](auto& p) { p.setPolicyOnCard(); }, [](auto& p) { return p.setFirstuse(true); }, 8},
        {"lowercase and uppercase above alphabetic", [](auto& p) { p.setMinOfAlphanumeric(3); p.setMinOfAlphabetic(2); },
         [](auto& p) { return p.setMinOfLowercase(3); }, 10},
        {"alphabetic and numeric above alphanumeric", [](auto& p) { p.setMinOfAlphanumeric(2); },
         [](auto& p) { return p.setMinOfNumeric(3); }, 11},
        {"repeat limit above maximum", nullptr, [](auto& p) { return p.setRepeatableCharLimit(9); }, 12},
        {"allocated above 63", [](auto& p) { p.setAllocatedPinSize(63); }, [](auto& p) { return p.setAllocatedPinSize(64); }, 13},
    };
    for (const auto& c : cases) {
        CGSCPinPolicy policy;
        if (c.prepare)
            c.prepare(policy);
        // Taken after prepare, so the comparison below sees only what the refused setter did.
        const CGSCPinPolicy before = policy;
        EXPECT_EQ(c.set(policy), c.code) << c.what;
        EXPECT_EQ(policy, before) << c.what;
        EXPECT_EQ(policy.isPolicyConsistent(), 0) << c.what;
    }
}

TEST(GscPinPolicy, OnCardPoliciesStillChangeLengthsAndTheConstructionSequencesAreAccepted)
{
    CGSCPinPolicy onCard;
    // Being on the card blocks attempts, allocations and first use with code 8, but not the length
    // or the unblock count.
    onCard.setPolicyOnCard();
    EXPECT_EQ(onCard.setMinLength(6), 0);
    EXPECT_EQ(onCard.setMaxUnblocks(255), 0);

    // The policy editor's construction.
    CGSCPinPolicy editor;
    editor.resetToDefault();
    EXPECT_EQ(editor.setCharPolicy(0, 0, 0, 0, 0, 0, 255, 255), 0);
    // A braced list is evaluated left to right, so the setters run in the order written and each
    // one meets the state left by those before it.
    for (int code : {editor.setAllowPinChangeWithPin(true), editor.setAllowPinChangeWithPuk(true),
                     editor.setAllowPinChangeWithSecCh(true), editor.setMaxAttempts(3), editor.setAllocatedPinSize(8),
                     editor.setMaxLength(8), editor.setAllocatedHistorySize(2), editor.setMaxPinHistory(2),
                     editor.setMinLength(4), editor.setMaxUnblocks(3)})
        EXPECT_EQ(code, 0);
    // The wizard's PUK, then Enable PUK.
    CGSCPinPolicy puk;
    puk.kind = 1;
    puk.addPinForPuk(0);
    // The order matters. The minimum drops to 1 before the maximum does, since a maximum of 1
    // under a minimum of 4 gives code 3; on the way back the maximum rises to 8 before the minimum
    // returns to 4.
    for (int code : {puk.setMaxLength(8), puk.setMinLength(4), puk.setMaxAttempts(3), puk.setAllowPinChangeWithPin(false),
                     puk.setAllowPinChangeWithPuk(false), puk.setMinLength(1), puk.setMaxLength(1), puk.setMaxPinHistory(1),
                     puk.setAllocatedHistorySize(2), puk.setMaxPinHistory(0), puk.setAllocatedPinSize(8),
                     puk.setMaxLength(8), puk.setMinLength(4)})
        EXPECT_EQ(code, 0);
}

TEST(GscPinPolicy, TheCardFormKeepsEveryFieldAndClearsDisallowedClasses)
{
    CGSCPinPolicy policy;
    policy.kind = 1;
    ASSERT_EQ(policy.setCharPolicy(4, 255, 1, 255, 2, 0, 255, 255), 0);
    ASSERT_EQ(policy.setFirstuse(true), 0);
    ASSERT_EQ(policy.setAllowPinChangeWithPuk(false), 0);
    ASSERT_EQ(policy.setMaxUnblocks(255), 0);
    ASSERT_EQ(policy.setRepeatableCharLimit(2), 0);
    const auto form = policy.Encode();
    // Each allowed class sets a bit, here 0x0D. Non-alphanumeric has a minimum of 0 and still
    // counts as allowed; the uppercase minimum of 255 leaves its bit clear.
    EXPECT_EQ(form[6], 0x01 | 0x04 | 0x08) << "lowercase, numeric, non-alphanumeric";
    // The marker 255 must not reach these eight bytes of the card form.
    for (std::size_t i = 15; i < 23; ++i)
        EXPECT_NE(form[i], 255);
    EXPECT_EQ(form[29], 3);
    EXPECT_EQ(form[30], 8);
    EXPECT_EQ(form[31], 2);
    CGSCPinPolicy back = CGSCPinPolicy::Decode(scu::Blob(form.begin(), form.end()));
    EXPECT_TRUE(back.policyOnCard);
    // Decode marks its result as being on the card, which the source policy never was, so the flag
    // is reset before the two are compared.
    back.policyOnCard = false;
    EXPECT_EQ(back, policy);
}

TEST(GscPinPolicy, ValidatePinAndPukGiveTheViolationCodes)
{
    CGSCCardProfile profile;
    // Code 19 is the answer while the profile has no policy for that kind of PIN.
    EXPECT_EQ(profile.ValidatePIN(scu::AsBlob("1234")), 19);
    auto* user = new CGSCPinPolicy;
    profile.getDefaultACA()->addPin(user);
    // The pointer still refers to the policy the profile validates with, so setters called after
    // addPin take effect.
    ASSERT_EQ(user->setCharPolicy(2, 1, 0, 1, 1, 255, 255, 255), 0);
    ASSERT_EQ(user->setRepeatableCharLimit(2), 0);
    // Apart from the two length cases, the PINs have 4 or 5 characters and so reach the character
    // rules. "Abbb1" repeats b three times against a limit of 2, "abc1" lacks an uppercase letter
    // and "Abcd" a digit.
    const struct {
        const char* pin;
        int code;
    } cases[] = {
        {"Ab1", 1}, {"Ab1234567", 1}, {"Abc1", 0}, {"Abbb1", 2}, {"abc1", 6}, {"Abcd", 7},
        {"Ab1!", 16}, {"Ab1\x01", 17}, {"Ab1\xE9", 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profile.ValidatePIN(scu::AsBlob(c.pin)), c.code) << c.pin;
    EXPECT_EQ(profile.ValidatePUK(scu::AsBlob("12345678")), 19);
    auto* puk = new CGSCPinPolicy;
    puk->kind = 1;
    profile.getDefaultACA()->addPin(puk);
    // Raised first because the next line asks for 6 digits, and a class minimum above the minimum
    // length is refused with code 2.
    ASSERT_EQ(puk->setMinLength(6), 0);
    ASSERT_EQ(puk->setCharPolicy(6, 255, 255, 255, 6, 255, 255, 255), 0);
    EXPECT_EQ(profile.ValidatePUK(scu::AsBlob("12345678")), 0);
    // Four digits are also too few, but the disallowed letters decide the code.
    EXPECT_EQ(profile.ValidatePUK(scu::AsBlob("1234ab")), 13);
    EXPECT_EQ(profile.ValidatePUK(scu::AsBlob("12345")), 1);
}

} // namespace
} // namespace gscinit
