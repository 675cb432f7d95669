// The card object's members and its I/O object on simulated file-system cards
// of both layouts and on a blank one; the contract cases run on the fake too.
#include "cardobjects/Fake.h"
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/CardModel.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/EditorCards.h"
#include "cardsim/FileSystemLayouts.h"
#include "cardsim/LogonStore.h"
#include "cardsim/SimulatedCard.h"
#include "iop/CardHandles.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using cardobjects::testing::FakeCard;

// Name under which the simulated card is added, connected, removed and inserted again, so those
// steps all meet the same reader.
constexpr const char* kReader = iop::testing::kReader;
// One Latin-1 character per key byte, which is why toLatin1() gives the eight bytes back. None of
// them is zero, so fromLatin1() reads up to the terminating NUL and loses nothing.
const QString kTransportKey = QString::fromLatin1("\x01\x02\x03\x04\x05\x06\x07\x08");

// Puts the files on the card first and the secrets after them. A null layout adds no files and
// still sets the secrets, which is how the blank-card tests get their card.
cardsim::CFileSystemCard WithSecrets(void (*layout)(cardsim::CFileSystemCard&))
{
    cardsim::CFileSystemCard card;
    if (layout)
        layout(card);
    // The 3 is the number of tries: WrongPinsCountDownTheTries sees 1 left after two wrong PINs
    // and 3 again after the right one.
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetUnblockKey(1, iop::testing::kUnblockKey1, 10);
    card.SetTransportKey(iop::testing::kTransportKey, 10);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

// The error number an action raises; 0 when it raises none.
long ErrorOf(const std::function<void()>& action, std::string* source = nullptr)
{
    // Only ax::RuntimeError is turned into a number; any other exception passes through and fails
    // the test. When nothing is raised, source keeps what the caller put in it.
    try {
        action();
    } catch (const ax::RuntimeError& e) {
        if (source)
            *source = e.Source();
        return e.Number();
    }
    return 0;
}

// Codes such as 0x8010002A have the top bit set. Through a signed 32-bit value it becomes
// -2146435030, the form Number() is compared with; where long has 64 bits, a direct conversion
// would give 2148532266 and match nothing.
long Hr(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// One row of the parameter table. It holds a factory, not a card, so each test that calls it gets
// an object of its own.
struct Objects {
    const char* name;
    std::function<RUDEdi::CardPtr()> card;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failure
// messages; without it the struct would be dumped as bytes.
void PrintTo(const Objects& objects, std::ostream* os) { *os << objects.name; }

const Objects kObjects[] = {
    {"fake",
     [] {
         // The fake keeps its own list of readers, so the name has to be in it before SetUp()
         // connects to that name.
         auto card = std::make_shared<FakeCard>();
         card->readers << kReader;
         return card;
     }},
    {"native", [] { return RUDEdi::CreateRealCard(); }},
};

// Runs every TEST_P once for each row of kObjects on a newly connected card. A case added here
// must therefore hold for the fake as well as for the real object.
class Contract : public testing::TestWithParam<Objects> {
protected:
    void SetUp() override
    {
        qttesting::Application();
        m_image = iop::testing::AddSimulatedCard(WithSecrets(cardsim::AddNativeLayout));
        card = GetParam().card();
        // A fatal failure in SetUp() keeps the test body from running, so the cases can use the
        // card without checking the connection again.
        ASSERT_TRUE(card->Connect(kReader));
    }

    RUDEdi::CardPtr card;
    std::filesystem::path m_image;
};

TEST_P(Contract, LabelWritesAndReadsBackByName)
{
    // Property access by name has to reach the same label in both directions. State() is 0 while
    // connected and 1 after a disconnect or a removal, so the last check shows that the write left
    // the connection up.
    ax::SetProperty(*card, "Label", QString("Erin's card"));
    EXPECT_EQ(ax::GetProperty(*card, "Label").toString(), "Erin's card");
    EXPECT_EQ(card->State(), 0);
}

// Without the PIN the private figures raise an error and do not answer 0, so a caller can tell a
// locked card from a full one. The public figures are read first, with no PIN verified.
TEST_P(Contract, PrivateFiguresNeedTheUserPinAndComeAfterIt)
{
    EXPECT_GT(card->PublicTotalSpace(), 0);
    EXPECT_LE(card->PublicFreeSpace(), card->PublicTotalSpace());
    std::string source;
    EXPECT_EQ(ErrorOf([&] { card->PrivateFreeSpace(); }, &source), RUDEdi::kUserPinNeeded);
    EXPECT_EQ(source, RUDEdi::kSource);
    EXPECT_EQ(ErrorOf([&] { card->PrivateTotalSpace(); }), RUDEdi::kUserPinNeeded);

    // The 0 picks the user PIN. With 1 the same member takes the transport key on a file card and
    // the applet's second PIN on a Java card, as tests further down show.
    EXPECT_TRUE(ax::CallMethod(*card, "VerifyPin", {QString("1234"), 0}).toBool());
    EXPECT_GT(card->PrivateTotalSpace(), 0);
    EXPECT_LE(card->PrivateFreeSpace(), card->PrivateTotalSpace());
}

TEST_P(Contract, PinsRightWrongAndUnusable)
{
    // A wrong PIN is an ordinary answer, false, while a PIN of unusable length raises an error.
    // The empty one and the one of nine characters, one above MaxPinLength(), raise the same
    // number.
    EXPECT_FALSE(card->VerifyPin("4321"));
    EXPECT_TRUE(card->VerifyPin("1234"));
    for (const QString& unusable : {QString(), QString("123456789")}) {
        EXPECT_EQ(ErrorOf([&] { card->VerifyPin(unusable); }), Hr(0x8010002AU)) << unusable.toStdString();
    }
    EXPECT_EQ(card->MaxPinLength(), 8);
}

TEST_P(Contract, TheIoObjectNamesTheCardAndNestsTransactions)
{
    IOPLib::CardPtr iop = card->GetIOPCard();
    ASSERT_TRUE(iop);
    // Called by name, the member hands back a plain QObject pointer inside the variant, and
    // further members are then reached by name as a script would do it.
    auto* byName = ax::CallMethod(*card, "IOPCard").value<QObject*>();
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(ax::GetProperty(*byName, "Name").toString(), ax::GetProperty(*byName, "CardName").toString());
    // The argument is a size code, not a number of bits: 4 goes with 2048-bit keys in the editor
    // table below, and 5 is no size this card supports.
    EXPECT_TRUE(iop->KeySizeSupported(4));
    EXPECT_FALSE(iop->KeySizeSupported(5));

    // Transactions are counted. From depth 0 an end is refused; two begins go to 2, two ends
    // return to 0, and the third end is refused again. Each begin therefore needs exactly one end.
    EXPECT_FALSE(iop->EndTransaction()); // unmatched
    EXPECT_TRUE(iop->BeginTransaction());
    EXPECT_TRUE(iop->BeginTransaction());
    EXPECT_TRUE(iop->EndTransaction());
    EXPECT_TRUE(iop->EndTransaction());
    EXPECT_FALSE(iop->EndTransaction());
}

TEST_P(Contract, ANamedMemberRaisesTheNumberItIsGiven)
{
    for (std::uint32_t code : {0x8010002AU, 0x8010002BU, 0x8010006BU}) {
        // The PIN tried is the right one, so the error can come only from RaiseOn(). Each pass
        // expects its own number, which means a later setting has to replace the earlier one.
        card->RaiseOn("VerifyPin", Hr(code));
        EXPECT_EQ(ErrorOf([&] { card->VerifyPin("1234"); }), Hr(code));
    }
    EXPECT_EQ(card->PublicTotalSpace() > 0, true); // other members unaffected
}

// The row's name becomes the last part of the test name, as in
// Both/Contract.PinsRightWrongAndUnusable/native. GoogleTest wants these names unique and made of
// plain letters and digits.
INSTANTIATE_TEST_SUITE_P(Both, Contract, testing::ValuesIn(kObjects),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the real objects alone -------------------------------------------------

class RealCard : public testing::Test {
protected:
    // Adds the model as the reader's card and fetches a new card object, I/O object and file
    // system for it. Tests that loop over models call it again in each pass, which replaces all
    // three together.
    void Connect(const cardsim::CCardModel& model)
    {
        qttesting::Application();
        image = iop::testing::AddSimulatedCard(model);
        card = RUDEdi::CreateRealCard();
        ASSERT_TRUE(card->Connect(kReader));
        iop = card->GetIOPCard();
        fs = iop->GetFileSystem();
    }

    RUDEdi::CardPtr card;
    IOPLib::CardPtr iop;
    IOPLib::FileSystemPtr fs;
    std::filesystem::path image;
};

TEST_F(RealCard, FormatsTellTheirFlagsSpacesAndPersonalisation)
{
    struct Case {
        const char* name;
        void (*layout)(cardsim::CFileSystemCard&);
        bool personalized;
        bool olderFormat;
    };
    // The fixed layout is the older format. It counts as personalised like the native one but has
    // no space figures to give.
    for (const Case& c : {Case{"native", cardsim::AddNativeLayout, true, false},
                          Case{"fixed", cardsim::AddFixedLayout, true, true}}) {
        SCOPED_TRACE(c.name);
        Connect(WithSecrets(c.layout));
        EXPECT_EQ(card->IsPersonalized(), c.personalized);
        EXPECT_EQ(card->PersoCheck(), 0);
        // Demands ProtectedMode() of the older format only; on the native layout the second half
        // is true, so the line passes whatever the mode is.
        EXPECT_TRUE(card->ProtectedMode() || c.olderFormat == false);
        if (c.olderFormat) {
            // The older format answers 0 for its spaces and raises nothing. The private total is
            // asked after the PIN, so its 0 is the format's answer and not a missing verification.
            EXPECT_EQ(card->PublicTotalSpace(), 0);
            EXPECT_EQ(card->PublicFreeSpace(), 0);
            EXPECT_TRUE(card->VerifyPin("1234"));
            EXPECT_EQ(card->PrivateTotalSpace(), 0);
        } else {
            EXPECT_TRUE(card->CryptoAPIEnabled());
            EXPECT_TRUE(card->PKCS11Enabled());
            EXPECT_TRUE(card->KeyGenOnCard());
        }
        EXPECT_TRUE(card->Disconnect());
        EXPECT_EQ(card->State(), 1);
    }
}

TEST_F(RealCard, EveryEditorModelTellsItsKindNameAndLayout)
{
    // One row holds what a model must answer in three states: personalised, blank, and blank with
    // a foreign ATR. The field olderFormat shows as a public space of 0, and bits2048 as support
    // for size code 4.
    struct Case {
        const char* model;
        int kind;
        const char* name;
        bool olderFormat;
        bool bits2048;
        bool keyGen;          // the card table's answer, which a blank card gives
        bool cryptoNeedsPub;
        bool keyGenNeedsPub;
    };
    // Read the fs-16k row as an example: kind 2, space figures present, size codes 3 and 4 both
    // supported, keys generated on the card, and a public key needed for generating but not for
    // the crypto operation.
    for (const Case& c : {Case{"fs-morvalis", 1, "Morvalis 8K", false, false, false, true, false},
                          Case{"fs-morvalis-4k", 1, "morvalis 4k", true, false, false, true, false},
                          Case{"fs-16k", 2, "Tandrel Videvov 16K", false, true, true, false, true},
                          Case{"java-dev-32k", 3, "Tandrel Videvov Developer 32K", false, false, true, false, false},
                          Case{"java-32k", 4, "Tandrel Videvov 32K", false, true, true, false, false}}) {
        SCOPED_TRACE(c.model);
        const cardsim::EditorModel& model = *cardsim::FindEditorModel(c.model);
        auto personalised = cardsim::MakeEditorCard(model, true);
        Connect(*personalised);
        EXPECT_EQ(iop->CardType(), c.kind);
        EXPECT_EQ(ax::GetProperty(*iop, "Name").toString(), c.name);
        const cardsim::Bytes atr = personalised->Atr();
        // The length is passed along because an ATR may contain zero bytes, at which a plain C
        // string would end.
        EXPECT_EQ(iop->ATR(), QByteArray(reinterpret_cast<const char*>(atr.data()), static_cast<qsizetype>(atr.size())));
        EXPECT_TRUE(iop->KeySizeSupported(3));
        EXPECT_EQ(iop->KeySizeSupported(4), c.bits2048);
        EXPECT_FALSE(iop->KeySizeSupported(2));
        EXPECT_EQ(iop->RsaCryptoPublKeyNeeded(), c.cryptoNeedsPub);
        EXPECT_EQ(iop->RsaKeyGenPublKeyNeeded(), c.keyGenNeedsPub);
        EXPECT_TRUE(card->IsPersonalized());
        EXPECT_EQ(card->PersoCheck(), 0);
        // What the card can do, whatever its present format switched on.
        if (c.keyGen) {
            // Checked in one direction only: a personalised card must generate keys if the table
            // says so, but nothing is asked of it otherwise. The blank card below has to match the
            // table exactly.
            EXPECT_TRUE(iop->CanGenerateKeys());
        }
        // Compares two truth values, so it fails both when an older format reports space and when
        // a newer one reports none.
        EXPECT_EQ(card->PublicTotalSpace() == 0, c.olderFormat);
        EXPECT_TRUE(card->VerifyPin("1234"));
        if (!c.olderFormat) {
            EXPECT_GT(card->PrivateTotalSpace(), 0);
        }

        // The same model without its layout is still recognised by kind, so the kind cannot come
        // from the files on the card.
        Connect(*cardsim::MakeEditorCard(model, false));
        EXPECT_EQ(iop->CardType(), c.kind);
        EXPECT_EQ(iop->CanGenerateKeys(), c.keyGen);
        EXPECT_FALSE(card->IsPersonalized());
        // Only the ATR differs from the blank card just tested, and the kind drops to 0. The card
        // table is therefore looked up by ATR.
        Connect(*cardsim::MakeEditorCard(model, false, cardsim::MakeAtr("OTHER CARD")));
        EXPECT_EQ(iop->CardType(), 0);
    }
}

TEST_F(RealCard, TheSystemObjectConnectsAnIoObjectOfItsOwn)
{
    // A personalised and a blank card alike, without the card library.
    for (bool personalised : {true, false}) {
        // The 16K model is kind 2 in the editor table, which the connection made by the system
        // object must report as well, whether or not the card has a layout.
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), personalised));
        IOPLib::SystemPtr system = IOPLib::CreateRealSystem();
        IOPLib::CardPtr own = system->Connect(kReader, 0);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->CardType(), 2);
        IOPLib::FileInfo info;
        bool found = false;
        // The master file is found on the blank card too, so this is a check that needs no layout;
        // the lower-case path is accepted.
        own->GetFileSystem()->FindFile("/3f00", info, found);
        EXPECT_TRUE(found);
        EXPECT_TRUE(own->BeginTransaction());
        EXPECT_TRUE(own->EndTransaction());
        // With 0 as second argument the connection succeeded above; 1 raises error 5 for the same
        // reader. For an unknown reader the test asks only that some error is raised, not which
        // one.
        EXPECT_EQ(ErrorOf([&] { system->Connect(kReader, 1); }), 5);
        EXPECT_NE(ErrorOf([&] { system->Connect("No Such Reader", 0); }), 0);
    }
}

TEST_F(RealCard, ABlankCardAnswersItsIoObjectButNoLayoutMember)
{
    Connect(WithSecrets(nullptr));
    EXPECT_EQ(card->State(), 1); // no card of the card library: the caller makes a new object
    EXPECT_FALSE(card->IsPersonalized());
    // The check gives 0 here although the card is not personalised. PersoCheck() alone does not
    // tell a blank card from a good one; IsPersonalized() has to be asked as well.
    EXPECT_EQ(card->PersoCheck(), 0);
    EXPECT_EQ(iop->CardName(), "Videvov File System Card");
    EXPECT_FALSE(iop->ATR().isEmpty());
    // The card has an ATR, but type 0 says that the card table has no kind for it.
    EXPECT_EQ(iop->CardType(), 0);
    EXPECT_EQ(ErrorOf([&] { card->Label(); }), RUDEdi::kCardLibraryBase + 14); // no card format
}

TEST_F(RealCard, SendCommandAnswersTrueOrFalseWithTheRefusal)
{
    Connect(WithSecrets(nullptr));
    EXPECT_TRUE(iop->CanGenerateKeys()); // from the card table: the blank card answers
    // Arguments are class, instruction, P1, P2, data and expected length; this one asks the card
    // for 8 random bytes.
    EXPECT_TRUE(iop->SendCommand(0x00, 0x84, 0x00, 0x00, {}, 8));
    const QByteArray missing("\x12\x34", 2);
    // Selects a file id that the blank card does not have. The refusal comes back as false, and
    // the reason has to be fetched from GetLastError().
    EXPECT_FALSE(ax::CallMethod(*iop, "SendCommand", {0x00, 0xA4, 0x00, 0x0C, missing, 0}).toBool());
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A82);
    // The class must fit in one byte, and 0x100 is one too many. That is a wrong argument and
    // raises an error, unlike a refusal by the card, which answers false.
    EXPECT_EQ(ErrorOf([&] { iop->SendCommand(0x100, 0, 0, 0, {}, 0); }), 5);
}

TEST_F(RealCard, SetPinAndInvalidatePinOnTheNativeLayout)
{
    Connect(WithSecrets(cardsim::AddNativeLayout));
    // The old PIN is verified before SetPin() is called. Afterwards the old one must fail and the
    // new one work, which shows that the value on the card changed and not just the call's answer.
    ASSERT_TRUE(card->VerifyPin("1234"));
    EXPECT_TRUE(card->SetPin(0, "5678", 2));
    EXPECT_FALSE(card->VerifyPin("1234"));
    EXPECT_TRUE(card->VerifyPin("5678"));
    // An empty new PIN raises the same number as an empty PIN given to VerifyPin().
    EXPECT_EQ(ErrorOf([&] { card->SetPin(0, "", 2); }), Hr(0x8010002AU));
}

TEST_F(RealCard, ChangeAndUnblockTheUserPinAndReadItsPolicy)
{
    Connect(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true));
    // Each refusal leaves its status word in the I/O object's LastError.
    IOPLib::CardPtr io = card->GetIOPCard();
    // Each pair couples a member's name, used in failure messages, with a call that gives a wrong
    // old PIN or unblock PIN and so must answer false.
    for (const auto& [member, refused] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"ChangePin", [&] { return card->ChangePin("9999", "5678"); }},
             {"UnblockPin", [&] { return card->UnblockPin("11111111", "5678"); }},
             {"ChangeUnblockPin", [&] { return card->ChangeUnblockPin("11111111", "22222222"); }},
         }) {
        // Without this success a status left by the previous pass would satisfy the checks below,
        // even if the member under test had stored nothing.
        EXPECT_TRUE(card->VerifyPin("1234")) << member; // the last status a success
        EXPECT_FALSE(refused()) << member;
        const IOPLib::StatusPtr status = io->GetLastError();
        EXPECT_FALSE(status->Succeeded()) << member;
        // The low four bits count the tries left and differ from PIN to PIN, so they are masked
        // out: 0x63C2 and 0x63C9 both become 0x63C0.
        EXPECT_EQ(status->Code() & 0xFFF0, 0x63C0) << member << " " << std::hex << status->Code();
    }
    EXPECT_TRUE(card->ChangePin("1234", "5678"));
    EXPECT_TRUE(card->VerifyPin("5678"));
    // Unblocking needs the unblock PIN but not the current user PIN, and it sets the new user PIN
    // in the same step. It must still work after the wrong unblock PINs sent in the loop.
    EXPECT_TRUE(card->UnblockPin("87654321", "2468"));
    EXPECT_TRUE(card->VerifyPin("2468"));

    RUDEdi::PinPolicyPtr policy = card->GetPinPolicy();
    // The policy reached by name has to agree with the one from GetPinPolicy().
    auto* byName = ax::CallMethod(*card, "PinPolicy").value<QObject*>();
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(ax::GetProperty(*byName, "MaxLength").toInt(), policy->MaxLength());
    EXPECT_GE(policy->MaxLength(), policy->MinLength());
    EXPECT_FALSE(policy->Description().isEmpty());
    const int maxLength = policy->MaxLength();
    // Both outcomes are accepted: the new minimum is kept in the object and leaves the maximum
    // alone, or the card library raises its number for a fixed policy. Any other error fails the
    // test.
    try {
        ax::SetProperty(*policy, "MinLength", 6);
        EXPECT_EQ(policy->MinLength(), 6); // kept until Write
        EXPECT_EQ(policy->MaxLength(), maxLength);
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), RUDEdi::kCardLibraryBase + 33); // a card whose policy cannot change
    }
    // Turns the same policy object to another PIN, so what it answers afterwards belongs to that
    // PIN and no longer to the one read above. PIN number 1 is not accepted here and raises 5.
    ax::CallMethod(*policy, "SelectPin", {2});
    EXPECT_GE(policy->MaxLength(), 0);
    EXPECT_EQ(ErrorOf([&] { policy->SelectPin(1); }), 5);
    EXPECT_EQ(ErrorOf([&] { policy->RequiredClasses(8, false); }), 9);
}

// The personalisation check needs the public and private zones; zones 3 and 4
// are optional (the editor's file-card layout has only zones 1 and 2).
TEST_F(RealCard, ANativeLayoutNeedsZoneFiles0030And0031)
{
    struct Case {
        std::vector<int> deleted;
        std::int32_t check;
    };
    // Taking away both optional zones leaves the check at 0; taking away 0031 alone makes it 1.
    // The card is built anew in each pass, so deletions do not add up.
    for (const Case& c : {Case{{0x0032, 0x0033}, 0}, Case{{0x0031}, 1}}) {
        SCOPED_TRACE(c.deleted.front());
        Connect(WithSecrets(cardsim::AddNativeLayout));
        bool found = false;
        IOPLib::FileInfo info;
        // DeleteFile() takes a bare file id, so the directory that holds the zones has to be made
        // current first.
        fs->FindFile("/3F00/3F11", info, found);
        ASSERT_TRUE(found);
        // PIN number 1 of a file card is its transport key. It is verified ahead of the deletions,
        // as it is ahead of CreateFile(), which the card refuses without it.
        ASSERT_TRUE(card->VerifyPin(kTransportKey, 1));
        for (int file : c.deleted)
            ASSERT_TRUE(fs->DeleteFile(file));
        ASSERT_TRUE(card->Disconnect());

        // The check is made on a new connection, after the files have gone. A card with a zone
        // missing still counts as personalised; only PersoCheck() reports the gap.
        ASSERT_TRUE(card->Connect(kReader));
        EXPECT_TRUE(card->IsPersonalized());
        EXPECT_EQ(card->PersoCheck(), c.check);
    }
}

TEST_F(RealCard, CardKeysVerifyAndTheTransportKeyChanges)
{
    cardsim::CFileSystemCard model = iop::testing::StandardFileSystemCard();
    model.SetCardKey(2, cardsim::Bytes(8, 0x22), 3);
    Connect(model);
    IOPLib::SecurityPtr security = iop->GetSecurity();
    const QByteArray transport = kTransportKey.toLatin1(), other("ABCDEFGH");
    EXPECT_FALSE(security->ChangeTransportKey(other)); // before the transport key
    // Decimal for status word 0x6982, the card's answer when a required verification has not been
    // made.
    EXPECT_EQ(iop->GetLastError()->Code(), 27010);
    // Key number 255 stands for the transport key, while small numbers such as 2 below name the
    // card keys. A wrong key is refused with a count of the tries left.
    EXPECT_FALSE(security->VerifyKey(255, other));
    EXPECT_EQ(iop->GetLastError()->Code() & 0xFFF0, 0x63C0);
    EXPECT_TRUE(ax::CallMethod(*security, "VerifyKey", {2, QByteArray(8, '\x22')}).toBool());
    EXPECT_TRUE(security->VerifyKey(255, transport));
    EXPECT_TRUE(security->ChangeTransportKey(other));
    // Both keys are tried after the change: the old one must now fail and the new one pass.
    EXPECT_FALSE(security->VerifyKey(255, transport));
    EXPECT_TRUE(security->VerifyKey(255, other));
    // Arguments that cannot be a key raise an error and are not reported as a refusal: five bytes
    // where the keys here have eight, and key number 64.
    EXPECT_EQ(ErrorOf([&] { security->VerifyKey(255, "short"); }), Hr(0x8010002AU));
    EXPECT_EQ(ErrorOf([&] { security->VerifyKey(64, other); }), 5);
}

TEST_F(RealCard, FindFileAndFindEntryWalkAKnownTree)
{
    Connect(iop::testing::StandardFileSystemCard());
    IOPLib::FileInfo info;
    bool found = false;
    // Besides filling info, this makes the directory current, and the FindEntry() calls below
    // count within it.
    fs->FindFile("/3F00/3F11", info, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.FileKind(), IOPLib::ftDirectory);
    EXPECT_EQ(info.FileId(), 0x3F11);
    EXPECT_EQ(info.NumDirs(), 0);
    EXPECT_EQ(info.NumFiles(), 9); // 0012, 0015, 0020, 0030, 0031, 3F01..3F04

    struct Entry {
        int number;
        int id;
        int size;
    };
    // Entries are numbered from 1 in the order listed above: 0012 is the first, 0020 the third and
    // 3F04 the ninth. Number 10 is past the end and is answered with found set to false, not with
    // an error raised.
    for (const Entry& e : {Entry{1, 0x0012, 646}, Entry{3, 0x0020, 256}, Entry{9, 0x3F04, 0}}) {
        fs->FindEntry(e.number, info, found);
        ASSERT_TRUE(found) << e.number;
        EXPECT_EQ(info.FileId(), e.id) << e.number;
        EXPECT_EQ(info.FileSize(), e.size) << e.number;
        EXPECT_EQ(info.FileKind(), IOPLib::ftFile);
    }
    fs->FindEntry(10, info, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A82);

    fs->FindFile("/3F00/3F99", info, found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(iop->GetLastError()->Succeeded());

    // Goes back up to the master file, whose one directory is 3F11. The same info object is filled
    // again, so nothing of the earlier directory may remain in it.
    fs->FindFile("/3F00", info, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.NumDirs(), 1);
    EXPECT_EQ(info.NumFiles(), 3);
}

TEST_F(RealCard, CreateWriteReadAndDeleteAFile)
{
    Connect(iop::testing::StandardFileSystemCard());
    IOPLib::FileInfo info;
    bool found = false;
    // CreateFile() receives no path, so the directory selected here is the one the new file goes
    // into.
    fs->FindFile("/3F00/3F11", info, found);
    ASSERT_TRUE(found);

    IOPLib::FileInfo created;
    ax::SetProperty(created, "FileId", 0x0040);
    ax::SetProperty(created, "FileSize", 32);
    ax::SetProperty(created, "FileKind", static_cast<int>(IOPLib::ftFile));
    ax::SetProperty(created, "FileStatus", 0x5A);
    ax::SetProperty(created, "ACL", QString("0102030405060708"));
    ax::SetProperty(created, "AccessConditions", QString("a1a2a3a4a5a6a7"));
    // Two bytes are too few for an ACL, which takes eight. The rejected value must not replace the
    // one set before, as reading the file's ACL back later confirms.
    EXPECT_EQ(ErrorOf([&] { ax::SetProperty(created, "ACL", QString("0102")); }), 380);

    // Before the transport key: refused, and the refusal in LastError.
    EXPECT_FALSE(ax::CallMethod(*fs, "CreateFile", {QVariant::fromValue<QObject*>(&created)}).toBool());
    EXPECT_EQ(iop->GetLastError()->Code(), 27010);

    // With the transport key verified, the same CreateFile() call that was just refused goes
    // through.
    ASSERT_TRUE(card->VerifyPin(kTransportKey, 1));
    EXPECT_TRUE(fs->CreateFile(&created));
    EXPECT_FALSE(fs->CreateFile(&created)); // the id exists
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A89);

    // Selects the new file for the reads and writes below, which take an offset but no file id.
    // The access conditions set in lower-case hex come back in upper case.
    fs->FindFile("/3F00/3F11/0040", info, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.FileSize(), 32);
    EXPECT_EQ(info.FileStatus(), 0x5A);
    EXPECT_EQ(info.ACL(), "0102030405060708");
    EXPECT_EQ(info.AccessConditions(), "A1A2A3A4A5A6A7");

    // Three bytes at offset 4 fill positions 4 to 6. Reading five from offset 3 covers 3 to 7, so
    // a zero on either side shows that the write hit the right place and nothing beyond it.
    EXPECT_TRUE(fs->WriteBinary(4, QByteArray("\x11\x22\x33", 3)));
    QByteArray read;
    EXPECT_TRUE(fs->ReadBinary(3, 5, read));
    EXPECT_EQ(read, QByteArray("\x00\x11\x22\x33\x00", 5));
    // The file has 32 bytes, and 30 + 5 would end at 35. The whole read is refused, with no
    // shortened answer.
    EXPECT_FALSE(fs->ReadBinary(30, 5, read)); // past the end
    EXPECT_FALSE(iop->GetLastError()->Succeeded());

    // The file itself was current until now; its directory has to be selected again before the
    // file can be deleted by id.
    fs->FindFile("/3F00/3F11", info, found);
    EXPECT_TRUE(fs->DeleteFile(0x0040));
    fs->FindFile("/3F00/3F11/0040", info, found);
    EXPECT_FALSE(found);
}

TEST_F(RealCard, DataSentCarriesTheWriteCommandsAndNoPin)
{
    Connect(iop::testing::StandardFileSystemCard());
    QList<QByteArray> sent;
    QObject::connect(iop.get(), &IOPLib::Card::DataSent, [&](const QByteArray& data) { sent << data; });
    // Tracing starts after the connection is made, so the trace holds only what this test sends.
    // The PIN is verified after that on purpose: its command must be absent from DataSent.
    cardsim::StartTrace(image);
    ASSERT_TRUE(card->VerifyPin("1234"));
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile("/3F00/3F11/0030", info, found);
    ASSERT_TRUE(found);
    // A short command carries at most 255 data bytes, so 300 have to be split over two.
    ASSERT_TRUE(fs->WriteBinary(0, QByteArray(300, '\x5A'))); // two commands
    // Gives signals still waiting in the event queue the chance to arrive before the lists are
    // compared.
    QCoreApplication::processEvents();

    QList<QByteArray> written;
    // Each trace line is a command in hex, two digits a byte: the first pair is the class and the
    // second the instruction. A line starting 00D6 is therefore a write and is kept.
    for (const std::string& line : cardsim::ReadTrace(image))
        if (line.substr(2, 2) == "D6")
            written << QByteArray::fromHex(QByteArray::fromStdString(line));
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(sent, written);
    for (const QByteArray& command : sent) {
        // Byte 1 is the instruction, and 0x20 is the verify command, the one that carries a PIN.
        EXPECT_NE(static_cast<unsigned char>(command[1]), 0x20);
    }
}

TEST_F(RealCard, ACardGoneSilentRaises57WithTimeOutInLastError)
{
    Connect(iop::testing::StandardFileSystemCard());
    // The fault is tied to the read instruction 0xB0, so the file can still be selected; only the
    // read meets a silent card.
    cardsim::InjectFault(image, {0xB0, cardsim::Fault::fkSilence, 0});
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile("/3F00/0000", info, found);
    ASSERT_TRUE(found);
    QByteArray read;
    std::string source;
    // A card that gives no answer raises an error, while a read the card itself refuses, such as
    // one past the end of the file, returns false. The cause is still left in LastError.
    EXPECT_EQ(ErrorOf([&] { fs->ReadBinary(0, 4, read); }, &source), 57);
    EXPECT_EQ(source, IOPLib::kSource);
    EXPECT_EQ(iop->GetLastError()->Code(), 121);
}

TEST_F(RealCard, WrongPinsCountDownTheTries)
{
    Connect(WithSecrets(cardsim::AddNativeLayout));
    EXPECT_FALSE(card->VerifyPin("0000"));
    EXPECT_FALSE(card->VerifyPin("0000"));
    // Loads the image again on every call, so the count is what the card has stored and not
    // something the connected object remembers.
    auto tries = [this] {
        auto model = cardsim::MakeModel(cardsim::CCardImage::Load(image), image.string());
        return dynamic_cast<cardsim::CFileSystemCard&>(*model).TriesLeft(1);
    };
    // Two wrong PINs take the 3 tries down to 1. The right PIN then sets the count back to 3.
    EXPECT_EQ(tries(), 1);
    EXPECT_TRUE(card->VerifyPin("1234"));
    EXPECT_EQ(tries(), 3);
    EXPECT_EQ(card->PinStatus(0), card->PinStatus(0)); // answers, and the same twice
}

TEST_F(RealCard, ARemovedCardLeavesTheStateAt1)
{
    Connect(WithSecrets(cardsim::AddNativeLayout));
    EXPECT_EQ(card->State(), 0);
    iop::CSimulatedReaders::RemoveCard(kReader);
    // No command is sent in between: State() notices the removal by itself. Putting the card back
    // does not revive the connection, so a caller has to connect again.
    EXPECT_EQ(card->State(), 1);
    iop::CSimulatedReaders::InsertCard(kReader);
    EXPECT_EQ(card->State(), 1); // another card now, or the same one reset
}

TEST_F(RealCard, TheIoObjectKeepsItsCardAfterTheCardObjectGoes)
{
    Connect(iop::testing::StandardFileSystemCard());
    // Drops the card object while iop and fs are still held; these two must keep the connection
    // usable on their own.
    card.reset();
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile("/3F00/0000", info, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(iop->CardName(), "Videvov File System Card");
}

TEST_F(RealCard, NativeCardIsOneHandleOfTheConnectionReleasedWithIt)
{
    Connect(iop::testing::StandardFileSystemCard());
    const std::int32_t handle = ax::GetProperty(*iop, "NativeCard").toInt();
    ASSERT_NE(handle, 0);
    // Asking again gives the same number, so reading the property does not create a further handle
    // that someone would have to release.
    EXPECT_EQ(iop->NativeCard(), handle);
    EXPECT_EQ(card->GetIOPCard()->NativeCard(), handle); // another I/O object of the same connection
    // The handle is only a number that leads to the connection's card. Looking it up does not keep
    // the card alive.
    iop::CSmartCard* native = iop::CardFromHandle(static_cast<iop::CardHandle>(handle));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->getCardName(), "Videvov File System Card");

    card.reset(); // the I/O objects still hold the connection
    EXPECT_EQ(iop::CardFromHandle(static_cast<iop::CardHandle>(handle)), native);
    // These are the last two holders of the connection. Once both are gone the number leads to
    // nothing, so a handle must not be used beyond the life of the I/O objects.
    fs.reset();
    iop.reset();
    EXPECT_EQ(iop::CardFromHandle(static_cast<iop::CardHandle>(handle)), nullptr);
}

// The user PIN opens the logon-store applet beside the crypto applet too,
// whose verifications are its own; a store that cannot be opened leaves the
// PIN verified all the same.
TEST_F(RealCard, TheUserPinOpensTheLogonStoreBesideTheApplet)
{
    const struct {
        const char* model;
        std::uint16_t store;
        bool opens;
    } cases[] = {{"java-dev-32k", 0x0101, true}, {"java-32k", 0x0103, true},
                 {"java-dev-32k", 0x0103, false}}; // the PIN needs the channel, the card has no card key
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << std::hex << c.store);
        auto model = cardsim::MakeEditorCard(*cardsim::FindEditorModel(c.model), true);
        auto& applet = dynamic_cast<cardsim::CCryptoAppletCard&>(*model);
        // The store has to be on the model before Connect() takes it as the reader's card.
        applet.AddLogonStore(c.store, cardsim::Bytes(cardsim::kUserListSize, 0),
                             cardsim::Bytes(cardsim::kPasswordFileSize, 0));
        Connect(applet);
        // An update of the store's user list, as the logon helper sends it.
        auto update = [this] {
            // Selects the store's applet by name, then a file in it, and writes one byte at offset
            // 1. The && chain stops at the first refusal, so true means that all three commands
            // were accepted.
            const QByteArray aid = QByteArray("\xA0\x00\x00\x01\x16", 5) + "RIZIVODUS";
            return iop->SendCommand(0x00, 0xA4, 0x04, 0x00, aid, 0) &&
                   iop->SendCommand(0xC0, 0xA4, 0x00, 0x00, QByteArray("\x20\x00", 2), 0) &&
                   iop->SendCommand(0xC0, 0xD6, 0x00, 0x01, QByteArray("\x01", 1), 0);
        };
        // Tried before any PIN, after a wrong one and after the right one: only the last may open
        // the store. In the third case even that stays closed, although VerifyPin() answers true.
        EXPECT_FALSE(update());
        EXPECT_FALSE(card->VerifyPin("9999"));
        EXPECT_FALSE(update());
        EXPECT_TRUE(card->VerifyPin("1234"));
        EXPECT_EQ(update(), c.opens);
        // The update has left the store's applet selected, so this verification has to find its
        // way back to the crypto applet.
        EXPECT_TRUE(card->VerifyPin("1234")) << "the applet's own PIN commands go on";
        card->Disconnect();
        // The next card is another card: it comes with its verifications reset.
        iop::CSimulatedReaders::RemoveCard(kReader);
        iop::CSimulatedReaders::InsertCard(kReader);
    }
}

} // namespace

TEST_F(RealCard, PathsFromTheMasterFileSelectOneFileWhateverTheirForm)
{
    Connect(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true));
    IOPLib::FileInfo expected;
    bool found = false;
    fs->FindFile("/3F00/0000", expected, found);
    ASSERT_TRUE(found);
    // Variants without the leading slash, in lower case, and with both at once; each must give the
    // same file as the plain form used for the expected size.
    for (const char* path : {"3F00/0000", "/3f00/0000", "3f00/0000"}) {
        SCOPED_TRACE(path);
        // Another directory current first: a relative select would miss.
        IOPLib::FileInfo other, info;
        fs->FindFile("/3F00/3F11", other, found);
        ASSERT_TRUE(found);
        fs->FindFile(path, info, found);
        EXPECT_TRUE(found);
        EXPECT_EQ(info.FileId(), 0x0000);
        EXPECT_EQ(info.FileSize(), expected.FileSize());
    }
}

TEST_F(RealCard, ThePersonalisationPinOfAJavaCardIsTheAppletsPinOne)
{
    Connect(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true));
    // The PIN is a byte array with no terminating NUL to rely on, so its size is passed, and each
    // byte becomes one character.
    const QString second = QString::fromLatin1(reinterpret_cast<const char*>(cardsim::kAppletSecondPin.data()),
                                               static_cast<qsizetype>(cardsim::kAppletSecondPin.size()));
    EXPECT_FALSE(card->VerifyPin("9999", 1));
    EXPECT_TRUE(card->VerifyPin(second, 1));
    // The value just accepted as PIN 1 fails as PIN 0, so the two numbers lead to two separate
    // PINs.
    EXPECT_FALSE(card->VerifyPin(second, 0)) << "not the user PIN";
}
