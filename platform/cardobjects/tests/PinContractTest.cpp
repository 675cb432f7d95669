// The card objects' PIN members, one table of cases run against the fake card
// and against the real objects on the editor's simulated Java cards, so the
// fake answers wrong, blocked, refused and unusable PINs as the card does.
#include "cardobjects/Fake.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"
#include "cardsim/EditorCards.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cardobjects::testing::FakeCard;

// The detour through a signed 32-bit value gives a negative number for codes from 0x80000000 up,
// whatever the width of long, which is the form the card objects raise.
constexpr long Hr(std::uint32_t code) { return static_cast<std::int32_t>(code); }
constexpr long kUnusable = Hr(0x8010002AU);
// The card library's causes 26..28 (64 04..64 06), as the card objects raise them.
constexpr long kClassRefused = Hr(0x8004101AU), kMinimumRefused = Hr(0x8004101BU), kRepeatRefused = Hr(0x8004101CU);
constexpr long kUserPinNeeded = 5000;

// Returns 0 when nothing was raised, whether the member answered True or False, so a plain refusal
// cannot pass for a raised error. Other exception types go through and fail the test.
long ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ax::RuntimeError& e) {
        return e.Number();
    }
    return 0;
}

// A connected card object whose user PIN is "1234" (3 tries) and unblock PIN
// "87654321" (5 tries), and a way to pull its card.
struct Subject {
    RUDEdi::CardPtr card;
    std::function<void()> remove;
};

struct Kind {
    const char* name;
    std::function<Subject()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

Subject Real(const char* model)
{
    // The card has to be in the reader before Connect can find it.
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true));
    Subject s{RUDEdi::CreateRealCard(), [] { iop::CSimulatedReaders::RemoveCard(iop::testing::kReader); }};
    // ASSERT_TRUE would not compile here, because it returns void from a function that returns a
    // value.
    EXPECT_TRUE(s.card->Connect(iop::testing::kReader));
    return s;
}

// The make functions run once per test, so tries used up or PINs changed by one case do not reach
// the next.
const Kind kKinds[] = {
    {"fake",
     [] {
         auto card = std::make_shared<FakeCard>();
         // The fake connects only to readers in this list, so it is given the name that the
         // simulated cards use.
         card->readers << iop::testing::kReader;
         card->hasPolicy = true;
         card->iop->cardType = 4;
         EXPECT_TRUE(card->Connect(iop::testing::kReader));
         return Subject{card, [card] { card->RemoveCard(); }};
     }},
    {"java_dev_32k", [] { return Real("java-dev-32k"); }},
    {"java_32k", [] { return Real("java-32k"); }},
};

struct Case {
    const char* name;
    std::function<void(Subject&)> run;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The last error belongs to the latest card operation, so it has to be read before another call
// replaces it.
std::int32_t LastCode(RUDEdi::Card& card) { return card.GetIOPCard()->GetLastError()->Code(); }
QString LastText(RUDEdi::Card& card) { return card.GetIOPCard()->GetLastError()->Description(); }

// Writes a change to the user PIN's policy (after the user PIN).
void WritePolicy(RUDEdi::Card& card, const std::function<void(RUDEdi::PinPolicy&)>& change)
{
    // The policy is read, changed and written back, so a setting from an earlier write stays
    // unless the change touches it.
    RUDEdi::PinPolicyPtr policy = card.GetPinPolicy();
    change(*policy);
    policy->Write();
}

const Case kCases[] = {
    {"WrongPinsCountDownAndBlock",
     [](Subject& s) {
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         // The low digit of 63Cx is the number of tries left: 3 minus this one gives 2.
         EXPECT_EQ(LastCode(*s.card), 0x63C2) << "the refusal's status word";
         EXPECT_EQ(LastText(*s.card), "The PIN verification failed. (63C2)");
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_TRUE(s.card->VerifyPin("1234")) << "a right PIN restores the tries";
         EXPECT_EQ(LastCode(*s.card), 0);
         // These three use up the restored tries. Had the right PIN not restored them, the block
         // would have come sooner.
         for (int i = 0; i < 3; ++i)
             EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_FALSE(s.card->VerifyPin("1234")) << "blocked";
         EXPECT_EQ(LastCode(*s.card), 0x6983);
         EXPECT_EQ(LastText(*s.card), "The PIN is blocked. (6983)");
         EXPECT_FALSE(s.card->ChangePin("1234", "5678")) << "blocked";
     }},
    {"UnusablePinsRaiseAndCostNoTry",
     [](Subject& s) {
         // Two wrong PINs leave a single try, so if an unusable PIN cost one, the PIN would be
         // blocked and the last check would fail.
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         // One PIN is empty, the other has nine characters, so both ends of the permitted length
         // are covered.
         for (const char* unusable : {"", "123456789"}) {
             SCOPED_TRACE(unusable);
             EXPECT_EQ(ErrorOf([&] { s.card->VerifyPin(unusable); }), kUnusable);
             EXPECT_EQ(ErrorOf([&] { s.card->ChangePin(unusable, "5678"); }), kUnusable);
             EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", unusable); }), kUnusable);
             EXPECT_EQ(ErrorOf([&] { s.card->UnblockPin("87654321", unusable); }), kUnusable);
         }
         EXPECT_TRUE(s.card->VerifyPin("1234"));
     }},
    {"ChangeTakesTheOldPinFirst",
     [](Subject& s) {
         EXPECT_FALSE(s.card->ChangePin("4321", "5678"));
         EXPECT_TRUE(s.card->ChangePin("1234", "5678"));
         EXPECT_FALSE(s.card->VerifyPin("1234"));
         EXPECT_TRUE(s.card->VerifyPin("5678"));
     }},
    {"UnblockSetsANewPinAfterTheUnblockPin",
     [](Subject& s) {
         // Blocks the user PIN by using up its three tries.
         for (int i = 0; i < 3; ++i)
             s.card->VerifyPin("4321");
         EXPECT_FALSE(s.card->UnblockPin("11111111", "5678"));
         // The failed unblock must neither store the new PIN nor lift the block.
         EXPECT_FALSE(s.card->VerifyPin("5678"));
         EXPECT_TRUE(s.card->UnblockPin("87654321", "5678"));
         EXPECT_TRUE(s.card->VerifyPin("5678"));
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_TRUE(s.card->VerifyPin("5678")) << "the unblock gave the PIN all its tries";
     }},
    {"TheUnblockPinBlocksAfterItsTries",
     [](Subject& s) {
         EXPECT_FALSE(s.card->UnblockPin("11111111", "5678"));
         EXPECT_EQ(LastCode(*s.card), 0x63C4);
         // With the first attempt these make five, which is the unblock PIN's whole allowance, so
         // even the right one is then refused with 6983.
         for (int i = 0; i < 4; ++i)
             EXPECT_FALSE(s.card->UnblockPin("11111111", "5678"));
         EXPECT_FALSE(s.card->UnblockPin("87654321", "5678"));
         EXPECT_EQ(LastCode(*s.card), 0x6983);
         // The user PIN has its own counter and still works while the unblock PIN is blocked.
         EXPECT_TRUE(s.card->VerifyPin("1234"));
     }},
    {"ChangingTheUnblockPinTakesItFirst",
     [](Subject& s) {
         EXPECT_FALSE(s.card->ChangeUnblockPin("11111111", "22222222"));
         EXPECT_EQ(LastCode(*s.card), 0x63C4);
         EXPECT_TRUE(s.card->ChangeUnblockPin("87654321", "22222222"));
         // The old value is now just a wrong PIN, so it is refused and the user PIN stays as it
         // was.
         EXPECT_FALSE(s.card->UnblockPin("87654321", "5678"));
         EXPECT_TRUE(s.card->UnblockPin("22222222", "5678"));
         EXPECT_TRUE(s.card->VerifyPin("5678"));
     }},
    {"AWrittenPolicyRefusesNewPins",
     [](Subject& s) {
         ASSERT_TRUE(s.card->VerifyPin("1234"));
         WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) { p.SetRepeatLimit(2); });
         EXPECT_EQ(s.card->GetPinPolicy()->RepeatLimit(), 2) << "read back";
         // Four equal characters exceed the limit of 2. Unblocking is held to the same policy as
         // changing.
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "1111"); }), kRepeatRefused);
         EXPECT_EQ(ErrorOf([&] { s.card->UnblockPin("87654321", "1111"); }), kRepeatRefused);
         WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) { p.SetAllowedClasses(0x04); });
         // "12a4" repeats nothing, so the repeat limit written earlier cannot be what refuses it;
         // the letter is, as class 0x04 alone admits only the digits here.
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "12a4"); }), kClassRefused);
         WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) {
             // 0x05 joins the digits' 0x04 with the lower-case letters' 0x01, of which at least
             // two are now required. "12a4" has one and fails; "ab12" has two and passes.
             p.SetAllowedClasses(0x05);
             p.SetRequiredClasses({0x01, 2});
         });
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "12a4"); }), kMinimumRefused);
         EXPECT_TRUE(s.card->VerifyPin("1234")) << "a refused PIN leaves the old one";
         EXPECT_TRUE(s.card->ChangePin("1234", "ab12"));
         EXPECT_TRUE(s.card->VerifyPin("ab12"));
     }},
    {"APolicyWriteNeedsTheUserPin",
     [](Subject& s) {
         EXPECT_EQ(ErrorOf([&] { WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) { p.SetRepeatLimit(2); }); }),
                   kUserPinNeeded);
         // "1111" would break a repeat limit of 2, so its acceptance shows that the policy is
         // unchanged.
         EXPECT_TRUE(s.card->ChangePin("1234", "1111")) << "nothing was written";
     }},
    {"ARemovedCardAnswersNoPin",
     [](Subject& s) {
         s.remove();
         // The state has to follow the card's removal although Disconnect was not called.
         EXPECT_EQ(s.card->State(), 1);
         const long error = ErrorOf([&] { s.card->VerifyPin("1234"); });
         EXPECT_EQ(error, Hr(0x80100069U)) << std::hex << error; // SCARD_W_REMOVED_CARD
         // Compared with the first error, so both members have to report the removal alike.
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "5678"); }), error);
     }},
};

class PinContract : public testing::TestWithParam<std::tuple<Kind, Case>> {
protected:
    void SetUp() override { qttesting::Application(); }
};

TEST_P(PinContract, Holds)
{
    Subject subject = std::get<0>(GetParam()).make();
    // The cases dereference the card without checking it, so a null one has to stop the test here.
    ASSERT_TRUE(subject.card);
    std::get<1>(GetParam()).run(subject);
}

// Three kinds times nine cases give 27 tests, with names ending like
// "fake_ChangeTakesTheOldPinFirst". GoogleTest allows only letters, digits and underscores there,
// which is why the kind is "java_32k" and the model "java-32k".
INSTANTIATE_TEST_SUITE_P(Both, PinContract, testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
