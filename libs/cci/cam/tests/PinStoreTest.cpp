/*
 * Tests the store that keeps PINs by logon session and type, first alone and then as the process
 * store, which is also keyed by reader and tied to the card in it. Lifetimes are tested without
 * real waiting: the first fixture freezes the performance counter and moves it on by hand, while
 * the settings a test writes give the limit. The second fixture swaps a simulated card to show
 * that no PIN outlives the card it was put for.
 */
#include "cam/Errors.h"
#include "cam/LocalPinStore.h"
#include "cam/PinStore.h"
#include "cam/Settings.h"

#include "Support.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "win/perfcounter.h"

#include <gtest/gtest.h>

namespace {

using camtest::Bytes;

// Counter ticks in a second, one tick being a nanosecond.
constexpr LONGLONG kSecond = 1000000000;
const cam::CLogonId kAlice(1, 1), kBob(2, 1), kCarol(3, 1);

// A frozen performance counter, moved on by hand.
class PinStoreTest : public ::testing::Test {
protected:
    void SetUp() override { win::FreezePerformanceCounter(1000 * kSecond); }
    // The counter is released after each test so that tests outside this fixture do not run with a
    // frozen one.
    void TearDown() override { win::ReleasePerformanceCounter(); }
    static void Wait(LONGLONG seconds) { win::AdvancePerformanceCounter(seconds * kSecond); }

    cam::CPinStore m_store;
};

TEST_F(PinStoreTest, WithoutTimeLimitAPinStays)
{
    camtest::SetSettings(1, cam::CSettings::kNoTimeLimit);
    m_store.Put(kAlice, 1, Bytes("1234"), false);
    // More than 11 days pass here and again below, so the PIN survives whether or not the Get
    // before restarted its lifetime.
    Wait(1000000);
    EXPECT_EQ(m_store.Get(kAlice, 1, true), Bytes("1234"));
    Wait(1000000);
    EXPECT_EQ(m_store.Get(kAlice, 1, false), Bytes("1234"));
}

TEST_F(PinStoreTest, OneMinuteSlidesOnlyWithTheFlag)
{
    camtest::SetSettings(1, 1);
    m_store.Put(kAlice, 1, Bytes("1234"), false);
    m_store.Put(kBob, 1, Bytes("5678"), false);
    Wait(50);
    EXPECT_EQ(m_store.Get(kAlice, 1, true), Bytes("1234")); // restarted: lives to 110 s
    EXPECT_EQ(m_store.Get(kBob, 1, false), Bytes("5678"));  // not restarted: lives to 60 s
    // Now at 61 s: Alice's PIN has 49 s left, Bob's ran out 1 s ago.
    Wait(11);
    EXPECT_EQ(m_store.Get(kAlice, 1, false), Bytes("1234"));
    EXPECT_TRUE(m_store.Get(kBob, 1, false).empty());
    // Now at 111 s: the Get at 61 s came without the flag, so Alice's PIN still ended at 110 s.
    Wait(50);
    EXPECT_TRUE(m_store.Get(kAlice, 1, false).empty());
}

TEST_F(PinStoreTest, ZeroMinutesExpireAsSoonAsTheCounterMoves)
{
    camtest::SetSettings(2, 0);
    m_store.Put(kAlice, 2, Bytes("1234"), false);
    EXPECT_EQ(m_store.Get(kAlice, 2, false), Bytes("1234"));
    // A single tick is enough, since a PIN is valid while its age does not exceed the limit, here
    // 0 ticks.
    win::AdvancePerformanceCounter(1);
    EXPECT_TRUE(m_store.Get(kAlice, 2, false).empty());
}

TEST_F(PinStoreTest, FlaggedPutReplacesEveryIdentityOfItsType)
{
    m_store.Put(kBob, 1, Bytes("b"), false);
    m_store.Put(kCarol, 1, Bytes("c"), false);
    m_store.Put(kCarol, 2, Bytes("c2"), false);
    m_store.Put(kAlice, 1, Bytes("a"), true);
    EXPECT_EQ(m_store.Get(kAlice, 1, false), Bytes("a"));
    EXPECT_TRUE(m_store.Get(kBob, 1, false).empty());
    EXPECT_TRUE(m_store.Get(kCarol, 1, false).empty());
    EXPECT_EQ(m_store.Get(kCarol, 2, false), Bytes("c2"));
    m_store.Remove(kCarol, 2);
    EXPECT_TRUE(m_store.Get(kCarol, 2, false).empty());
}

TEST_F(PinStoreTest, OnlyTypesOneAndTwo)
{
    // 0 and 3 are the nearest values outside the valid range. Put, Get and Remove must each check
    // the type, so a wrong one throws and does not look like an absent PIN.
    for (DWORD type : {0u, 3u}) {
        EXPECT_THROW(m_store.Put(kAlice, type, Bytes("1"), false), cam::Exception);
        EXPECT_THROW(m_store.Get(kAlice, type, false), cam::Exception);
        EXPECT_THROW(m_store.Remove(kAlice, type), cam::Exception);
    }
}

TEST_F(PinStoreTest, CheckOwnerRefusesAnExactReplay)
{
    const cam::CMessageStamp first(scu::Blob{1, 2, 3, 4}, 10);
    // CheckOwner accepts a stamp only if it is later than the last accepted one, and then
    // remembers it. The stamp at time 9 fails despite its larger random bytes, and the one at 10
    // is still refused after 11 was taken.
    EXPECT_TRUE(m_store.CheckOwner(first));
    EXPECT_FALSE(m_store.CheckOwner(first));
    EXPECT_FALSE(m_store.CheckOwner(cam::CMessageStamp(scu::Blob{1, 2, 3, 5}, 9)));
    EXPECT_TRUE(m_store.CheckOwner(cam::CMessageStamp(scu::Blob{1, 2, 3, 4}, 11)));
    EXPECT_FALSE(m_store.CheckOwner(cam::CMessageStamp(scu::Blob{1, 2, 3, 4}, 10)));
}

// The process store over a simulated reader whose card can be swapped.
class LocalPinStoreTest : public ::testing::Test {
protected:
    void SetUp() override { iop::testing::AddSimulatedCard(); }
    static void SwapCard()
    {
        // The reader name stays the same, so m_key remains valid; taking the card out and putting
        // one in is what counts as a change.
        iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
        iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    }

    cam::CLocalPinStore m_store;
    // The same form as a client's cache key: the session number padded to ten characters, then the
    // reader name.
    const std::string m_key = std::string("         1") + iop::testing::kReader;
};

TEST_F(LocalPinStoreTest, ChangedCardDropsThePin)
{
    m_store.Put(m_key, kAlice, 1, Bytes("1234"), false);
    EXPECT_EQ(m_store.Get(m_key, kAlice, 1, false), Bytes("1234"));
    SwapCard();
    EXPECT_TRUE(m_store.Get(m_key, kAlice, 1, false).empty());
    m_store.Put(m_key, kAlice, 1, Bytes("4321"), false);
    EXPECT_EQ(m_store.Get(m_key, kAlice, 1, false), Bytes("4321"));
}

TEST_F(LocalPinStoreTest, PutAfterACardSwapRevivesNoOldPin)
{
    m_store.Put(m_key, kAlice, 1, Bytes("old-1"), false);
    m_store.Put(m_key, kAlice, 2, Bytes("old-2"), false);
    m_store.Put(m_key, kBob, 1, Bytes("old-b"), false);
    SwapCard();
    // The first access after the swap is a Put, which must drop what was stored for the old card
    // under every session and type. If it only noted the new card, old-2 and old-b would count as
    // current again.
    m_store.Put(m_key, kAlice, 1, Bytes("new-1"), false);
    EXPECT_EQ(m_store.Get(m_key, kAlice, 1, false), Bytes("new-1"));
    EXPECT_TRUE(m_store.Get(m_key, kAlice, 2, false).empty());
    EXPECT_TRUE(m_store.Get(m_key, kBob, 1, false).empty());
}

TEST_F(LocalPinStoreTest, UnknownReaderHasNoPinAndAnEmptyMarker)
{
    // An unknown reader is not an error: Get finds nothing, Marker returns a fresh marker and
    // Remove has no effect.
    EXPECT_TRUE(m_store.Get("         1Nowhere", kAlice, 1, false).empty());
    EXPECT_EQ(m_store.Marker("         1Nowhere", iop::mtPin), iop::CMarker(iop::mtPin));
    m_store.Remove("         1Nowhere", kAlice, 1);
    m_store.Put(m_key, kAlice, 1, Bytes("1234"), false);
    // The type is checked even where the reader is known and holds a PIN.
    EXPECT_THROW(m_store.Get(m_key, kAlice, 3, false), cam::Exception);
}

} // namespace
