// The card objects' PIN members: one table of cases for every card object
// that stands in for a card (see PinContract.h).
#include "PinContract.h"

#include "ax/Error.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

namespace pincontract {
namespace {

// Runs one table of PIN cases against each kind of card object it is paired with. Holds makes a
// Subject from the Kind and hands it to the Case, whose steps rely on a newly made card with full
// try counters. A PIN the card refuses gives False and a status word, read by LastCode and
// LastText, while a PIN that cannot be used at all raises an error, whose number ErrorOf returns.
// Cases that need a policy, a removable card or a personalisation PIN skip themselves when the
// Subject lacks it.
constexpr long Hr(std::uint32_t code) { return static_cast<std::int32_t>(code); }
constexpr long kUnusable = Hr(0x8010002AU);
// 64 04 and 64 05 as the card library's causes 26 and 27; a class not allowed
// (64 03) is a PIN the card cannot take.
constexpr long kMinimumRefused = Hr(0x8004101AU), kRepeatRefused = Hr(0x8004101BU);
// A plain positive number, not passed through Hr: the error a policy write raises when the user
// PIN has not been verified.
constexpr long kUserPinNeeded = 5000;
constexpr long kInvalidPolicy = Hr(0x8004100AU); // the card library's cause 10

using axtest::ErrorOf;

// Reads the error of the latest operation, so it has to be called before the next PIN call; a
// success leaves 0.
std::int32_t LastCode(RUDEdi::Card& card) { return card.GetIOPCard()->GetLastError()->Code(); }
QString LastText(RUDEdi::Card& card) { return card.GetIOPCard()->GetLastError()->Description(); }

// Writes a change to the user PIN's policy (after the user PIN).
void WritePolicy(RUDEdi::Card& card, const std::function<void(RUDEdi::PinPolicy&)>& change)
{
    // The policy is read from the card first, so fields the change does not touch are written back
    // as they were. Successive calls therefore add up.
    RUDEdi::PinPolicyPtr policy = card.GetPinPolicy();
    change(*policy);
    policy->Write();
}

// The names become part of the test names through ParamName, so they may hold only letters, digits
// and underscores.
const std::vector<Case> kCases = {
    {"WrongPinsCountDownAndBlock",
     [](Subject& s) {
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         // The last digit of 63C2 is the number of tries left: 3 less the one just used.
         EXPECT_EQ(LastCode(*s.card), 0x63C2) << "the refusal's status word";
         EXPECT_EQ(LastText(*s.card), "The PIN verification failed. (63C2)");
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_TRUE(s.card->VerifyPin("1234")) << "a right PIN restores the tries";
         EXPECT_EQ(LastCode(*s.card), 0);
         // The right PIN above has reset the counter, so it again takes three wrong ones to block.
         for (int i = 0; i < 3; ++i)
             EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_FALSE(s.card->VerifyPin("1234")) << "blocked";
         EXPECT_EQ(LastCode(*s.card), 0x6983);
         EXPECT_EQ(LastText(*s.card), "The PIN is blocked. (6983)");
         EXPECT_FALSE(s.card->ChangePin("1234", "5678")) << "blocked";
     }},
    {"ThePersonalisationPinCountsItsTries",
     [](Subject& s) {
         if (s.persoPin.isEmpty())
             GTEST_SKIP() << "no personalisation PIN";
         // The second argument selects PIN 1, which has a counter of its own; blocking it leaves
         // the user PIN usable.
         EXPECT_FALSE(s.card->VerifyPin("9999", 1));
         EXPECT_EQ(LastCode(*s.card), 0x63C2);
         EXPECT_TRUE(s.card->VerifyPin(s.persoPin, 1));
         EXPECT_EQ(LastCode(*s.card), 0);
         for (int i = 0; i < 3; ++i)
             EXPECT_FALSE(s.card->VerifyPin("9999", 1));
         EXPECT_FALSE(s.card->VerifyPin(s.persoPin, 1)) << "blocked";
         EXPECT_EQ(LastCode(*s.card), 0x6983);
         EXPECT_TRUE(s.card->VerifyPin("1234")) << "the user PIN is another";
     }},
    {"UnusablePinsRaiseAndCostNoTry",
     [](Subject& s) {
         // Uses up two of the three tries. If any unusable PIN below cost the last one, the right
         // PIN at the end would be refused.
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         // Too short and too long: no characters and nine, one past the card's maximum of 8. Each
         // is tried as the PIN to verify, the old PIN, the new PIN and the PIN set by an unblock.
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
         // A wrong old PIN is refused and changes nothing, so the next change still starts from
         // 1234.
         EXPECT_FALSE(s.card->ChangePin("4321", "5678"));
         EXPECT_TRUE(s.card->ChangePin("1234", "5678"));
         EXPECT_FALSE(s.card->VerifyPin("1234"));
         EXPECT_TRUE(s.card->VerifyPin("5678"));
     }},
    {"UnblockSetsANewPinAfterTheUnblockPin",
     [](Subject& s) {
         for (int i = 0; i < 3; ++i)
             s.card->VerifyPin("4321");
         // A wrong unblock PIN must neither set the new PIN nor lift the block, which the next
         // line checks.
         EXPECT_FALSE(s.card->UnblockPin("11111111", "5678"));
         EXPECT_FALSE(s.card->VerifyPin("5678"));
         EXPECT_TRUE(s.card->UnblockPin("87654321", "5678"));
         EXPECT_TRUE(s.card->VerifyPin("5678"));
         // Two wrong PINs and then the right one: this works only if the unblock restored all
         // three tries.
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_FALSE(s.card->VerifyPin("4321"));
         EXPECT_TRUE(s.card->VerifyPin("5678")) << "the unblock gave the PIN all its tries";
     }},
    {"TheUnblockPinBlocksAfterItsTries",
     [](Subject& s) {
         EXPECT_FALSE(s.card->UnblockPin("11111111", "5678"));
         // With 5 tries the first miss leaves 4, so the status word is 63C4. The OR works because
         // the count sits in the low four bits.
         EXPECT_EQ(LastCode(*s.card), 0x63C0 | (s.unblockTries - 1));
         // Starts at 1 because the miss above has used a try; with 5 tries, four more follow and
         // the right unblock PIN then comes too late.
         for (int i = 1; i < s.unblockTries; ++i)
             EXPECT_FALSE(s.card->UnblockPin("11111111", "5678"));
         EXPECT_FALSE(s.card->UnblockPin("87654321", "5678"));
         EXPECT_EQ(LastCode(*s.card), 0x6983);
         EXPECT_TRUE(s.card->VerifyPin("1234"));
     }},
    {"ChangingTheUnblockPinTakesItFirst",
     [](Subject& s) {
         EXPECT_FALSE(s.card->ChangeUnblockPin("11111111", "22222222"));
         // Changing the unblock PIN draws on the same kind of try counter as using it.
         EXPECT_EQ(LastCode(*s.card), 0x63C0 | (s.unblockTries - 1));
         EXPECT_TRUE(s.card->ChangeUnblockPin("87654321", "22222222"));
         EXPECT_FALSE(s.card->UnblockPin("87654321", "5678"));
         EXPECT_TRUE(s.card->UnblockPin("22222222", "5678"));
         EXPECT_TRUE(s.card->VerifyPin("5678"));
     }},
    {"AWrittenPolicyRefusesNewPins",
     [](Subject& s) {
         if (!s.policyWrites)
             GTEST_SKIP() << "the double keeps no policy";
         ASSERT_TRUE(s.card->VerifyPin("1234"));
         // 1111 repeats one digit four times, past the limit of 2, and is refused both as a
         // changed and as an unblocked PIN.
         WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) { p.SetRepeatLimit(2); });
         EXPECT_EQ(s.card->GetPinPolicy()->RepeatLimit(), 2) << "read back";
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "1111"); }), kRepeatRefused);
         EXPECT_EQ(ErrorOf([&] { s.card->UnblockPin("87654321", "1111"); }), kRepeatRefused);
         // 0x04 allows digits, so the letter in 12a4 makes the PIN unusable rather than merely too
         // weak.
         WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) { p.SetAllowedClasses(0x04); });
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "12a4"); }), kUnusable);
         // 0x05 allows digits and the letters of class 0x01, of which two are now required. 12a4
         // has one and is refused; ab12 has two and passes. The repeat limit written earlier still
         // applies.
         WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) {
             p.SetAllowedClasses(0x05);
             p.SetRequiredClasses({0x01, 2});
         });
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "12a4"); }), kMinimumRefused);
         EXPECT_TRUE(s.card->VerifyPin("1234")) << "a refused PIN leaves the old one";
         EXPECT_TRUE(s.card->ChangePin("1234", "ab12"));
         EXPECT_TRUE(s.card->VerifyPin("ab12"));
     }},
    {"APolicyKeepsItsFieldsUntilWriteAndChecksThem",
     [](Subject& s) {
         if (!s.policyWrites)
             GTEST_SKIP() << "the double keeps no policy";
         ASSERT_TRUE(s.card->VerifyPin("1234"));
         RUDEdi::PinPolicyPtr policy = s.card->GetPinPolicy();
         EXPECT_EQ(ErrorOf([&] { policy->SelectPin(1); }), 5);
         // The list is read in pairs of class and count, so an odd length raises 5. A value over
         // 255 does not fit its byte and raises 380.
         EXPECT_EQ(ErrorOf([&] { policy->SetRequiredClasses({4, 1, 2}); }), 5);
         EXPECT_EQ(ErrorOf([&] { policy->SetRequiredClasses({256, 1}); }), 380);
         EXPECT_EQ(ErrorOf([&] { policy->SetFlags(256); }), 380);
         policy->SetMinLength(5);
         policy->SetRequiredClasses({0x04, 2, 0, 0});
         // A second policy object reads the card, not the first object's fields, so it still shows
         // 4 until Write.
         EXPECT_EQ(s.card->GetPinPolicy()->MinLength(), 4) << "nothing written yet";
         policy->Write();
         RUDEdi::PinPolicyPtr again = s.card->GetPinPolicy();
         EXPECT_EQ(again->MinLength(), 5);
         // The first argument picks the pair, the second its half: false gives the class, true the
         // count.
         EXPECT_EQ(again->RequiredClasses(0, false), 0x04);
         EXPECT_EQ(again->RequiredClasses(0, true), 2);
         EXPECT_EQ(again->RequiredClasses(1, false), 0);
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "5678"); }), kUnusable) << "shorter than 5";
         // The setter accepts 9; the check against the maximum comes at Write, which then leaves
         // the card's policy as it was.
         again->SetMinLength(9); // past the card's maximum
         EXPECT_EQ(ErrorOf([&] { again->Write(); }), kInvalidPolicy);
         EXPECT_EQ(s.card->GetPinPolicy()->MinLength(), 5) << "an inconsistent policy is not written";
     }},
    {"APolicyWriteNeedsTheUserPin",
     [](Subject& s) {
         if (!s.policyWrites)
             GTEST_SKIP() << "the double keeps no policy";
         // No PIN has been verified on this new card, so the write raises. The change to 1111 then
         // succeeds, which it could not if the limit of 2 had been stored.
         EXPECT_EQ(ErrorOf([&] { WritePolicy(*s.card, [](RUDEdi::PinPolicy& p) { p.SetRepeatLimit(2); }); }),
                   kUserPinNeeded);
         EXPECT_TRUE(s.card->ChangePin("1234", "1111")) << "nothing was written";
     }},
    {"ARemovedCardAnswersNoPin",
     [](Subject& s) {
         // An empty function means that this kind of card cannot be pulled.
         if (!s.remove)
             GTEST_SKIP() << "the double cannot lose its card";
         s.remove();
         EXPECT_EQ(s.card->State(), 1);
         // The number is kept so that ChangePin can be held to the very same error as VerifyPin.
         const long error = ErrorOf([&] { s.card->VerifyPin("1234"); });
         EXPECT_EQ(error, Hr(0x80100069U)) << std::hex << error; // SCARD_W_REMOVED_CARD
         EXPECT_EQ(ErrorOf([&] { s.card->ChangePin("1234", "5678"); }), error);
     }},
};


} // namespace

const std::vector<Case>& Cases() { return kCases; }

// The Qt application has to exist before the test body makes its card object.
void PinContract::SetUp() { qttesting::Application(); }

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

TEST_P(PinContract, Holds)
{
    // A new Subject for each test, so tries used, PINs changed or policies written in one case
    // cannot reach another.
    Subject subject = std::get<0>(GetParam()).make();
    ASSERT_TRUE(subject.card);
    std::get<1>(GetParam()).run(subject);
}

} // namespace pincontract
