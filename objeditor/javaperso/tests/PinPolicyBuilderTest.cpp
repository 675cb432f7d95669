// The PIN policies of both generations: the built values from a profile
// column, and the order in which they reach the policy object.
#include "RecordingPolicy.h"

#include "vrlZeph/PinPolicyBuilder.h"

#include "ax/Error.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vrlZeph::javaperso;
using vrlZeph::ProfileRecord;

using Requirements = std::array<std::int32_t, 16>;

TEST(PinPolicyBuilder, BuildsTheColumnsOfTheProfile)
{
    struct Case {
        const char* name;
        std::function<void(ProfileRecord&)> arrange;
        bool userColumn;
        // The union of the allowed classes' bits: lowercase 1, uppercase 2, digits 4,
        // non-alphabetic 8, non-printing 0x10 and non-ASCII 0x20. Alphabetic is 3 and alphanumeric
        // 7, so they overlap the single classes, and all characters together give 0x3F.
        std::int32_t mask;
        // Pairs of class bits and minimum, filled from the front with zeros behind. Sixteen places
        // hold exactly the eight classes.
        Requirements requirements;
        std::int32_t changeFlags, unblockFlags, unblockCount;
    } cases[] = {
        {"all characters, no class", [](ProfileRecord& p) { p.m_AllCharAllow = 1; }, true, 0x3F, {}, 4, 0, 0},
        {"alphanumeric 2 and digits 1",
         [](ProfileRecord& p) {
             // Digits are already part of alphanumeric, so the mask stays 7, but each class keeps
             // its own minimum: the pairs are 7,2 and 4,1.
             p.m_AlphanumericAllow = 1;
             p.m_AlphanumericRequire = "2";
             p.m_NumberAllow = 1;
             p.m_NumberRequire = "1";
         },
         true, 0x07, {7, 2, 4, 1}, 4, 0, 0},
        {"a minimum without its class adds nothing",
         [](ProfileRecord& p) {
             // A minimum of 3 for a class that is not allowed gives neither a bit nor a pair. An
             // allowed class with minimum 0 gives its bit but no pair.
             p.m_NumberAllow = 0;
             p.m_NumberRequire = "3";
             p.m_LowercaseAllow = 1;
             p.m_LowercaseRequire = "0";
         },
         true, 0x01, {}, 4, 0, 0},
        {"all eight classes fill the list",
         [](ProfileRecord& p) {
             std::int16_t* allow[] = {&p.m_AlphanumericAllow, &p.m_AlphabeticAllow, &p.m_LowercaseAllow,
                                      &p.m_UppercaseAllow,    &p.m_NumberAllow,     &p.m_NonAlphaAllow,
                                      &p.m_NonPrintAllow,     &p.m_NonAsciiAllow};
             QString* require[] = {&p.m_AlphanumericRequire, &p.m_AlphabeticRequire, &p.m_LowercaseRequire,
                                   &p.m_UppercaseRequire,    &p.m_NumberRequire,     &p.m_NonAlphaRequire,
                                   &p.m_NonPrintRequire,     &p.m_NonAsciiRequire};
             // Each class gets a different minimum from 1 to 8, so a pair in the wrong place or
             // with the wrong class would show.
             for (int i = 0; i < 8; ++i) {
                 *allow[i] = 1;
                 *require[i] = QString::number(i + 1);
             }
         },
         true, 0x3F, {7, 1, 3, 2, 1, 3, 2, 4, 4, 5, 8, 6, 0x10, 7, 0x20, 8}, 4, 0, 0},
        {"change, unblock and offline",
         [](ProfileRecord& p) {
             // The change right adds 1 to the constant 4, giving 5. Unblocking is 2 and offline
             // 0x40, together 0x42, and without a restriction the count is -1 for unlimited.
             p.m_AllowPINChange = 1;
             p.m_AllowUnblock = 1;
             p.m_AllowOffline = 1;
         },
         true, 0, {}, 5, 0x42, -1},
        {"offline alone, unlimited",
         [](ProfileRecord& p) { p.m_AllowOffline = 1; }, true, 0, {}, 4, 0x40, -1},
        {"offline alone, restricted",
         [](ProfileRecord& p) {
             p.m_AllowOffline = 1;
             p.m_RestrictUnblock = 1;
             p.m_RestrictUnblockTimes = "7";
         },
         true, 0, {}, 4, 0x40, 7},
        {"a switch counts only at 1",
         [](ProfileRecord& p) {
             p.m_AllowUnblock = 2;
             p.m_AllCharAllow = 2;
             p.m_AllowPINChange = 2;
         },
         true, 0, {}, 4, 0, 0},
        {"the unblock column takes no unblock rights",
         [](ProfileRecord& p) {
             // The rights and the count set here belong to the user column only, so flags and
             // count stay 0. The change right and the class come from the fields ending in
             // Unblock, and m_NonAlphaAllow is 0 to show that the user's field isn't read instead.
             p.m_AllowUnblock = 1;
             p.m_RestrictUnblock = 1;
             p.m_RestrictUnblockTimes = "3";
             p.m_AllowPINChangeUnblock = 1;
             p.m_NonAlphaAllowUnblock = 1;
             p.m_NonAlphaRequireUnblock = "2";
             p.m_NonAlphaAllow = 0;
         },
         false, 0x08, {8, 2}, 5, 0, 0},
    };
    for (const Case& c : cases) {
        ProfileRecord profile;
        c.arrange(profile);
        const BuiltPolicy built = BuildPolicy(c.userColumn ? UserColumn(profile) : UnblockColumn(profile));
        EXPECT_EQ(built.mask, c.mask) << c.name;
        EXPECT_EQ(built.requirements, c.requirements) << c.name;
        EXPECT_EQ(built.changeFlags, c.changeFlags) << c.name;
        EXPECT_EQ(built.unblockFlags, c.unblockFlags) << c.name;
        EXPECT_EQ(built.unblockCount, c.unblockCount) << c.name;
    }
}

TEST(PinPolicyBuilder, FlagWordOfEachGeneration)
{
    ProfileRecord all;
    all.m_AllowPINChange = all.m_AllowUnblock = all.m_AllowOffline = 1;
    ProfileRecord none;
    ProfileRecord offline;
    offline.m_AllowOffline = 1;
    // The second argument is the flag word the card already has, the third selects the second
    // generation. There the change flags are included: 5 together with 0x42 is 0x47.
    EXPECT_EQ(FinalFlags(BuildPolicy(UserColumn(all)), 0, true), 0x47);
    EXPECT_EQ(FinalFlags(BuildPolicy(UserColumn(none)), 0, true), 4);
    // The first generation leaves the change flags out, so the 4 is missing here.
    EXPECT_EQ(FinalFlags(BuildPolicy(UserColumn(offline)), 0, false), 0x40);
    // The first generation keeps the card's own flag word under the bits.
    EXPECT_EQ(FinalFlags(BuildPolicy(UserColumn(all)), 0x01, false), 0x43);
}

// Text is read up to the first character that isn't part of a number, so "4abc" counts as 4 and an
// empty text as 0. The repeat limit is used only while its switch is 1. A number beyond
// 2147483647, such as 3000000000, raises the overflow error instead of wrapping.
TEST(PinPolicyBuilder, NumbersAreSigned32BitValues)
{
    ProfileRecord p;
    p.m_MinPIN = "4abc";
    p.m_MaxPIN = "";
    p.m_MaxRepeat = 1;
    p.m_MaxRepeatChar = "3";
    p.m_HistoryPIN = "-1";
    const BuiltPolicy built = BuildPolicy(UserColumn(p));
    EXPECT_EQ(built.minLength, 4);
    EXPECT_EQ(built.maxLength, 0);
    EXPECT_EQ(built.repeatLimit, 3);
    EXPECT_EQ(built.history, -1);
    p.m_MaxRepeat = 0;
    EXPECT_EQ(BuildPolicy(UserColumn(p)).repeatLimit, 0);
    p.m_MinPIN = "3000000000";
    try {
        BuildPolicy(UserColumn(p));
        ADD_FAILURE() << "no overflow";
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), ax::errOverflow);
    }
}

TEST(PinPolicyBuilder, WritesInTheOrderOfEachGeneration)
{
    ProfileRecord p;
    p.m_MinPIN = "4";
    p.m_MaxPIN = "8";
    p.m_AllowPINChange = 1;
    p.m_AllowUnblock = 1;
    p.m_AllowOffline = 1;
    p.m_NumberAllow = 1;
    p.m_NumberRequire = "2";
    // WritePolicy passes its card operations through this callable; here they simply run at once.
    const auto direct = [](const std::function<void()>& operation) { operation(); };
    const QString required = "RequiredClasses 4,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
    struct Case {
        const char* name;
        int number;
        bool second;
        // The flag word the policy object reports at first. With 0x10 the first generation reads
        // 16, writes 18 for unblocking, reads again and writes 82 for offline, so the card's own
        // bit survives. The second generation writes 5 first and goes on to 7 and 71.
        std::int32_t start;
        QStringList log;
    } cases[] = {
        {"second generation, user PIN", 0, true, 0,
         {"SelectPin 0", "MinLength 4", "MaxLength 8", "RepeatLimit 0", "AllowedClasses 4", required,
          "ChangeAllowed 1", "Flags 5", "HistoryLength 0", "read Flags", "Flags 7", "read Flags", "Flags 71",
          "UnblockCount -1", "Write"}},
        {"first generation, user PIN", 0, false, 0x10,
         {"SelectPin 0", "MinLength 4", "MaxLength 8", "RepeatLimit 0", "AllowedClasses 4", required,
          "ChangeAllowed 1", "HistoryLength 0", "read Flags", "Flags 18", "read Flags", "Flags 82",
          "UnblockCount -1", "Write"}},
        {"second generation, unblock PIN", 2, true, 0,
         {"SelectPin 2", "MinLength 0", "MaxLength 0", "RepeatLimit 0", "AllowedClasses 0",
          "RequiredClasses 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "ChangeAllowed 0", "Flags 4", "HistoryLength 0",
          "Write"}},
        {"first generation, unblock PIN", 2, false, 0,
         {"SelectPin 2", "MinLength 0", "MaxLength 0", "RepeatLimit 0", "AllowedClasses 0",
          "RequiredClasses 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "ChangeAllowed 0", "HistoryLength 0", "Write"}},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<QStringList>();
        RecordingPolicy policy(log, c.start);
        // Both columns come from the same profile. None of the unblock fields is set, so that
        // column writes zeros, and without unblock flags there is no reading of the flag word and
        // no UnblockCount.
        const PolicyColumn column = c.number == 0 ? UserColumn(p) : UnblockColumn(p);
        WritePolicy(policy, c.number, BuildPolicy(column), c.second, direct);
        EXPECT_EQ(*log, c.log) << c.name;
    }
}

} // namespace
