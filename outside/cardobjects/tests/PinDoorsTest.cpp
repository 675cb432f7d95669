// The file system's PIN and key doors and the unblock PIN's change, on every
// simulated editor model that has them, and the unblock PIN on the fake.
#include "cardobjects/Fake.h"
#include "cardobjects/IOPLib.h"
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

const QByteArray kTransport("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
// The PIN "1234" filled with 0xFF to eight bytes, the only form VerifyCHV takes.
const QByteArray kChv1Block("1234\xFF\xFF\xFF\xFF", 8);
constexpr int kSecurityNotSatisfied = 0x6982;

using axtest::ErrorOf;

// Goes through a signed 32-bit value so that a code with the top bit set stays negative where long
// has 64 bits: 0x8010002A becomes -2146435030. A direct cast would give 2148532266 there and match
// no signed error number.
long Hr(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// The model has to be a name FindEditorModel knows, since its result is dereferenced at once. The
// connection is checked with EXPECT because ASSERT needs a function that returns void, so the card
// is returned even after a failed Connect.
RUDEdi::CardPtr ConnectModel(const char* model)
{
    qttesting::Application();
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true));
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    EXPECT_TRUE(card->Connect(iop::testing::kReader));
    return card;
}

// SetUp makes a new card of the model for each test, so keys, PINs and tries changed by one test
// are not carried into the next by these members.
class FileCardDoors : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        card = ConnectModel(GetParam());
        iop = card->GetIOPCard();
        fs = iop->GetFileSystem();
        security = iop->GetSecurity();
    }

    RUDEdi::CardPtr card;
    // Calls made through fs and security leave their status here, which is why the tests read
    // GetLastError from this object.
    IOPLib::CardPtr iop;
    IOPLib::FileSystemPtr fs;
    IOPLib::SecurityPtr security;
};

TEST_P(FileCardDoors, TheTransportKeyDoorAnswersAsSecurityVerifyKey)
{
    const QByteArray wrong("ABCDEFGH");
    struct Row {
        QByteArray key;
        bool accepted;
    };
    // Each key goes first through the security object and then through the file system. The wrong
    // key is therefore presented twice before the right one, which still has to be accepted on the
    // third try.
    for (const Row& row : {Row{wrong, false}, Row{kTransport, true}}) {
        const bool bySecurity = security->VerifyKey(255, row.key);
        // The low four bits of a 63Cx status count the tries left, and the second wrong try leaves
        // one fewer. Masking makes, say, 0x63C2 and 0x63C1 both 0x63C0, so the two routes can be
        // compared.
        const int securityCode = iop->GetLastError()->Code() & 0xFFF0;
        const bool byDoor = ax::CallMethod(*fs, "VerifyTransportKey", {255, row.key}).toBool();
        EXPECT_EQ(bySecurity, row.accepted);
        EXPECT_EQ(byDoor, row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(iop->GetLastError()->Code() & 0xFFF0, securityCode);
        }
    }
    // A key of another length goes to the card as given, which refuses it.
    EXPECT_FALSE(fs->VerifyTransportKey(255, QByteArray("\x01\x02", 2)));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6700);
    // An empty key raises an error instead of returning false, and key number 64 raises one even
    // with the right key.
    EXPECT_EQ(ErrorOf([&] { fs->VerifyTransportKey(255, {}); }), Hr(0x8010002AU));
    EXPECT_EQ(ErrorOf([&] { fs->VerifyTransportKey(64, kTransport); }), 5);
}

TEST_P(FileCardDoors, ChvOneTakesItsFfPaddedBlock)
{
    // A well-formed block with the wrong PIN is an ordinary refusal: false, with the status in the
    // last error. Only malformed arguments, as further down, raise.
    EXPECT_FALSE(fs->VerifyCHV(1, QByteArray("4321\xFF\xFF\xFF\xFF", 8)));
    EXPECT_EQ(iop->GetLastError()->Code() & 0xFFF0, 0x63C0);
    EXPECT_TRUE(ax::CallMethod(*fs, "VerifyCHV", {1, kChv1Block}).toBool());
    // An unpadded PIN is no block.
    EXPECT_EQ(ErrorOf([&] { fs->VerifyCHV(1, "1234"); }), Hr(0x8010002AU));
    EXPECT_EQ(ErrorOf([&] { fs->VerifyCHV(0, kChv1Block); }), 5);
}

TEST_P(FileCardDoors, AnUnblockingKeySetAfterTheTransportKeyUnblocksChvOne)
{
    const QByteArray newKey("NEWKEY!!"), newPin("2468\xFF\xFF\xFF\xFF", 8);
    // Tried before any key is verified, so the refusal shows that the change depends on the
    // transport key.
    EXPECT_FALSE(fs->ChangeUnblockKey(1, newKey));
    EXPECT_EQ(iop->GetLastError()->Code(), kSecurityNotSatisfied);

    // ASSERT, because everything below relies on the access this grants.
    ASSERT_TRUE(fs->VerifyTransportKey(255, kTransport));
    EXPECT_TRUE(ax::CallMethod(*fs, "ChangeUnblockKey", {1, newKey}).toBool());
    // RESET RETRY COUNTER with the new unblocking key and a new CHV 1.
    EXPECT_FALSE(iop->SendCommand(0x00, 0x2C, 0x00, 0x01, QByteArray("87654321") + newPin, 0));
    // The data is the eight-byte unblocking key followed by the eight-byte CHV block. Success also
    // replaces CHV 1, so the old block fails next and the new one passes.
    EXPECT_TRUE(iop->SendCommand(0x00, 0x2C, 0x00, 0x01, newKey + newPin, 0));
    EXPECT_FALSE(fs->VerifyCHV(1, kChv1Block));
    EXPECT_TRUE(fs->VerifyCHV(1, newPin));
    EXPECT_EQ(ErrorOf([&] { fs->ChangeUnblockKey(1, "short"); }), Hr(0x8010002AU));
}

// No name generator is given, so the tests are numbered; the hyphens in these model names would
// not be allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Models, FileCardDoors, testing::Values("fs-morvalis-4k", "fs-16k"));

struct UnblockPinCard {
    const char* name;
    // A factory, not a card: it is called inside the test, so nothing is connected while the
    // parameters are being registered.
    std::function<RUDEdi::CardPtr()> card;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnblockPinCard; without it the parameter is printed as raw bytes.
void PrintTo(const UnblockPinCard& c, std::ostream* os) { *os << c.name; }

RUDEdi::CardPtr FakeConnected()
{
    auto card = std::make_shared<cardobjects::testing::FakeCard>();
    card->readers << iop::testing::kReader;
    EXPECT_TRUE(card->Connect(iop::testing::kReader));
    return card;
}

class UnblockPinChange : public testing::TestWithParam<UnblockPinCard> {};

TEST_P(UnblockPinChange, TheNewUnblockPinUnblocksTheOldOneNoLonger)
{
    RUDEdi::CardPtr card = GetParam().card();
    // A wrong current unblock PIN returns false and must leave the old one in force, or the change
    // on the next line would fail.
    EXPECT_FALSE(card->ChangeUnblockPin("11111111", "13572468"));
    EXPECT_TRUE(ax::CallMethod(*card, "ChangeUnblockPin", {QString("87654321"), QString("13572468")}).toBool());
    EXPECT_FALSE(card->UnblockPin("87654321", "2468"));
    // The user PIN was never blocked here: unblocking also serves to set it, from its first value
    // to "2468".
    EXPECT_TRUE(card->UnblockPin("13572468", "2468"));
    EXPECT_TRUE(card->VerifyPin("2468"));
    EXPECT_EQ(ErrorOf([&] { card->ChangeUnblockPin("13572468", ""); }), Hr(0x8010002AU));
}

INSTANTIATE_TEST_SUITE_P(Cards, UnblockPinChange,
                         testing::Values(UnblockPinCard{"fake", FakeConnected},
                                         UnblockPinCard{"java_dev_32k", [] { return ConnectModel("java-dev-32k"); }},
                                         UnblockPinCard{"java_32k", [] { return ConnectModel("java-32k"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The fake's file-system doors answer as the simulated models do.
TEST(FakeFileSystemDoors, AnswerAsTheModels)
{
    auto card = std::make_shared<cardobjects::testing::FakeCard>();
    card->readers << "R";
    ASSERT_TRUE(card->Connect("R"));
    // The fake has no file system until MakeFileSystem is called; before that, asking for one
    // raises 438.
    EXPECT_EQ(ErrorOf([&] { card->iop->GetFileSystem(); }), 438);
    cardobjects::testing::FakeFileSystem& fake = card->iop->MakeFileSystem();
    IOPLib::FileSystemPtr fs = card->GetIOPCard()->GetFileSystem();
    // The checks below set and read `fake` while calling through `fs`, so they mean something only
    // if both are the same object.
    ASSERT_EQ(fs.get(), &fake);

    EXPECT_FALSE(ax::CallMethod(*fs, "VerifyTransportKey", {255, QByteArray("ABCDEFGH")}).toBool());
    EXPECT_EQ(card->iop->GetLastError()->Code() & 0xFFF0, 0x63C0);
    EXPECT_FALSE(fs->VerifyCHV(1, QByteArray("4321\xFF\xFF\xFF\xFF", 8)));
    EXPECT_TRUE(fs->VerifyCHV(1, kChv1Block));
    EXPECT_EQ(ErrorOf([&] { fs->VerifyCHV(1, "1234"); }), Hr(0x8010002AU));

    const QByteArray newKey("NEWKEY!!");
    EXPECT_FALSE(fs->ChangeUnblockKey(1, newKey));
    EXPECT_EQ(card->iop->GetLastError()->Code(), kSecurityNotSatisfied);
    ASSERT_TRUE(fs->VerifyTransportKey(255, kTransport));
    // Success resets the last error, which still held the refusal of ChangeUnblockKey.
    EXPECT_EQ(card->iop->GetLastError()->Code(), 0);
    EXPECT_TRUE(ax::CallMethod(*fs, "ChangeUnblockKey", {1, newKey}).toBool());
    EXPECT_EQ(fake.unblockKeys[1], newKey);
    EXPECT_EQ(ErrorOf([&] { fs->ChangeUnblockKey(1, "short"); }), Hr(0x8010002AU));

    // A raised number, with pcsc-lite's text for a PC/SC code.
    fake.raises["VerifyTransportKey"] = Hr(0x80100069U);
    try {
        fs->VerifyTransportKey(255, kTransport);
        ADD_FAILURE() << "no error";
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), Hr(0x80100069U));
        EXPECT_FALSE(std::string(e.Description()).empty());
    }
    // The wrong key, the accepted key and the raised call make three, so a call that throws is
    // counted too.
    EXPECT_EQ(fake.calls.count("VerifyTransportKey"), 3);
}
