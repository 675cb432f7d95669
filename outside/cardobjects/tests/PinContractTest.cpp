// The PIN contract on the fake card and on the real objects over the editor's
// simulated Java cards.
#include "PinContract.h"

#include "cardobjects/Fake.h"

#include "cardsim/EditorCards.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

namespace {

using cardobjects::testing::FakeCard;
using pincontract::Kind;
using pincontract::PinContract;
using pincontract::Subject;

Subject Real(const char* model)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true));
    Subject s{RUDEdi::CreateRealCard(), [] { iop::CSimulatedReaders::RemoveCard(iop::testing::kReader); }};
    s.persoPin = "0000";
    EXPECT_TRUE(s.card->Connect(iop::testing::kReader));
    return s;
}

// A connected fake card with a policy and the personalisation PIN.
std::shared_ptr<FakeCard> ConnectedFake()
{
    auto card = std::make_shared<FakeCard>();
    card->readers << iop::testing::kReader;
    card->hasPolicy = true;
    card->iop->cardType = 4;
    card->persoPin = "0000";
    EXPECT_TRUE(card->Connect(iop::testing::kReader));
    return card;
}

const Kind kKinds[] = {
    {"fake",
     [] {
         auto card = ConnectedFake();
         Subject s{card, [card] { card->RemoveCard(); }};
         s.persoPin = card->persoPin;
         return s;
     }},
    // A second object over a fake card that another object holds connected.
    {"fake_second_object",
     [] {
         auto card = ConnectedFake();
         RUDEdi::CardPtr second = card->NewObject();
         EXPECT_TRUE(second->Connect(iop::testing::kReader));
         Subject s{second, [card] { card->RemoveCard(); }};
         s.persoPin = card->persoPin;
         return s;
     }},
    {"java_dev_32k", [] { return Real("java-dev-32k"); }},
    {"java_32k", [] { return Real("java-32k"); }},
};

INSTANTIATE_TEST_SUITE_P(Both, PinContract,
                         testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(pincontract::Cases())),
                         pincontract::ParamName);

} // namespace
