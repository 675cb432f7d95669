// The card base class and the choice of format on the simulated file-system card.
#include "Causes.h"
#include "MockCard.h"
#include "TwoCards.h"

#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/DeadlockWatch.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>

namespace {

using Log = std::vector<std::string>;

// True only if the action throws an E, or a type derived from it, that passes the check. No
// exception gives false, and an exception of another type passes through to the test.
template <class E>
bool Raises(const std::function<void()>& action, const std::function<bool(const E&)>& check)
{
    try {
        action();
    } catch (const E& e) {
        return check(e);
    }
    return false;
}

// A format card that notes what Connect does with it.
class FormatCard : public mock::Card {
public:
    // Takes over the connected card and hands it to the base class, so it lives as long as this
    // object.
    FormatCard(int format, const std::string& reader, std::unique_ptr<iop::CSmartCard> smartCard)
        : Card(reader, std::move(smartCard)), format(format)
    {
    }
    ~FormatCard() override { ++destroyed; }

    void Initialize() override
    {
        // Notes whether the reader's lock and the card object's own lock were both held, the
        // latter exactly once, at the moment Connect called this.
        initializedUnderIoLock = SmartCard()->Lock().Depth() > 0 && LockCount() == 1;
        ++initialized;
        // The call is counted before the throw. Connect then has to delete the object, which the
        // destroyed counter shows.
        if (failInitialize)
            throw cci::Exception(cci::ccUnrecognizedCard);
    }

    const int format;
    bool initializedUnderIoLock = false;
    int initialized = 0;

    // Static because the object itself is gone when a test asks about it. SetUp resets both static
    // members.
    static inline int destroyed = 0;
    static inline bool failInitialize = false;
};

// The factories that Connect asked, in order.
Log g_asked;
// Whether each asked factory still found the connected card with its owner.
std::vector<bool> g_offeredCard;

// What a test factory does when asked: pass the card on, take it, or fail.
enum class Answer { Decline, Accept, Throw };

// Format and answer are template arguments, so each combination is a plain function that fits into
// a factory table. It notes the call first and answers afterwards, so declining and throwing
// factories are in the log as well.
template <int Format, Answer A>
cci::CCard* Factory(const std::string& reader, std::unique_ptr<iop::CSmartCard>& smartCard)
{
    g_asked.push_back(std::to_string(Format));
    // Must come before the switch, because accepting moves the card out of the caller's pointer
    // and leaves it null.
    g_offeredCard.push_back(smartCard != nullptr);
    switch (A) {
    case Answer::Accept:
        // The new object is returned as a bare pointer; Connect initializes it and the caller puts
        // it into a handle.
        return new FormatCard(Format, reader, std::move(smartCard));
    case Answer::Throw:
        throw cci::Exception(cci::ccBadCommand);
    case Answer::Decline:
        break;
    }
    return nullptr;
}

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logs and the static members outlive a single test, so they are cleared before each
        // one.
        g_asked.clear();
        g_offeredCard.clear();
        FormatCard::destroyed = 0;
        FormatCard::failInitialize = false;
        m_image = iop::testing::AddSimulatedCard();
    }

    // A card of a format that accepts every card.
    cci::CCardHandle ConnectAny(const std::string& reader = iop::testing::kReader)
    {
        // The null entry ends the table, as in the other tables here.
        static const cci::CCardFormatFactory any[] = {Factory<1, Answer::Accept>, nullptr};
        return cci::Connect(reader, any);
    }

    std::filesystem::path m_image;
};

TEST_F(ConnectTest, FirstFormatThatRecognisesTheCardWinsAndIsInitialisedUnderTheCardLock)
{
    // Format 4 would accept too, but it must not be asked once format 3 has taken the card.
    const cci::CCardFormatFactory table[] = {Factory<1, Answer::Decline>, Factory<2, Answer::Decline>,
                                             Factory<3, Answer::Accept>, Factory<4, Answer::Accept>,
                                             nullptr};
    cci::CCard* made = cci::Connect(iop::testing::kReader, table);
    ASSERT_NE(made, nullptr);
    // Connect leaves the reference count at 0. The handle created next takes the first reference
    // and with it the ownership.
    EXPECT_EQ(made->Count(), 0);
    cci::CCardHandle card(made);
    auto& format = static_cast<FormatCard&>(*card);
    EXPECT_EQ(g_asked, (Log{"1", "2", "3"}));
    EXPECT_EQ(g_offeredCard, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(format.format, 3);
    EXPECT_EQ(format.ReaderName(), iop::testing::kReader);
    EXPECT_EQ(format.initialized, 1);
    EXPECT_TRUE(format.initializedUnderIoLock);
    // One pair means that the lock was taken once for Initialize and given back before Connect
    // returned.
    EXPECT_EQ(format.log, (Log{"OnFirstLock", "OnLastUnlock"}));
    EXPECT_EQ(format.SmartCard()->Lock().Depth(), 0u);
}

TEST_F(ConnectTest, ExceptionFromAFactoryEndsTheSearch)
{
    const cci::CCardFormatFactory table[] = {Factory<1, Answer::Decline>, Factory<2, Answer::Throw>,
                                             Factory<3, Answer::Accept>, nullptr};
    // Format 3 would have accepted, so the log ending at 2 shows that an exception is not treated
    // as a refusal.
    EXPECT_EQ(CauseOf([&] { cci::Connect(iop::testing::kReader, table); }), cci::ccBadCommand);
    EXPECT_EQ(g_asked, (Log{"1", "2"}));
}

TEST_F(ConnectTest, NoFormatRaisesNoCardFormat)
{
    const cci::CCardFormatFactory table[] = {Factory<1, Answer::Decline>, Factory<2, Answer::Decline>,
                                             nullptr};
    EXPECT_EQ(CauseOf([&] { cci::Connect(iop::testing::kReader, table); }), cci::ccNoCardFormat);
    EXPECT_EQ(g_asked, (Log{"1", "2"}));
    // A table with nothing but its end mark gives the same cause as one whose formats all decline.
    const cci::CCardFormatFactory empty[] = {nullptr};
    EXPECT_EQ(CauseOf([&] { cci::Connect(iop::testing::kReader, empty); }), cci::ccNoCardFormat);
}

TEST_F(ConnectTest, AConnectedCardStaysWithTheCallerWhenNoFormatTakesItAndMovesIntoTheOneThatDoes)
{
    std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(iop::testing::kReader, false);
    // Remembered as a bare pointer to prove below that the very same connection is kept and later
    // moved, not opened anew.
    iop::CSmartCard* const connected = smartCard.get();
    const cci::CCardFormatFactory none[] = {Factory<1, Answer::Decline>, Factory<2, Answer::Decline>, nullptr};
    // Given a connected card, Connect reports "no format" with a null result; given a reader name,
    // it throws ccNoCardFormat.
    EXPECT_EQ(cci::Connect(smartCard, none), nullptr);
    EXPECT_EQ(smartCard.get(), connected);
    EXPECT_EQ(g_asked, (Log{"1", "2"}));

    const cci::CCardFormatFactory table[] = {Factory<1, Answer::Decline>, Factory<2, Answer::Accept>, nullptr};
    cci::CCardHandle card(cci::Connect(smartCard, table));
    ASSERT_TRUE(card);
    // The accepting factory moved the card out, so the caller no longer owns it and reaches it
    // through the new object.
    EXPECT_EQ(smartCard, nullptr);
    EXPECT_EQ(card->SmartCard(), connected);
    EXPECT_EQ(card->ReaderName(), iop::testing::kReader);
    EXPECT_EQ(static_cast<FormatCard&>(*card).initialized, 1);
}

TEST_F(ConnectTest, FailingInitializeDeletesTheNewCard)
{
    FormatCard::failInitialize = true;
    EXPECT_EQ(CauseOf([&] { ConnectAny(); }), cci::ccUnrecognizedCard);
    // No handle ever received the object, so it was Connect that deleted it, and just once.
    EXPECT_EQ(FormatCard::destroyed, 1);
}

TEST_F(ConnectTest, ReaderErrorsPassThroughUnchanged)
{
    EXPECT_TRUE(Raises<scu::Exception>([] { cci::CCardHandle card("No Such Reader"); },
                                       [](const scu::Exception& e) {
                                           // A facility other than CCI shows that the reader
                                           // layer's error arrived without being wrapped in one of
                                           // this library's own.
                                           return e.Facility() != scu::Exception::fcCCI;
                                       }));
}

TEST_F(ConnectTest, FailingFirstLockLeavesNothingHeld)
{
    cci::CCardHandle card = ConnectAny();
    auto& format = static_cast<FormatCard&>(*card);
    format.failFirstLock = true;
    // The lock's constructor throws, so its destructor will not run. Whatever was taken before the
    // hook failed has to be released on the way out, both the object's count and the reader's
    // lock.
    EXPECT_EQ(CauseOf([&] { cci::CCardLock lock(card); }), cci::ccNotSupported);
    EXPECT_EQ(format.LockCount(), 0u);
    EXPECT_EQ(format.SmartCard()->Lock().Depth(), 0u);

    // Another thread gets the card at once.
    format.failFirstLock = false;
    // If the failed attempt had left a lock held by the main thread, this thread would wait for
    // ever and the join would not return.
    std::thread other([&] { cci::CCardLock lock(card); });
    other.join();
}

TEST_F(ConnectTest, SecondThreadWaitsForTheOutermostRelease)
{
    cci::CCardHandle card = ConnectAny();
    auto& format = static_cast<FormatCard&>(*card);
    std::atomic<bool> released{false};
    bool otherSawRelease = false;
    std::latch otherStarted(1);
    std::thread other;
    {
        cci::CCardLock outer(card);
        // Releasing this inner lock must not let the other thread in; only the release of the
        // outer one may.
        cci::CCardLock inner(card);
        other = std::thread([&] {
            // Counted down before the lock is requested, as the thread could not report anything
            // while waiting for the card.
            otherStarted.count_down();
            cci::CCardLock lock(card);
            otherSawRelease = released.load();
        });
        otherStarted.wait();
        // Set while both locks are still held. If the other thread got in too early, it would read
        // false.
        released = true;
    }
    // The join also makes the plain bool readable here without a further lock.
    other.join();
    EXPECT_TRUE(otherSawRelease);
    // The nested locks add a single pair, so there are three: Initialize, the outer block and the
    // other thread.
    EXPECT_EQ(format.log, (Log{"OnFirstLock", "OnLastUnlock", // Connect's Initialize
                               "OnFirstLock", "OnLastUnlock", "OnFirstLock", "OnLastUnlock"}));
}

TEST_F(ConnectTest, TwoCardsOfOneReaderOnOneThread)
{
    cci::testing::UseTwoCardsOfOneReader([this] { return ConnectAny(); });
}

TEST_F(ConnectTest, TwoThreadsComparingTwoReadersInOppositeOrdersBothEnd)
{
    const std::string otherReader = "Videvov Simulated Reader 1";
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), otherReader);
    cci::CCardHandle one = ConnectAny();
    cci::CCardHandle other = ConnectAny(otherReader);
    // If comparing locked the two cards in the order of its operands, each thread could hold one
    // and wait for the other. The watch covers the rest of the test with a limit of 30 seconds.
    iop::testing::CDeadlockWatch watch("two threads comparing two readers", std::chrono::seconds(30));
    // Lets both threads enter their loops together, which makes an overlap of the comparisons
    // likely.
    std::latch start(2);
    auto compare = [&start](cci::CCard& a, cci::CCard& b) {
        int equal = 0;
        start.arrive_and_wait();
        // Adds 1 for each comparison that finds the cards equal, so the expected total for two
        // different cards is 0.
        for (int i = 0; i < 500; ++i)
            equal += a == b;
        return equal;
    };
    // async copies its arguments, so std::ref is needed to pass the card objects themselves.
    auto reversed = std::async(std::launch::async, compare, std::ref(*other), std::ref(*one));
    EXPECT_EQ(compare(*one, *other), 0);
    EXPECT_EQ(reversed.get(), 0);
}

TEST_F(ConnectTest, SerialNumberIsReadOnceUntilTheCacheIsCleared)
{
    cci::CCardHandle card = ConnectAny();
    const scu::Blob first = card->SerialNumber();
    EXPECT_EQ(first, scu::Blob(iop::testing::kSerialNumber.begin(), iop::testing::kSerialNumber.end()));

    // Puts another serial number into the same card image while the connection stays open. The old
    // number afterwards must come from the cache; the new one appears only once the cache is
    // cleared.
    cardsim::CFileSystemCard replaced = iop::testing::StandardFileSystemCard();
    replaced.SetSerialNumber({0x11, 0x22, 0x33, 0x44});
    cardsim::CSimulatedCard::Create(m_image, replaced);
    EXPECT_EQ(card->SerialNumber(), first);
    card->ClearCache();
    EXPECT_EQ(card->SerialNumber(), (scu::Blob{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(ConnectTest, TransportKeyOfTheWrongLengthIsNotSent)
{
    cci::CCardHandle card = ConnectAny();
    const scu::SecureBytes key(iop::testing::kTransportKey.data(), iop::testing::kTransportKey.size());
    // The next command the card receives answers 6F 00.
    cardsim::InjectFault(m_image, {-1, cardsim::Fault::fkStatus, 0x6F00});
    // The injected fault waits for the next command. A key of the wrong length must fail with the
    // library's own cause and leave the fault unused.
    EXPECT_EQ(CauseOf([&] { card->VerifyTransportKey(key.substr(0, 7)); }), cci::ccTooShort);
    scu::SecureBytes longer(key);
    longer.append(1, 0x09);
    EXPECT_EQ(CauseOf([&] { card->VerifyTransportKey(longer); }), cci::ccTooLong);
    // The right length is sent at last and meets the fault. Getting 6F 00 here proves that neither
    // earlier call reached the card.
    EXPECT_TRUE(Raises<iop::CSmartCard::Exception>([&] { card->VerifyTransportKey(key); },
                                                   [](const iop::CSmartCard::Exception& e) {
                                                       return e.Status() == 0x6F00;
                                                   }));
    // The fault applied to one command only, so the same key is now accepted.
    card->VerifyTransportKey(key);
}

TEST_F(ConnectTest, ChvVerificationGoesToTheCard)
{
    cci::CCardHandle card = ConnectAny();
    scu::SecureBytes chv(iop::testing::kChv1.data(), iop::testing::kChv1.size());
    card->VerifyChv(chv);
    // Flips the lowest bit of the first byte, turning 31 into 30: the length stays valid and only
    // the value is wrong.
    chv[0] ^= 1;
    EXPECT_TRUE(Raises<iop::CSmartCard::Exception>([&] { card->VerifyChv(chv); },
                                                   [](const iop::CSmartCard::Exception&) { return true; }));
}

// Any length is the card's to judge: the value is the VERIFY command's data.
TEST_F(ConnectTest, ChvValuesOfAnyLengthReachTheCardAsTheyAre)
{
    cci::CCardHandle card = ConnectAny();
    const scu::SecureBytes chv(iop::testing::kChv1.data(), iop::testing::kChv1.size());
    // Started after connecting, so the trace compared at the end holds the VERIFY commands alone.
    cardsim::StartTrace(m_image);
    card->VerifyChv(chv);
    card->VerifyChv({}); // without data the card answers whether CHV 1 is verified
    // This card keeps its CHV in 8 bytes and refuses a value of 4.
    EXPECT_TRUE(Raises<iop::CSmartCard::Exception>([&] { card->VerifyChv(chv.substr(0, 4)); },
                                                   [](const iop::CSmartCard::Exception& e) {
                                                       return e.Status() == 0x6700;
                                                   }));
    // The command's single length byte cannot express 256, so the library refuses the value itself
    // and no fourth line shows up in the trace.
    EXPECT_EQ(CauseOf([&] { card->VerifyChv(scu::SecureBytes(256, '1')); }), cci::ccTooLong);
    // The three lines are the full 8 bytes, the bare header without length or data, and the 4
    // bytes sent without any filling.
    EXPECT_EQ(cardsim::ReadTrace(m_image), (std::vector<std::string>{"002000010831323334FFFFFFFF", "00200001",
                                                                     "002000010431323334"}));
}

TEST_F(ConnectTest, ReadyWhileTheCardIsPresent)
{
    cci::CCardHandle card = ConnectAny();
    EXPECT_TRUE(card->IsReady());
    EXPECT_EQ(card->Challenge(8).size(), 8u);
    // Taken while the card is present. Removing the card must change the marker, so that state
    // remembered under the old one is not taken for current.
    const iop::CMarker before = card->Marker(iop::mtCard);
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    EXPECT_FALSE(card->IsReady());
    EXPECT_NE(card->Marker(iop::mtCard), before);
}

} // namespace
