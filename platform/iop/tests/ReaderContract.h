// What every reader back-end of the layer must do alike: the same cases run
// on the embedded simulated reader and on pcscd's virtual reader.
//
// A back-end fixture B (a ::testing::Test) gives
//   std::unique_ptr<CSmartCard> card;   connected to the standard card in its SetUp
//   std::string ReaderName() const;
//   void PullCard();                    returns once the reader shows no card
//   void PushCard();                    the same card again; returns once present
// and the test program instantiates the cases:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ReaderContract, ::testing::Types<B>);
#pragma once

#include "Outcome.h"
#include "Processes.h"

#include "iop/IOP.h"
#include "iop/SmartCard.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace iop::testing {

template <class Backend>
class ReaderContract : public Backend {
protected:
    // "locked" when the child got the reader's lock and used the card,
    // else "error <PC/SC code>".
    static std::string LockAndUse(CSmartCard& card)
    {
        unsigned long code = OsCodeOf([&] {
            CLockWrap lock(card.Lock());
            card.SelectFile("/3F00/0000");
        });
        return code ? "error " + std::to_string(code) : "locked";
    }
};

TYPED_TEST_SUITE_P(ReaderContract);

constexpr unsigned long kContractRemovedCard = 0x80100069;
constexpr unsigned long kContractNoSmartcard = 0x8010000C;
constexpr unsigned long kContractResetCard = 0x80100068;

TYPED_TEST_P(ReaderContract, StatusWordsAndLongAnswers)
{
    auto& card = *this->card;
    EXPECT_EQ(card.getCardName(), "Videvov File System Card");
    DWORD state = 0, protocol = 0;
    card.GetState(state, protocol);
    EXPECT_EQ(state, 6u);

    const BYTE wrong[8] = {};
    BYTE reply[256];
    DWORD length = sizeof reply;
    WORD status = 0;
    try {
        card.SendCardAPDUEx(0x00, 0x20, 0x00, 0x01, 8, wrong, length, reply, 0x00, status);
        ADD_FAILURE() << "a wrong PIN verified";
    } catch (const CSmartCard::Exception& error) {
        EXPECT_EQ(error.Status(), 0x63C2);
        EXPECT_EQ(status, 0x63C2);
    }
    card.VerifyCHV(1, kChv1.data());
    card.SelectFile("/3F00/3F11/0030");
    std::vector<BYTE> data(600, 0x5A), back(600);
    card.WriteBinary(0, 600, data.data());
    card.ReadBinary(0, 600, back.data());
    EXPECT_EQ(back, data);
    CRsaPublicKeyBlob key;
    const BYTE e[] = {1, 0, 1};
    card.SelectFile("/3F00/3F11/3F04");
    card.GenerateKeyPair(0, 256, e, 3, key);  // 260 bytes of public key: 61 04 and GET RESPONSE
    EXPECT_EQ(key.ModulusLength(), 256u);
}

TYPED_TEST_P(ReaderContract, TransactionOfOneProcessBlocksTheOther)
{
    const std::string reader = this->ReaderName();
    std::optional<CLockWrap> hold(std::in_place, this->card->Lock());
    CChild child([&](const auto& send) {
        send("trying");
        auto mine = CIOP::Connect(reader);
        send(TestFixture::LockAndUse(*mine));
        return 0;
    });
    EXPECT_EQ(child.ReadLine(), "trying");
    for (int i = 0; i < 10; ++i)
        this->card->SelectFile(i % 2 ? "/3F00/0000" : "/3F00/3F11");
    EXPECT_FALSE(child.HasLine());
    hold.reset();
    EXPECT_EQ(child.ReadLine(), "locked");
    EXPECT_EQ(child.Wait(), 0);
}

// The card leaves while a process holds its lock: the transaction goes with
// it. A process that waited is let go, one that connects to the card put
// back gets the lock at once, and the holder's next command says the card
// was removed, all while the holder's lock is still in scope.
TYPED_TEST_P(ReaderContract, RemovalEndsTheTransaction)
{
    using Clock = std::chrono::steady_clock;
    const std::string reader = this->ReaderName();
    std::optional<CLockWrap> hold(std::in_place, this->card->Lock());
    this->card->SelectFile("/3F00/0000");

    CChild waiting([&](const auto& send) {
        send("trying");
        std::string outcome;
        unsigned long code = OsCodeOf([&] {
            auto mine = CIOP::Connect(reader);
            outcome = TestFixture::LockAndUse(*mine);
        });
        send(code ? "error " + std::to_string(code) : outcome);
        return 0;
    });
    EXPECT_EQ(waiting.ReadLine(), "trying");
    for (int i = 0; i < 10; ++i)
        this->card->SelectFile(i % 2 ? "/3F00/0000" : "/3F00/3F11");
    EXPECT_FALSE(waiting.HasLine());

    this->PullCard();
    auto pulled = Clock::now();
    if (!waiting.HasLine(5000)) {
        ADD_FAILURE() << "the lock of the removed card still holds the waiting process";
        hold.reset();  // lets it go, so that the case ends
    }
    const std::string released = waiting.ReadLine();
    EXPECT_LT(Clock::now() - pulled, std::chrono::seconds(1)) << "the waiting process was held after the removal";
    // Removed while it waited for the lock, or (pcscd) for the connection.
    EXPECT_TRUE(released == "error " + std::to_string(kContractRemovedCard) ||
                released == "error " + std::to_string(kContractNoSmartcard))
        << released;
    EXPECT_EQ(waiting.Wait(), 0);

    this->PushCard();
    auto pushed = Clock::now();
    CChild later([&](const auto& send) {
        auto mine = CIOP::Connect(reader);
        send(TestFixture::LockAndUse(*mine));
        return 0;
    });
    if (!later.HasLine(5000)) {
        ADD_FAILURE() << "the removed card's lock keeps out the card put back";
        hold.reset();
    }
    EXPECT_EQ(later.ReadLine(), "locked");
    EXPECT_LT(Clock::now() - pushed, std::chrono::seconds(1)) << "the removed card's lock outlived it";
    EXPECT_EQ(later.Wait(), 0);

    EXPECT_EQ(OsCodeOf([&] { this->card->SelectFile("/3F00/3F11"); }), kContractRemovedCard);
    hold.reset();  // the transaction the removal ended is let go without a complaint
    this->card->ReConnect();
    EXPECT_EQ(TestFixture::LockAndUse(*this->card), "locked");
}

TYPED_TEST_P(ReaderContract, RemovalMovesTheCardMarker)
{
    CSharedMarker shared(this->ReaderName());
    CMarker before = shared.Marker(mtCard);
    EXPECT_EQ(this->card->Marker(mtCard), before);
    this->PullCard();
    EXPECT_EQ(OsCodeOf([&] { this->card->SelectFile("/3F00/0000"); }), kContractRemovedCard);
    this->PushCard();
    EXPECT_NE(shared.Marker(mtCard), before);
    this->card = CIOP::Connect(this->ReaderName());
    this->card->SelectFile("/3F00/0000");
}

TYPED_TEST_P(ReaderContract, MarkersAndSelectionAcrossProcesses)
{
    const std::string reader = this->ReaderName();
    auto& card = *this->card;
    const BYTE aid[] = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53};
    EXPECT_TRUE(card.VisaOP().SelectAIDEx(aid, sizeof aid));
    EXPECT_FALSE(card.VisaOP().SelectAIDEx(aid, sizeof aid));
    CMarker pin = card.Marker(mtPin);
    CMarker selection = card.Marker(mtSelection);

    CChild child([&](const auto&) {
        auto mine = CIOP::Connect(reader);
        mine->UpdateMarker(mtPin);
        mine->SelectFile("/3F00");
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(card.Marker(mtPin), pin);
    EXPECT_NE(card.Marker(mtSelection), selection);
    EXPECT_TRUE(card.VisaOP().SelectAIDEx(aid, sizeof aid));  // the other process left the application
    const BYTE unknown[] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10};
    EXPECT_THROW(card.VisaOP().SelectAID(unknown, sizeof unknown), CSmartCard::Exception);
}

TYPED_TEST_P(ReaderContract, ResetMovesTheCardMarkerAndOthersReconnect)
{
    auto other = CIOP::Connect(this->ReaderName());
    other->VerifyCHV(1, kChv1.data());
    this->card->SelectFile("/3F00/3F11/0031");
    CMarker before = this->card->Marker(mtCard);
    this->card->ResetCard();
    EXPECT_NE(this->card->Marker(mtCard), before);
    BYTE buffer[4];
    // The MF is current after the reset, and the verification gone.
    EXPECT_THROW(this->card->ReadBinary(0, 4, buffer), CSmartCard::Exception);
    EXPECT_EQ(OsCodeOf([&] { other->SelectFile("/3F00/3F11/0031"); }), kContractResetCard);
    other->ReConnect();
    other->SelectFile("/3F00/3F11/0031");
    EXPECT_THROW(other->ReadBinary(0, 4, buffer), CSmartCard::Exception);
}

REGISTER_TYPED_TEST_SUITE_P(ReaderContract, StatusWordsAndLongAnswers, TransactionOfOneProcessBlocksTheOther,
                            RemovalEndsTheTransaction, RemovalMovesTheCardMarker,
                            ResetMovesTheCardMarkerAndOthersReconnect, MarkersAndSelectionAcrossProcesses);

} // namespace iop::testing
