// The card manager object on a blank simulated Java card: selection, both
// channel forms, loading in blocks, both install forms, deletion, the key
// set's replacement and the data block; one recorded exchange checked
// against the openssl command line. The contract cases run on the fake too.
#include "cardobjects/Fake.h"
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "axtesting/ErrorOf.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/JavaCard.h"
#include "cardsim/LoadFiles.h"
#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QCoreApplication>
#include <QStringList>

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>

namespace {

// Drives the loader object through its working order: select the card manager, open a secure
// channel, then load, install, delete or replace keys, with a new selection closing the channel.
// LoaderContract runs its cases on both the fake and the real object, while RealLoader and
// EditorLoader also look behind the real one, at the card image on disk and the trace of commands.
// Refusals arrive in two ways that the cases keep apart: a raised error, whose number ErrorOf
// returns, or False with the card's status word in GetLastError. The last test recomputes one
// exchange with the openssl command line.
constexpr const char* kReader = iop::testing::kReader;

// Spaces are only for reading, so "A0 00" and "A000" give the same two bytes.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

const QByteArray kManager = Hex("A0 00 00 00 03 00 00 00");
// The 16-byte key a blank card starts with; the tests pass it as the AUTH, MAC and KEK key alike
// until ReplaceKeySet changes them.
const QByteArray kFactory = Hex("404142434445464748494A4B4C4D4E4F");
const QByteArray kPackage = Hex("A0 00 00 00 62 03 01 0C 01");
// The three AIDs are nested but distinct: the package's 9 bytes, then 01 for the applet, then 49
// for the instance. A card that matched only a prefix would therefore mix them up and fail the
// deletion cases.
const QByteArray kApplet = Hex("A0 00 00 00 62 03 01 0C 01 01");
const QByteArray kInstance = Hex("A0 00 00 00 62 03 01 0C 01 01 49");

using axtest::ErrorOf;

// Goes through a signed 32-bit value because long may have 64 bits: 0x8010006B must become
// -2146434965, as a raised error number is negative, and not the positive 2148532331.
long Hr(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// The card manager alone, without the editor's load-file and memory rules
// (its ATR is the 32K Java card's).
std::unique_ptr<cardsim::CCardModel> BlankJavaCard() { return std::make_unique<cardsim::CJavaCard>(); }

// One implementation under test. The card is kept as a factory, not as an object, so that SetUp
// can make one for each test.
struct Objects {
    const char* name;
    std::function<RUDEdi::CardPtr()> card;
};

// Without this, a failing parameterised test would print the struct as raw bytes.
void PrintTo(const Objects& objects, std::ostream* os) { *os << objects.name; }

// The order counts: the suite's name generator calls index 0 "fake" and any other index "real". A
// third entry would need a name of its own there, since test names must be unique.
const Objects kObjects[] = {
    {"fake",
     [] {
         auto card = std::make_shared<cardobjects::testing::FakeCard>();
         // SetUp connects to this reader name, so the fake has to list it; the real object meets
         // the same name through the simulated card added in SetUp.
         card->readers << kReader;
         return card;
     }},
    {"blank java-32k", [] { return RUDEdi::CreateRealCard(); }},
};

class LoaderContract : public testing::TestWithParam<Objects> {
protected:
    // The order matters: the Qt application first, then a card in the reader, then the object that
    // connects to it. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        qttesting::Application();
        iop::testing::AddSimulatedCard(*BlankJavaCard());
        card = GetParam().card();
        ASSERT_TRUE(card->Connect(kReader));
        iop = card->GetIOPCard();
    }

    RUDEdi::CardPtr card;
    IOPLib::CardPtr iop;
};

// Some calls go by name through the dispatcher and others through the C++ interface, so both ways
// into the object are exercised on one session.
TEST_P(LoaderContract, ANewObjectAtEachFetchAndSessionsThatDoNotMixUp)
{
    QObject* first = ax::CallMethod(*iop, "Loader").value<QObject*>();
    ASSERT_NE(first, nullptr);
    IOPLib::LoaderPtr loader = iop->NewLoader();
    EXPECT_NE(loader.get(), first);
    // The name is compared as a std::string because two char pointers would compare addresses. The
    // fake reports type 0, the real object 4 for this Java card.
    EXPECT_EQ(ax::GetProperty(*iop, "CardType").toInt(), GetParam().name == std::string("fake") ? 0 : 4);

    ASSERT_TRUE(ax::CallMethod(*loader, "SelectAID", {kManager}).toBool());
    int session = 0;
    // The session number comes back through the last argument: above 0 on success, and 0 when the
    // opening fails (see WrongKeysSendNoExternalAuthenticateAndLeaveNoChannel).
    ASSERT_TRUE(loader->OpenSecureChannelEx(kFactory, kFactory, kFactory, 0, 1, 0, 0, session));
    EXPECT_GT(session, 0);
    // The plain card takes 40 bytes of filler as a load file. The editor's card refuses the same
    // bytes with 6A80 because they hold no header component.
    ASSERT_TRUE(loader->Load(QByteArray(40, '\x5A'), kPackage));
    // Another session's number: False.
    EXPECT_FALSE(loader->InstallEx(kPackage, kApplet, kInstance, {}, -1, 0, {}, session + 1));
    EXPECT_TRUE(loader->InstallEx(kPackage, kApplet, kInstance, {}, -1, 0, {}, session));
    EXPECT_TRUE(ax::CallMethod(*loader, "EndSession").toBool());
    // A stale session number gives False and no raised error, unlike Delete or Load without a
    // channel, which raise 5.
    EXPECT_FALSE(loader->InstallEx(kPackage, kApplet, kInstance, {}, -1, 0, {}, session)) << "ended";

    // The planted error is set on the card object after the first loader was fetched. It shows on
    // a loader fetched afterwards, while the earlier loader still selects normally.
    iop->RaiseOn("SelectAID", Hr(0x8010006B));
    EXPECT_EQ(ErrorOf([&] { iop->NewLoader()->SelectAID(kManager); }), Hr(0x8010006B));
    EXPECT_TRUE(loader->SelectAID(kManager)) << "a loader fetched before";
}

// What the card manager object refuses before the card sees it, and what the
// card refuses.
TEST_P(LoaderContract, RefusesWithoutAChannelAndMalformedKeysAndAids)
{
    IOPLib::LoaderPtr loader = iop->NewLoader();
    // 4 and 17 bytes lie just outside the accepted 5 to 16. Both raise 5, with no card manager
    // selected yet.
    EXPECT_EQ(ErrorOf([&] { loader->SelectAID(Hex("A0 00 00 00")); }), 5) << "an AID under 5 bytes";
    EXPECT_EQ(ErrorOf([&] { loader->SelectAID(QByteArray(17, '\xA0')); }), 5) << "an AID over 16 bytes";
    ASSERT_TRUE(loader->SelectAID(kManager));
    QByteArray data;
    EXPECT_TRUE(loader->ReadCardData(data)) << "no channel needed";
    EXPECT_EQ(data.size(), 42);
    // The card manager is already selected here, so the error 5 comes from the absent channel and
    // not from an absent selection. InstallEx is not in the list because it takes a session number
    // and answers False instead.
    for (const auto& [member, call] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"Load", [&] { loader->Load(QByteArray(40, '\x5A'), kPackage); }},
             {"Install", [&] { loader->Install(kPackage, kApplet, {}, -1); }},
             {"Delete", [&] { loader->Delete(kPackage); }},
             {"ReplaceKeySet", [&] { loader->ReplaceKeySet(kFactory, kFactory, kFactory); }}}) {
        EXPECT_EQ(ErrorOf(call), 5) << member << " without a channel";
    }
    int session = 0;
    // The key length is checked by raising, not by a status word. The same call with the full 16
    // bytes succeeds below, so the short key alone is the cause.
    EXPECT_EQ(ErrorOf([&] { loader->OpenSecureChannelEx(kFactory.left(8), kFactory, kFactory, 0, 1, 0, 0, session); }),
              Hr(0x8010002AU))
        << "an 8-byte key";
    ASSERT_TRUE(loader->OpenSecureChannelEx(kFactory, kFactory, kFactory, 0, 1, 0, 0, session));
    // An empty AID is exempt from the length rule: it gets as far as a status word, 6A88, and
    // False, whereas the two-byte AID below raises 5.
    EXPECT_FALSE(loader->Delete({})) << "no object has an empty AID";
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A88);
    EXPECT_EQ(ErrorOf([&] { loader->Delete(Hex("A0 00")); }), 5);
    EXPECT_TRUE(loader->EndSession());
    EXPECT_EQ(ErrorOf([&] { loader->Load(QByteArray(40, '\x5A'), kPackage); }), 5) << "after EndSession";
}

// The generator gives plain words because the display name "blank java-32k" holds a space and a
// hyphen, which googletest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Objects, LoaderContract, testing::ValuesIn(kObjects),
                         [](const auto& info) { return info.index == 0 ? "fake" : "real"; });

class RealLoader : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // The returned path is the key to the card's inner side: Stored reads the card's state
        // from it, and StartTrace and ReadTrace use it for the commands.
        image = iop::testing::AddSimulatedCard(*BlankJavaCard());
        card = RUDEdi::CreateRealCard();
        ASSERT_TRUE(card->Connect(kReader));
        iop = card->GetIOPCard();
        loader = iop->NewLoader();
    }

    // Rebuilds a card model from the image file, so the checks see what the card has kept and not
    // what the loader object believes. Each call is a separate snapshot: take a new one after an
    // operation, and hold it in a variable while referring to its parts.
    cardsim::CJavaCard Stored() const
    {
        cardsim::CJavaCard java;
        java.Restore(cardsim::CCardImage::Load(image));
        return java;
    }

    // Selects the card manager and opens a channel with one key in all three places. If the
    // selection fails, the opening is not tried and the session number stays 0; the number is
    // handed out on failure too. Calling it again starts afresh, as the selection drops an earlier
    // channel.
    bool Open(const QByteArray& key, int* session = nullptr)
    {
        int number = 0;
        const bool ok = loader->SelectAID(kManager) &&
                        loader->OpenSecureChannelEx(key, key, key, 0, 1, 0, 0, number);
        if (session)
            *session = number;
        return ok;
    }

    RUDEdi::CardPtr card;
    IOPLib::CardPtr iop;
    IOPLib::LoaderPtr loader;
    std::filesystem::path image;
};

TEST_F(RealLoader, LoadsInBlocksInstallsInBothFormsAndDeletes)
{
    int session = 0;
    ASSERT_TRUE(Open(kFactory, &session));
    QList<QByteArray> sent;
    // Collects the bytes the card object reports as sent, to be held against the card's own trace.
    QObject::connect(iop.get(), &IOPLib::Card::DataSent, [&](const QByteArray& data) { sent << data; });
    cardsim::StartTrace(image);
    // The bytes count up and wrap at 256, so a block lost, repeated or out of order would change
    // the bytes sent.
    QByteArray file(600, '\0');
    for (int i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i);
    ASSERT_TRUE(loader->Load(file, kPackage));
    // Gives queued events their turn before the collected commands are compared.
    QCoreApplication::processEvents();

    QList<QByteArray> loads;
    // A trace line is a command in hex, so characters 2 and 3 are its instruction byte; E8 is
    // LOAD.
    for (const std::string& line : cardsim::ReadTrace(image))
        if (line.substr(2, 2) == "E8")
            loads << QByteArray::fromHex(QByteArray::fromStdString(line));
    // 600 is 0x0258, so the data is the four header bytes and the file, 604 bytes together. Two
    // short commands carry at most 510, hence three blocks.
    ASSERT_EQ(loads.size(), 3) << "C4 82 02 58 and 600 bytes in blocks";
    EXPECT_EQ(sent, loads);
    // Byte 2 is P1, whose top bit marks the final block; without it the card would go on waiting
    // for more.
    EXPECT_EQ(static_cast<unsigned char>(loads.back()[2]), 0x80) << "the last block";
    ASSERT_EQ(Stored().Packages().size(), 1u);
    // The stored size counts the file alone, without the four header bytes.
    EXPECT_EQ(Stored().Packages()[0].size, 600u);

    // The parameters end up as nested fields: C9 02 with the applet's own 01 02, then EF 04
    // holding C8 02 12 34, the memory quota in two bytes.
    EXPECT_TRUE(loader->InstallEx(kPackage, kApplet, kInstance, Hex("01 02"), 0x1234, 0x02, {}, session));
    // A quota of -1 means none; any other negative number tried here, -2, raises 5 before an
    // install.
    EXPECT_EQ(ErrorOf([&] { loader->Install(kPackage, kApplet, {}, -2); }), 5);
    // The short form names no instance, so the instance takes the applet's AID. 0x12345 does not
    // fit two bytes, so the quota is written in four, 00 01 23 45, and EF grows to 06; without
    // applet parameters C9 is still present, with length 0.
    EXPECT_TRUE(loader->Install(kPackage, kApplet, {}, 0x12345));
    EXPECT_FALSE(loader->Install(kPackage, kApplet, {}, -1)) << "the applet's AID is taken";
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A80);
    const auto instances = Stored().Instances();
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(cardsim::ToHex(instances[0].parameters), "C9020102EF04C8021234");
    EXPECT_EQ(instances[0].privileges, 0x02);
    EXPECT_EQ(cardsim::ToHex(instances[1].aid), cardsim::ToHex(cardsim::Bytes(kApplet.begin(), kApplet.end())));
    EXPECT_EQ(cardsim::ToHex(instances[1].parameters), "C900EF06C80400012345");
    EXPECT_EQ(instances[1].privileges, 0x00);

    // The instance answers SELECT; the card manager is selected again for the deletes.
    EXPECT_TRUE(loader->SelectAID(kInstance));
    // Selecting the instance has ended the card manager's channel, so Delete raises. Open selects
    // the manager again before the deletions go on.
    EXPECT_EQ(ErrorOf([&] { loader->Delete(kInstance); }), 5) << "no channel after a selection";
    ASSERT_TRUE(Open(kFactory));
    // Deletion has an order: a package stays while an instance of it exists (6985). Once both
    // instances are gone it can be deleted, and a second attempt finds nothing (6A88).
    EXPECT_FALSE(loader->Delete(kPackage)) << "instances left";
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6985);
    EXPECT_TRUE(loader->Delete(kInstance));
    EXPECT_TRUE(loader->Delete(kApplet));
    EXPECT_TRUE(loader->Delete(kPackage));
    EXPECT_FALSE(loader->Delete(kPackage));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A88);
    // No object has an empty AID.
    EXPECT_FALSE(loader->Delete(QByteArray()));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A88);
    EXPECT_TRUE(Stored().Packages().empty());
    // Selecting an absent AID is an ordinary refusal with 6A82, not a raised error.
    EXPECT_FALSE(loader->SelectAID(kInstance));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A82);
}

// The editor's blank 32K Java card: load files checked by their header
// component, memory counted, the editor's status words.
class EditorLoader : public RealLoader {
protected:
    // Replaces the base SetUp without calling it, since that would put the plain card in the
    // reader. It fills the same inherited members, which Open and Stored depend on.
    void SetUp() override
    {
        qttesting::Application();
        image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
        card = RUDEdi::CreateRealCard();
        ASSERT_TRUE(card->Connect(kReader));
        iop = card->GetIOPCard();
        loader = iop->NewLoader();
    }

    // Builds a load file whose header names the package, version 2.1 and the applets. By default
    // it lists kApplet, the applet the install cases name.
    static QByteArray LoadFile(const QByteArray& package, std::size_t size, std::vector<cardsim::Bytes> applets = {
                                   cardsim::Bytes(kApplet.begin(), kApplet.end())})
    {
        const cardsim::Bytes file = cardsim::MakeLoadFile(
            {cardsim::Bytes(package.begin(), package.end()), 2, 1, std::move(applets), size});
        // This constructor copies the bytes, so the result outlives the local vector.
        return QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
    }
};

TEST_F(EditorLoader, LoadFilesAreCheckedAndCountAgainstTheMemory)
{
    int session = 0;
    ASSERT_TRUE(Open(kFactory, &session));
    const QByteArray good = LoadFile(kPackage, 1000);
    // Keeps 30 bytes and sets a claimed length of 0x40, that is 64, so the header runs past the
    // end.
    QByteArray truncated = good.left(30);
    truncated[2] = 0x40;  // the header component claims more than the file holds
    // The rows run in order on one card, and each builds on the state the earlier ones left;
    // packages and instances are the totals after the row. The memory figures follow from 32768
    // bytes: a file of 33000 never fits, and after the 1000-byte package a quota of 40000 exceeds
    // the 31768 left.
    struct Case {
        const char* what;
        std::function<bool()> operation;
        bool ok;
        int lastStatus;
        std::size_t packages, instances;
    } cases[] = {
        {"no header component", [&] { return loader->Load(QByteArray(40, '\x5A'), kPackage); }, false, 0x6A80, 0, 0},
        {"another package's header", [&] { return loader->Load(LoadFile(kInstance, 100), kPackage); }, false, 0x6A80,
         0, 0},
        {"a truncated header", [&] { return loader->Load(truncated, kPackage); }, false, 0x6A80, 0, 0},
        {"past the card's memory", [&] { return loader->Load(LoadFile(kPackage, 33000), kPackage); }, false, 0x6A84,
         0, 0},
        {"a suite load file", [&] { return loader->Load(good, kPackage); }, true, 0, 1, 0},
        {"loaded already", [&] { return loader->Load(good, kPackage); }, false, 0x6985, 1, 0},
        {"an applet the package lacks",
         [&] { return loader->InstallEx(kPackage, kInstance, kInstance, {}, -1, 0, {}, session); }, false, 0x6A88, 1,
         0},
        {"an unknown package", [&] { return loader->InstallEx(kInstance, kApplet, kInstance, {}, -1, 0, {}, session); },
         false, 0x6A88, 1, 0},
        {"a quota past the memory",
         [&] { return loader->InstallEx(kPackage, kApplet, kInstance, {}, 40000, 0, {}, session); }, false, 0x6A84, 1,
         0},
        {"an instance with a quota",
         [&] { return loader->InstallEx(kPackage, kApplet, kInstance, Hex("01"), 0x1234, 2, {}, session); }, true, 0,
         1, 1},
        {"the instance again", [&] { return loader->InstallEx(kPackage, kApplet, kInstance, {}, -1, 0, {}, session); },
         false, 0x6985, 1, 1},
        {"an instance without a quota", [&] { return loader->Install(kPackage, kApplet, {}, -1); }, true, 0, 1, 2},
        {"the package with instances", [&] { return loader->Delete(kPackage); }, false, 0x6985, 1, 2},
        {"the instances, then the package",
         [&] { return loader->Delete(kInstance) && loader->Delete(kApplet) && loader->Delete(kPackage); }, true, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.operation(), c.ok);
        // A successful row expects 0, so success must also clear the code left by the refusal
        // before it.
        EXPECT_EQ(iop->GetLastError()->Code(), c.lastStatus);
        // Held in a variable because the package reference below points into it.
        const cardsim::CJavaCard java = Stored();
        EXPECT_EQ(java.Packages().size(), c.packages);
        EXPECT_EQ(java.Instances().size(), c.instances);
        // This row is the point where the package and both instances exist together, so the
        // details are checked here. The text must equal the row's name exactly, or the block is
        // never entered.
        if (std::string(c.what) == "an instance without a quota") {
            const cardsim::CJavaCard::Package& package = java.Packages()[0];
            EXPECT_EQ(package.size, 1000u);
            EXPECT_EQ(package.major, 2);
            EXPECT_EQ(package.minor, 1);
            ASSERT_EQ(package.applets.size(), 1u);
            EXPECT_EQ(cardsim::ToHex(package.applets[0]), cardsim::ToHex(cardsim::Bytes(kApplet.begin(), kApplet.end())));
            // The digest covers the file exactly as given to Load, without the header added for
            // sending.
            cardsim::Bytes digest(SHA256_DIGEST_LENGTH);
            SHA256(reinterpret_cast<const unsigned char*>(good.constData()), static_cast<std::size_t>(good.size()),
                   digest.data());
            EXPECT_EQ(package.sha256, digest);
            EXPECT_EQ(java.Instances()[0].size, 0x1234u);
            EXPECT_EQ(java.Instances()[1].size, 0u);
            // 0x1234 is 4660, so 32768 - 1000 - 4660 leaves 27108 bytes free. The instance without
            // a quota counts as 0.
            EXPECT_EQ(java.FreeMemory(), 32768u - 1000u - 0x1234u);
        }
    }
}

TEST_F(RealLoader, TheShortFormAndAReplacedKeySetAfterWhichTheOldKeysFail)
{
    ASSERT_TRUE(loader->SelectAID(kManager));
    // The short form's first argument picks the key set. Both 0 and 1 open with the factory keys,
    // while 5 is refused by status word and does not stop the next opening.
    ASSERT_TRUE(ax::CallMethod(*loader, "OpenSecureChannel", {0, kFactory, kFactory, kFactory}).toBool());
    EXPECT_FALSE(loader->OpenSecureChannel(5, kFactory, kFactory, kFactory)) << "no key set 5";
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A88);
    ASSERT_TRUE(loader->OpenSecureChannel(1, kFactory, kFactory, kFactory));

    // Three different keys, so that swapping two of them would make the reopening below fail.
    const QByteArray auth = Hex("101112131415161718191A1B1C1D1E1F"), mac = Hex("202122232425262728292A2B2C2D2E2F"),
                     kek = Hex("303132333435363738393A3B3C3D3E3F");
    ASSERT_TRUE(loader->ReplaceKeySet(auth, mac, kek));
    // The running channel keeps the session keys it was opened with; the new key set counts from
    // the next opening, after the selection below.
    EXPECT_TRUE(loader->Load(QByteArray(10, '\x01'), kPackage)) << "the channel goes on";
    EXPECT_EQ(cardsim::ToHex(Stored().Auth()), "101112131415161718191A1B1C1D1E1F");

    ASSERT_TRUE(loader->SelectAID(kManager));
    // Key set 0 now means the replaced keys, so the factory keys fail at the cryptogram comparison
    // with 6300.
    EXPECT_FALSE(loader->OpenSecureChannel(0, kFactory, kFactory, kFactory));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6300);
    EXPECT_TRUE(loader->OpenSecureChannel(0, auth, mac, kek));

    EXPECT_EQ(ErrorOf([&] { loader->OpenSecureChannel(0, auth.left(8), mac, kek); }), Hr(0x8010002A));
    EXPECT_EQ(ErrorOf([&] { loader->Delete(Hex("A000")); }), 5);
}

TEST_F(RealLoader, WrongKeysSendNoExternalAuthenticateAndLeaveNoChannel)
{
    const QByteArray wrong = Hex("000102030405060708090A0B0C0D0E0F");
    // Only AUTH and MAC are varied, as each stops the opening at a different step: a wrong AUTH
    // key after one command, a wrong MAC key after two.
    struct Case {
        const char* what;
        QByteArray auth, mac;
        int lastStatus;
        QStringList sent;  // the classes and instructions of the commands sent
    } cases[] = {
        // The card cryptogram does not match: the host stops before EXTERNAL AUTHENTICATE.
        {"a wrong AUTH key", wrong, kFactory, 0x6300, {"8050"}},
        // The cryptogram matches, the C-MAC does not: the card refuses it and closes its channel.
        {"a wrong MAC key", kFactory, wrong, 0x6982, {"8050", "8482"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(loader->SelectAID(kManager));
        cardsim::StartTrace(image);
        // Starts at -1 so that the 0 checked below proves a failed opening writes the number.
        int session = -1;
        EXPECT_FALSE(loader->OpenSecureChannelEx(c.auth, c.mac, kFactory, 0, 1, 0, 0, session));
        EXPECT_EQ(session, 0);
        EXPECT_EQ(iop->GetLastError()->Code(), c.lastStatus);
        // Neither this Delete nor the InstallEx below may reach the card. The trace is read only
        // after them, so a command from either would appear as an extra entry.
        EXPECT_EQ(ErrorOf([&] { loader->Delete(kPackage); }), 5) << "no channel";
        EXPECT_FALSE(loader->InstallEx(kPackage, kApplet, kInstance, {}, -1, 0, {}, session));
        QStringList sent;
        // The first four hex digits are class and instruction: 8050 is INITIALIZE UPDATE, 8482
        // EXTERNAL AUTHENTICATE.
        for (const std::string& line : cardsim::ReadTrace(image))
            sent << QString::fromStdString(line.substr(0, 4)).toUpper();
        EXPECT_EQ(sent, c.sent);
    }
    ASSERT_TRUE(Open(kFactory)) << "the right keys after the wrong ones";
    // The answer 6A88 comes from the card, which shows that the channel works again; the package
    // was never loaded.
    EXPECT_FALSE(loader->Delete(kPackage));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6A88);
}

TEST_F(RealLoader, ReadsTheDataBlockWithoutAChannel)
{
    ASSERT_TRUE(loader->SelectAID(kManager));
    QByteArray data;
    ASSERT_TRUE(loader->ReadCardData(data));
    // The expected block comes from a freshly made card model, so the comparison needs no copied
    // bytes here.
    const cardsim::Bytes expected = cardsim::CJavaCard().CardData();
    EXPECT_EQ(data, QByteArray(reinterpret_cast<const char*>(expected.data()), static_cast<qsizetype>(expected.size())));
}

// openssl enc -des-ede-cbc -nopad (-des-ede, ECB, for an empty IV), the data
// padded with 80 00.. first when asked.
QByteArray Openssl(const QByteArray& key, const QByteArray& iv, QByteArray data, bool pad)
{
    // The 80 is added even when the data already fills its blocks: 16 bytes become 17 and then 24,
    // while 13 become 14 and then 16.
    if (pad) {
        data.append('\x80');
        while (data.size() % 8)
            data.append('\0');
    }
    const auto in = videvov::testing::CurrentRoot() / "enc.in";
    const auto out = videvov::testing::CurrentRoot() / "enc.out";
    // The stream is a temporary, closed at the end of this statement, so the data is on disk
    // before openssl opens the file.
    std::ofstream(in, std::ios::binary).write(data.constData(), data.size());
    const std::string cipher = iv.isEmpty() ? "-des-ede" : "-des-ede-cbc -iv " + iv.toHex().toStdString();
    const std::string command = "openssl enc " + cipher + " -nopad -K " + key.toHex().toStdString() + " -in " +
                                in.string() + " -out " + out.string();
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
}

TEST_F(RealLoader, ARecordedExchangesCryptogramsAndMacsAreOpensslsTripleDes)
{
    // AUTH and MAC now differ. With the factory key in both places the session keys would be
    // equal, and using one for the other would go unnoticed.
    const QByteArray auth = Hex("0123456789ABCDEFFEDCBA9876543210");
    const QByteArray mac = Hex("00112233445566778899AABBCCDDEEFF");
    ASSERT_TRUE(loader->SelectAID(kManager));
    ASSERT_TRUE(loader->OpenSecureChannel(0, kFactory, kFactory, kFactory));
    ASSERT_TRUE(loader->ReplaceKeySet(auth, mac, kFactory));
    ASSERT_TRUE(loader->SelectAID(kManager));

    // Tracing starts after the selection, so command 0 is INITIALIZE UPDATE, 1 is EXTERNAL
    // AUTHENTICATE and 2 is the DELETE.
    cardsim::StartTrace(image, true);
    ASSERT_TRUE(loader->OpenSecureChannel(0, auth, mac, kFactory));
    // The object does not exist; the call is there to send one more command whose C-MAC follows on
    // from the first.
    ASSERT_TRUE(loader->Delete(kManager.left(5) + Hex("99")) == false);
    const auto commands = cardsim::ReadTrace(image);
    const auto answers = cardsim::ReadTraceAnswers(image);
    ASSERT_EQ(commands.size(), 3u);
    const QByteArray update = QByteArray::fromHex(QByteArray::fromStdString(commands[0]));
    const QByteArray reply = QByteArray::fromHex(QByteArray::fromStdString(answers[0]));
    const QByteArray authenticate = QByteArray::fromHex(QByteArray::fromStdString(commands[1]));
    const QByteArray next = QByteArray::fromHex(QByteArray::fromStdString(commands[2]));
    ASSERT_EQ(update.size(), 5 + 8 + 1);
    ASSERT_EQ(reply.size(), 28 + 2);
    ASSERT_EQ(authenticate.size(), 5 + 16);

    // The host challenge follows the five header bytes. In the reply, 12 bytes of key data come
    // first, then the card challenge at 12, the cryptogram at 20 and the status word at 28.
    const QByteArray host = update.mid(5, 8), cardChallenge = reply.mid(12, 8);
    // The halves are interleaved: card second half, host first, card first, host second. These 16
    // bytes are exactly two cipher blocks, so each session key is derived without padding.
    const QByteArray derivation = cardChallenge.mid(4, 4) + host.left(4) + cardChallenge.left(4) + host.mid(4, 4);
    const QByteArray zero(8, '\0');
    auto ecb = [&](const QByteArray& key) { return Openssl(key, QByteArray(), derivation, false); };
    const QByteArray sessionAuth = ecb(auth), sessionMac = ecb(mac);
    // A cryptogram is the last CBC block over both challenges, padded from 16 to 24 bytes. The
    // card puts the host's challenge first and the host puts the card's first, so the two values
    // differ.
    EXPECT_EQ(reply.mid(20, 8), Openssl(sessionAuth, zero, host + cardChallenge, true).right(8)) << "card cryptogram";
    EXPECT_EQ(authenticate.mid(5, 8), Openssl(sessionAuth, zero, cardChallenge + host, true).right(8))
        << "host cryptogram";
    // The MAC covers the 5 header bytes and the 8-byte host cryptogram, 13 in all. The length byte
    // in that header already counts the MAC itself.
    const QByteArray firstMac = Openssl(sessionMac, zero, authenticate.left(13), true).right(8);
    EXPECT_EQ(authenticate.right(8), firstMac);
    // The next command's C-MAC is chained from the first.
    const int lc = static_cast<unsigned char>(next[4]);
    EXPECT_EQ(next.mid(5 + lc - 8, 8), Openssl(sessionMac, firstMac, next.left(5 + lc - 8), true).right(8));
}

} // namespace
