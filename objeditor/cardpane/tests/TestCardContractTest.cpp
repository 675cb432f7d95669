// The card objects' PIN contract on the card pane's test card, the double the
// recognition and PIN-check tests stand on.
#include "PinContract.h"
#include "TestCard.h"

#include <memory>

namespace {

using pincontract::PinContract;

struct Held {
    testcard::CardState state;
    testcard::TestCard card{state};
};

const pincontract::Kind kTestCard{"test_card", [] {
                                      auto held = std::make_shared<Held>();
                                      EXPECT_TRUE(held->card.Connect("Test Reader"));
                                      pincontract::Subject s{std::shared_ptr<RUDEdi::Card>(held, &held->card)};
                                      s.unblockTries = held->state.unblockTriesLeft;
                                      s.policyWrites = false;
                                      return s;
                                  }};

INSTANTIATE_TEST_SUITE_P(TestCard, PinContract,
                         testing::Combine(testing::Values(kTestCard), testing::ValuesIn(pincontract::Cases())),
                         pincontract::ParamName);

} // namespace
