/*
 * Holds the card and system objects to one contract, run once on the fakes and once on the real
 * objects over a simulated card. A table supplies the factories, the fixture sets up the card, and
 * the tests mix typed calls with calls by name. A card object starts unconnected, Connect makes
 * its members answer, and the private figures need a verified PIN as well. The remaining tests
 * cover what the two do not share: PC/SC error codes, replacing the system factory, and scripted
 * errors of the fake.
 */
#include "cardobjects/Fake.h"
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "axtesting/ErrorOf.h"
#include "cardsim/FileSystemLayouts.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace {

using cardobjects::testing::FakeCard;
using cardobjects::testing::FakeSystem;

// Holds factories, not objects, so that a test builds its own and no connection carries over to
// the next. The fake derives a second object from the first, while the real one ignores that
// argument and finds the same card through the reader.
struct Objects {
    const char* name;
    std::function<IOPLib::SystemPtr()> system;
    std::function<RUDEdi::CardPtr()> card;
    std::function<RUDEdi::CardPtr(const RUDEdi::CardPtr& first)> another; // a second object over the same card
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failing
// parameter instead of its raw bytes.
void PrintTo(const Objects& objects, std::ostream* os) { *os << objects.name; }

const Objects kObjects[] = {
    {"fake", [] { return std::make_shared<FakeSystem>(); },
     [] {
         auto card = std::make_shared<FakeCard>();
         // The same reader name as the real objects use, so one Connect call in a test serves both
         // rows.
         card->readers << iop::testing::kReader;
         return card;
     },
     [](const RUDEdi::CardPtr& first) { return std::static_pointer_cast<FakeCard>(first)->NewObject(); }},
    {"real", [] { return IOPLib::CreateRealSystem(); }, [] { return RUDEdi::CreateRealCard(); },
     [](const RUDEdi::CardPtr&) { return RUDEdi::CreateRealCard(); }},
};

class Contract : public testing::TestWithParam<Objects> {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // A card of the suite's layout: the card object holds a card of the card library.
        cardsim::CFileSystemCard card;
        cardsim::AddNativeLayout(card);
        card.SetChv(1, iop::testing::kChv1, 3);
        iop::testing::AddSimulatedCard(card);
    }
};

TEST_P(Contract, StatusSucceedsWithAReaderAndAnswersByName)
{
    IOPLib::SystemPtr system = GetParam().system();
    IOPLib::StatusPtr status = system->GetStatus();
    EXPECT_TRUE(status->Succeeded());
    EXPECT_EQ(status->Code(), 0);
    auto* byName = ax::CallMethod(*system, "Status").value<QObject*>();
    ASSERT_NE(byName, nullptr);
    EXPECT_TRUE(ax::GetProperty(*byName, "Succeeded").toBool());
    EXPECT_FALSE(ax::GetProperty(*byName, "Description").toString().isEmpty());
}

TEST_P(Contract, ConnectDisconnectAndState)
{
    RUDEdi::CardPtr card = GetParam().card();
    EXPECT_EQ(card->State(), 1);
    EXPECT_TRUE(card->Disconnect()); // unconnected: still True
    EXPECT_TRUE(ax::CallMethod(*card, "Connect", {QString(iop::testing::kReader)}).toBool());
    EXPECT_EQ(ax::GetProperty(*card, "State").toInt(), 0);
    EXPECT_TRUE(card->Disconnect());
    EXPECT_EQ(card->State(), 1);
}

using axtest::ErrorOf;

TEST_P(Contract, UnconnectedMembersHaveNoObjectAndPrivateFiguresNeedThePin)
{
    RUDEdi::CardPtr card = GetParam().card();
    // Collects the calls as closures so that one loop can expect error 91 from each; the streamed
    // member name tells which one failed.
    for (const auto& [member, call] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"Label", [&] { card->Label(); }},
             {"VerifyPin", [&] { card->VerifyPin("1234"); }},
             {"PublicFreeSpace", [&] { card->PublicFreeSpace(); }}}) {
        EXPECT_EQ(ErrorOf(call), 91) << member;
    }
    ASSERT_TRUE(card->Connect(iop::testing::kReader));
    // These two must run before VerifyPin below: connected but without the PIN, the private
    // figures raise kUserPinNeeded while the public one already answers.
    EXPECT_EQ(ErrorOf([&] { card->PrivateFreeSpace(); }), RUDEdi::kUserPinNeeded);
    EXPECT_EQ(ErrorOf([&] { card->PrivateTotalSpace(); }), RUDEdi::kUserPinNeeded);
    EXPECT_GE(card->PublicFreeSpace(), 0);
    ASSERT_TRUE(card->VerifyPin("1234"));
    EXPECT_GE(card->PrivateTotalSpace(), card->PrivateFreeSpace());
    card->SetLabel("Renamed");
    EXPECT_EQ(card->Label(), "Renamed");
}

// Two objects over one card: each has a connection of its own, and both read the same card.
TEST_P(Contract, TwoObjectsOverOneCardKeepTheirOwnConnections)
{
    RUDEdi::CardPtr first = GetParam().card();
    RUDEdi::CardPtr second = GetParam().another(first);
    ASSERT_TRUE(first->Connect(iop::testing::kReader));
    EXPECT_EQ(second->State(), 1);
    try {
        (void)second->Label();
        ADD_FAILURE() << "an unconnected second object answered";
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), 91);
    }
    ASSERT_TRUE(second->Connect(iop::testing::kReader));
    EXPECT_EQ(second->Label(), first->Label());
    EXPECT_EQ(second->PublicTotalSpace(), first->PublicTotalSpace());
    EXPECT_TRUE(first->Disconnect());
    EXPECT_EQ(first->State(), 1);
    EXPECT_EQ(second->State(), 0) << "the other object's disconnect left this one connected";
    EXPECT_NO_THROW((void)second->Label());
    EXPECT_TRUE(second->Disconnect());
}

// The returned name becomes the suffix of the test, as in
// Both/Contract.ConnectDisconnectAndState/fake, so row names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, Contract, testing::ValuesIn(kObjects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealCard, AnUnknownReaderRaisesAPcscCode)
{
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    try {
        card->Connect("No Such Reader 9");
        FAIL() << "no error";
    } catch (const ax::RuntimeError& e) {
        // SCARD_E_UNKNOWN_READER, or SCARD_E_NO_SERVICE while pcscd is not running
        const auto code = static_cast<std::uint32_t>(e.Number());
        EXPECT_TRUE(code == 0x80100009U || code == 0x8010001DU) << std::hex << code;
        EXPECT_EQ(e.Source(), RUDEdi::kSource);
    }
    EXPECT_EQ(card->State(), 1);
}

TEST(Factories, TestsReplaceAndRestoreThem)
{
    auto fake = std::make_shared<FakeSystem>();
    // The setter hands back the factory it replaces. That one has to be put back below, or later
    // tests in this process would get the fake; the check between uses EXPECT so that a failure
    // does not skip the restoring.
    IOPLib::SystemFactory previous = IOPLib::SetSystemFactory([fake] { return fake; });
    EXPECT_EQ(IOPLib::CreateSystem(), fake);
    IOPLib::SetSystemFactory(std::move(previous));
    EXPECT_NE(IOPLib::CreateSystem(), fake);
}

TEST(FakeCard, ANamedMemberRaisesTheScriptedNumber)
{
    FakeCard card;
    // Going through a signed 32-bit value makes the number negative, here -2146435030, even where
    // long has 64 bits. The cast back to 32 unsigned bits below recovers 0x8010002A.
    card.raises["Connect"] = static_cast<long>(static_cast<std::int32_t>(0x8010002AU));
    try {
        card.Connect(iop::testing::kReader);
        FAIL() << "no error";
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.Number()), 0x8010002AU);
    }
    // The call is recorded although it raised.
    EXPECT_EQ(card.calls, QStringList{"Connect"});
}

} // namespace
