// The PIN policy's required classes written to a simulated Java card and read back.
#include "cardobjects/RUDEdi.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "axtesting/ErrorOf.h"
#include "cardsim/EditorCards.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using axtest::ErrorOf;

// The user PIN is verified before the policy is fetched. A failed ASSERT in SetUp keeps the test
// body from running, so no test works with a null policy.
class PinPolicyClasses : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true));
        card = RUDEdi::CreateRealCard();
        ASSERT_TRUE(card->Connect(iop::testing::kReader));
        ASSERT_TRUE(card->VerifyPin("1234"));
        policy = card->GetPinPolicy();
    }

    // Flattens the eight index positions into the order SetRequiredClasses takes: index i gives
    // its class mask at 2i and its minimum at 2i + 1. For {7, 2, 4, 1}, index 0 yields 7 and 2,
    // index 1 yields 4 and 1.
    std::vector<int> Pairs()
    {
        std::vector<int> pairs;
        for (int i = 0; i < 8; ++i)
            pairs.insert(pairs.end(), {policy->RequiredClasses(i, false), policy->RequiredClasses(i, true)});
        return pairs;
    }

    RUDEdi::CardPtr card;
    RUDEdi::PinPolicyPtr policy;
};

TEST_F(PinPolicyClasses, SixteenEntriesArePairsTheRestZeroWrittenAndReadBack)
{
    // Must cover every mask written below, since Write checks them: 7 and 4 both lie within 0x07.
    policy->SetAllowedClasses(0x07);
    const QVariantList entries = {7, 2, 4, 1, 0, 0, 0, 0};
    // Wrapping the list in a QVariant passes it as one argument; appending the bare list would
    // splice in eight separate ones.
    ax::CallMethod(*policy, "SetRequiredClasses", QVariantList() << QVariant(entries));
    policy->Write();
    ax::CallMethod(*policy, "SelectPin", {0}); // read from the card again
    EXPECT_EQ(Pairs(), std::vector<int>({7, 2, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    policy->SetRequiredClasses({});
    policy->Write();
    policy->SelectPin(0);
    EXPECT_EQ(Pairs(), std::vector<int>(16, 0)) << "an empty list clears them";
}

TEST_F(PinPolicyClasses, MalformedListsAndClassesThePolicyDisallowsAreRefused)
{
    struct Case {
        const char* what;
        QVariantList entries;
        long error;
    };
    // Eighteen is even, so this row can fail only for its length and not for an odd count.
    QVariantList eighteen;
    for (int i = 0; i < 18; ++i)
        eighteen << 1;
    // A list of the wrong shape gives 5, a bad value inside a well-shaped list gives 380. 256 is
    // the first mask that does not fit in a byte.
    const Case cases[] = {
        {"an odd count", {4, 1, 2}, 5},
        {"more than 16", eighteen, 5},
        {"a mask past a byte", {256, 1}, 380},
        {"a negative minimum", {4, -1}, 380},
        {"not a number", {QString("x"), 1}, 380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf([&] { policy->SetRequiredClasses(c.entries); }), c.error);
    }
    // Kept until Write, which checks them against the allowed classes.
    policy->SetAllowedClasses(0x04);
    // Mask 0x02 shares no bit with the allowed 0x04, yet setting it must not throw; the error is
    // due only from Write, and any nonzero number will do.
    policy->SetRequiredClasses({0x02, 1});
    EXPECT_NE(ErrorOf([&] { policy->Write(); }), 0);
}

} // namespace
