// Simulated readers: markers, selection tracking, removal, reset, locks,
// injected faults and broken images.
#include "Processes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/DeadlockWatch.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"
#include "scu/SessionId.h"

#include "Outcome.h"
#include "ReaderContract.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace iop {
namespace {

using testing::OsCodeOf;
using testing::StatusOf;

constexpr unsigned long kRemovedCard = 0x80100069;
constexpr unsigned long kNoSmartcard = 0x8010000C;
constexpr unsigned long kNotTransacted = 0x80100016;

const BYTE kAid[] = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53};

// Members are built in the order declared, so the reader and its image exist before Connect looks
// for them. Swapping the two would break every test here.
class ReaderTest : public ::testing::Test {
protected:
    std::filesystem::path image = testing::AddSimulatedCard();
    std::unique_ptr<CSmartCard> card = CIOP::Connect(testing::kReader);
};

// The embedded reader under the contract both back-ends keep.
class EmbeddedReader : public ::testing::Test {
protected:
    std::string ReaderName() const { return testing::kReader; }
    void PullCard() { CSimulatedReaders::RemoveCard(testing::kReader); }
    void PushCard() { CSimulatedReaders::InsertCard(testing::kReader); }

    std::filesystem::path image = testing::AddSimulatedCard();
    std::unique_ptr<CSmartCard> card = CIOP::Connect(testing::kReader);
};


// SelectAIDEx returns true when it had to select the application and false when the application
// was still the current one.
TEST_F(ReaderTest, SelectAidExTracksTheCurrentApplication)
{
    auto& visa = card->VisaOP();
    EXPECT_TRUE(visa.SelectAIDEx(kAid, sizeof kAid));
    EXPECT_FALSE(visa.SelectAIDEx(kAid, sizeof kAid));
    // File selections inside the application keep it; the MF leaves it.
    card->SelectFile("0020");  // relative to the application DF
    EXPECT_FALSE(visa.SelectAIDEx(kAid, sizeof kAid));
    auto other = CIOP::Connect(testing::kReader);
    other->SelectFile("/3F00");
    // The other connection moved the card to the MF. Both share one card, so this connection must
    // notice and select again, though it sent nothing itself in between.
    EXPECT_TRUE(visa.SelectAIDEx(kAid, sizeof kAid));
    const BYTE absent[] = {0xA0, 0x00, 0x00, 0x09, 0x99};
    EXPECT_THROW(visa.SelectAID(absent, sizeof absent), CSmartCard::Exception);
    EXPECT_FALSE(visa.SelectAIDEx(kAid, sizeof kAid));  // a failed SELECT keeps the application
}

TEST_F(ReaderTest, SelectionMarkerMovesOnAnotherConnectionsSelect)
{
    card->SelectFile("/3F00/3F11/0020");
    CMarker mine = card->Marker(mtSelection);
    card->SelectFile("/3F00/3F11/0030");
    EXPECT_EQ(card->Marker(mtSelection), mine);  // own selections leave it
    // A select on another connection changes the current file behind this one's back; the moved
    // marker is how this connection learns that the selection it remembers no longer holds.
    auto other = CIOP::Connect(testing::kReader);
    other->SelectFile("/3F00/0000");
    EXPECT_NE(card->Marker(mtSelection), mine);
    CMarker now = card->Marker(mtSelection);
    card->VisaOP().SelectAID(kAid, sizeof kAid);
    EXPECT_NE(card->Marker(mtSelection), now);  // every SELECT by AID
}

TEST_F(ReaderTest, RepeatedSelectFileSendsNothingUntilForgotten)
{
    card->SelectFile("/3F00/3F11/0020");
    // The fault works as a probe: it waits for the next command with instruction A4, SELECT, and
    // answers it with 6A82. A SelectFile that succeeds while it waits has therefore sent nothing.
    cardsim::InjectFault(image, {0xA4, cardsim::Fault::fkStatus, 0x6A82});
    card->SelectFile("/3F00/3F11/0020");  // no SELECT sent: the fault waits
    card->ResetSelect();
    EXPECT_THROW(card->SelectFile("/3F00/3F11/0020"), CSmartCard::Exception);
    // The fault was used up by the failed select, so this one reaches the file.
    card->SelectFile("/3F00/3F11/0020");
}

TEST_F(ReaderTest, RemovalAndReplacementMoveTheCardMarker)
{
    // The key has the session id in front of the reader name. ReaderName must take it off again,
    // or the PIN cache would watch markers that no card event moves.
    CSharedMarker shared(scu::GetSessionIdString() + testing::kReader);  // a PIN-cache key
    EXPECT_EQ(shared.ReaderName(), testing::kReader);
    CMarker before = shared.Marker(mtCard);
    EXPECT_EQ(card->Marker(mtCard), before);
    EXPECT_NE(before, CMarker(mtCard));

    CSimulatedReaders::RemoveCard(testing::kReader);
    EXPECT_NE(shared.Marker(mtCard), before);
    BYTE buffer[4];
    EXPECT_EQ(OsCodeOf([&] { card->SelectFile("/3F00/0000"); }), kRemovedCard);
    // The open connection reports a removed card, while a new connection or a reconnect finds no
    // card at all: two different codes for the same empty reader.
    EXPECT_EQ(OsCodeOf([&] { CIOP::Connect(testing::kReader); }), kNoSmartcard);
    EXPECT_EQ(OsCodeOf([&] { card->ReConnect(); }), kNoSmartcard);

    CSimulatedReaders::InsertCard(testing::kReader);
    // Putting the card back does not revive the old connection; it needs ReConnect first, and the
    // file has to be selected again.
    card->ReConnect();
    card->SelectFile("/3F00/0000");
    card->ReadBinary(0, 4, buffer);

    // Another card in the same reader.
    cardsim::CFileSystemCard second;
    second.AddEf("3F00/0000", 4);
    second.SetContent("3F00/0000", {0xCA, 0xFE, 0, 0});
    auto secondImage = image.parent_path() / "second.card";
    cardsim::CSimulatedCard::Create(secondImage, second);
    CMarker inserted = shared.Marker(mtCard);
    // Inserting over a card that is still present replaces it. The reader is never seen empty
    // here, yet the old connection must fail with the removed-card code and not read from the new
    // card.
    CSimulatedReaders::InsertCard(testing::kReader, secondImage);
    EXPECT_NE(shared.Marker(mtCard), inserted);
    EXPECT_EQ(OsCodeOf([&] { card->ReadBinary(0, 4, buffer); }), kRemovedCard);
    card->ReConnect();
    card->SelectFile("/3F00/0000");
    card->ReadBinary(0, 2, buffer);
    // CA is the first byte of the second image, so the read did reach the new card.
    EXPECT_EQ(buffer[0], 0xCA);
}

TEST_F(ReaderTest, InjectedFaultsGiveClearErrors)
{
    BYTE buffer[16] = {};
    card->SelectFile("/3F00/3F11/0020");

    // The fault is tied to B0, READ BINARY, and so strikes the read below. A cut answer must
    // surface as ccBadResponse and not as a short but successful read.
    cardsim::InjectFault(image, {0xB0, cardsim::Fault::fkTruncate, 1});
    try {
        card->ReadBinary(0, 4, buffer);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.Cause(), ccBadResponse);
    }

    // With -1 the fault names no instruction; here it takes the next command, the read, which gets
    // no answer. It strikes once, as the read after it shows.
    cardsim::InjectFault(image, {-1, cardsim::Fault::fkSilence, 0});
    EXPECT_EQ(OsCodeOf([&] { card->ReadBinary(0, 4, buffer); }), kNotTransacted);
    card->ReadBinary(0, 4, buffer);  // the card answers again

    // A write torn after 3 bytes: those reach the image, the card is out.
    card->VerifyCHV(1, testing::kChv1.data());
    // Taken after the PIN check, so that the change found below comes from the torn write.
    CMarker before = card->Marker(mtCard);
    const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // D6 is UPDATE BINARY. Of the bytes 1 to 8 the first three are stored, and the other five
    // places keep the zeros they held.
    cardsim::InjectFault(image, {0xD6, cardsim::Fault::fkTorn, 3});
    EXPECT_EQ(OsCodeOf([&] { card->WriteBinary(0, 8, data); }), kRemovedCard);
    EXPECT_FALSE(CSimulatedReaders::IsCardPresent(testing::kReader));
    EXPECT_NE(card->Marker(mtCard), before);
    // The tear took the card out of the reader, so it has to be inserted and reconnected before
    // the image can be read back.
    CSimulatedReaders::InsertCard(testing::kReader);
    card->ReConnect();
    card->SelectFile("/3F00/3F11/0020");
    card->ReadBinary(0, 8, buffer);
    const BYTE torn[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(torn, torn + 8, buffer));
}

// Works without the fixture, which would connect to the intact image before the test could damage
// it.
TEST(ReaderImageTest, MissingOrCorruptImageIsRefusedAndKept)
{
    auto image = testing::AddSimulatedCard();
    std::string text;
    {
        std::ifstream in(image);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string corrupt = text.substr(0, text.size() / 2);  // truncated
    // The temporary stream is closed at the end of this statement, so the half image is in the
    // file before Connect opens it.
    std::ofstream(image, std::ios::trunc) << corrupt;
    try {
        CIOP::Connect(testing::kReader);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.Cause(), ccCardImage);
        // The message must name the image file, since a user with several readers could not tell
        // otherwise which one is broken.
        EXPECT_NE(std::string(error.DescriptionA()).find(image.string()), std::string::npos) << error.DescriptionA();
    }
    std::ifstream in(image);
    // Byte for byte the same: a refused image must not be replaced by a fresh card, which would
    // destroy what could still be recovered from it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), corrupt);

    std::filesystem::remove(image);
    try {
        CIOP::Connect(testing::kReader);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_NE(std::string(error.DescriptionA()).find(image.string()), std::string::npos);
    }
    // Connect must not create the missing image either, or a mistyped path would pass for an empty
    // card.
    EXPECT_FALSE(std::filesystem::exists(image));

    std::ofstream(CSimulatedReaders::ConfigFile(), std::ios::app) << "no separator here\n";
    try {
        CIOP::Connect(testing::kReader);
        FAIL();
    } catch (const Exception& error) {
        // The image is still missing at this point, so this cause also shows that the
        // configuration is checked before any image is opened.
        EXPECT_EQ(error.Cause(), ccReaderConfiguration);
    }
}

TEST_F(ReaderTest, LockIsReentrantAndExclusive)
{
    // The optional lets the test release the outer lock at a chosen moment while the scope goes
    // on.
    std::optional<CLockWrap> outer(std::in_place, card->Lock());
    {
        CLockWrap inner(card->Lock());
        card->SelectFile("/3F00/0000");
    }
    // The inner lock's end took the depth from 2 to 1; the reader is still held, which the rest of
    // the test depends on.
    EXPECT_EQ(card->Lock().Depth(), 1u);

    // Another process waits for the card...
    testing::CChild child([&](const auto& send) {
        auto mine = CIOP::Connect(testing::kReader);
        // Sent after Connect, so connecting does not wait for the lock; the SelectFile below is
        // the command that does.
        send("trying");
        mine->SelectFile("/3F00/0000");
        send("done");
        return 0;
    });
    // ... and so does another thread of this process.
    std::atomic<bool> done{false};
    // This thread uses the same connection object as the main one, so the lock must tell threads
    // apart and not just connections.
    std::thread thread([&] {
        CLockWrap hold(card->Lock());
        done = true;
    });
    EXPECT_EQ(child.ReadLine(), "trying");
    // The two paths alternate because a repeated SelectFile would send nothing. The twenty
    // commands also give the child and the thread time to slip in if the lock let them.
    for (int i = 0; i < 20; ++i)
        card->SelectFile(i % 2 ? "/3F00/0000" : "/3F00/3F11");
    EXPECT_FALSE(child.HasLine());
    EXPECT_FALSE(done);

    outer.reset();
    EXPECT_EQ(child.ReadLine(), "done");
    EXPECT_EQ(child.Wait(), 0);
    // Joined before done is checked: the child's answer says nothing about whether the thread has
    // had its turn yet.
    thread.join();
    EXPECT_TRUE(done);
}

TEST_F(ReaderTest, ConnectionsOfOneReaderShareTheThreadsLock)
{
    // The failure looked for is a hang: if the second connection waited for the lock of the first,
    // this thread would wait for itself.
    testing::CDeadlockWatch watch("two connections of one reader on one thread", std::chrono::seconds(20));
    std::optional<CLockWrap> first(std::in_place, card->Lock());
    auto second = CIOP::Connect(testing::kReader);
    std::optional<CLockWrap> nested(std::in_place, second->Lock());
    second->SelectFile("/3F00/0000");
    DWORD state = 0, protocol = 0;
    second->GetState(state, protocol);
    EXPECT_EQ(state, 6u);

    // The first connection goes while the second still holds the reader:
    // other threads and processes stay out until the second lets go.
    first.reset();
    // The connection that took the lock first is now gone, with the nested lock still held through
    // the second. The hold must belong to the thread and reader, not to that connection.
    card.reset();
    // The child is forked before the thread starts: a fork while another
    // thread holds the allocator's lock would leave the child waiting on it.
    testing::CChild child([](const auto& send) {
        auto mine = CIOP::Connect(testing::kReader);
        send("trying");
        mine->SelectFile("/3F00/0000");
        send("done");
        return 0;
    });
    EXPECT_EQ(child.ReadLine(), "trying");
    std::atomic<bool> done{false};
    std::thread thread([&] {
        auto mine = CIOP::Connect(testing::kReader);
        CLockWrap hold(mine->Lock());
        done = true;
    });
    for (int i = 0; i < 20; ++i)
        second->SelectFile(i % 2 ? "/3F00/0000" : "/3F00/3F11");
    EXPECT_FALSE(child.HasLine());
    EXPECT_FALSE(done);

    // This was the last hold on the reader, so the child and the thread may now go on, in either
    // order.
    nested.reset();
    EXPECT_EQ(child.ReadLine(), "done");
    EXPECT_EQ(child.Wait(), 0);
    thread.join();
    EXPECT_TRUE(done);
}

TEST_F(ReaderTest, MarkerMovedByOneProcessIsSeenByAnother)
{
    CMarker before = card->Marker(mtContent);
    testing::CChild child([&](const auto&) {
        auto mine = CIOP::Connect(testing::kReader);
        mine->UpdateMarker(mtContent);
        return 0;
    });
    // Waiting for the child's exit makes sure its UpdateMarker is done before the marker is
    // compared.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(card->Marker(mtContent), before);
    EXPECT_EQ(CSharedMarker(testing::kReader).Marker(mtContent), card->Marker(mtContent));
}

// Every user's processes keep the markers, those of readers nobody used yet
// included (a normal user's console with simulated readers configured); the
// state a user makes is the next user's too.
TEST_F(ReaderTest, AnotherUsersProcessKeepsTheMarkersOfEveryReader)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a part as another user";
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms(0755));
    const CMarker before = CSharedMarker(testing::kReader).Marker(mtCard);
    testing::CChild child([&](const auto& send) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Status 10 tells this failure from the 98 and 99 that CChild uses.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 10;
        // This reader has no state yet, so the other user's process is the one to create it, and
        // root must be able to change it afterwards.
        CSimulatedReaders::RemoveCard("Reader Nobody Used");
        CSimulatedReaders::RemoveCard(testing::kReader);
        send("done");
        return 0;
    });
    EXPECT_EQ(child.ReadLine(), "done");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(CSharedMarker(testing::kReader).Marker(mtCard), before);
    CSimulatedReaders::InsertCard("Reader Nobody Used"); // root moves what the other user made
}

} // namespace

namespace testing {
// Stands in iop::testing because the suite was registered there, and the macro looks up the
// generated names in its own namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(Embedded, ReaderContract, ::testing::Types<EmbeddedReader>);
} // namespace testing
} // namespace iop
