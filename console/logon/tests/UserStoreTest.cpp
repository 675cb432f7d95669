/*
 * Exercises the logon user store on simulated cards: opening it, reading, adding, rewriting and
 * removing identities, PIN checks and refusals. The parameterised tests run the same steps on the
 * file variant and two applet versions, while the plain tests build special cards for one
 * behaviour. A test registers a card image under a reader name, opens a connection to that reader,
 * then checks results, raised causes or the commands traced for the image. Changes stay in the
 * image, so a second connection shows what was really written. Passwords and writes need a
 * verified user PIN first.
 */
#include "StoreCards.h"

#include "gina/UserStore.h"

#include "cardsim/SimulatedCard.h"
#include "cci/Errors.h"
#include "iop/IOP.h"
#include "iop/SmartCard.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

using namespace storetest;
using gina::Password;

constexpr Kind kKinds[] = {Kind::Files, Kind::Applet0101, Kind::Applet0103};
constexpr const char* kUserPin = "1234";

// Keeps the whole buffer, including NULs, so it suits a password that fills its 16 bytes. Shorter
// ones are compared as C strings instead.
std::string Text(const Password& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The cause of what an operation raises; 0 when it completes.
template <typename Operation> unsigned long CauseOf(Operation operation) {
    try {
        // Only gina::Exception becomes a number. The card I/O layer's exceptions pass through, so
        // a test expecting one needs its own try block.
        operation();
    } catch (const gina::Exception& error) {
        return error.Error();
    }
    return 0;
}

// The prefix may run on into offset and length, which pins a command to one place on the card.
std::size_t CountPrefixed(const std::vector<std::string>& trace, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

// The READ BINARY and UPDATE BINARY headers of each variant.
std::string ReadHeader(Kind kind) { return kind == Kind::Files ? "00B0" : "C0B0"; }
// Only the class byte differs between variants, so a test can append the same offset and length:
// 00C240 gives 00D600C240 or C0D600C240.
std::string UpdateHeader(Kind kind) { return kind == Kind::Files ? "00D6" : "C0D6"; }

class StoreTest : public ::testing::TestWithParam<Kind> {
protected:
    // A failed ASSERT in here leaves only this function; the calling test still continues.
    void Connect(std::uint8_t format = gina::kPlainFormat,
                 const std::vector<gina::Identity>& identities = ThreeIdentities()) {
        image = AddStoreCard(GetParam(), format, identities);
        // The card has to be registered before this line. The new connection is built before the
        // old one is destroyed, so a test that reconnects resets the pointer first.
        connection = std::make_unique<gina::CStoreConnection>(iop::testing::kReader);
        ASSERT_NE(connection->card, nullptr);
        ASSERT_NE(connection->store, nullptr);
    }
    // Valid only while connection is set and has a store; after connection.reset() it would
    // dereference null.
    gina::CUserStore& Store() { return *connection->store; }

    // Names the card for StartTrace and ReadTrace.
    std::filesystem::path image;
    std::unique_ptr<gina::CStoreConnection> connection;
};

// GoogleTest requires these suffixes to be unique and free of spaces, so KindName's texts would
// not do.
INSTANTIATE_TEST_SUITE_P(Variants, StoreTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param == Kind::Files ? "Files"
                                                                   : info.param == Kind::Applet0101 ? "Applet0101"
                                                                                                    : "Applet0103"); });

TEST_P(StoreTest, VariantFollowsTheCard) {
    Connect();
    EXPECT_EQ(dynamic_cast<gina::CAppletUserStore*>(&Store()) != nullptr, GetParam() != Kind::Files);
    EXPECT_EQ(Store().Format(), gina::kPlainFormat);
    EXPECT_EQ(Store().GetUserCount(), 3);
    if (auto* applet = dynamic_cast<gina::CAppletUserStore*>(&Store())) {
        EXPECT_EQ(applet->Version(), GetParam() == Kind::Applet0101 ? 0x0101 : 0x0103);
        // The secure channel is expected for the 0x0103 store and not for the 0x0101 one.
        EXPECT_EQ(applet->SecureChannelReady(), GetParam() == Kind::Applet0103);
    }
}

TEST_P(StoreTest, FullLengthFieldsComeBackWhole) {
    for (std::uint8_t format : {gina::kPlainFormat, gina::kEncipheredFormat}) {
        SCOPED_TRACE(int(format));
        // Closes the previous format's connection before a new card is registered for the same
        // reader.
        connection.reset();
        Connect(format);
        // Two 32-byte fields fill a 64-byte record exactly, and 16 bytes fill a password place,
        // leaving no room for a terminator.
        const std::string user(32, 'u'), domain(32, 'd');
        const Password password = Pin(std::string(16, 'p'));
        Store().VerifyUserPin(Pin(kUserPin));
        EXPECT_EQ(Store().AddUser(user, domain, password), 4);
        Store().Logout();
        std::string readUser, readDomain;
        Password readPassword;
        // Logout dropped the access rights, so the PIN is needed again before the password can be
        // read.
        Store().VerifyUserPin(Pin(kUserPin));
        Store().ReadUser(readUser, readDomain, readPassword, 3);
        EXPECT_EQ(readUser, user);
        EXPECT_EQ(readDomain, domain);
        EXPECT_EQ(Text(readPassword), std::string(16, 'p'));  // no NUL in the 16 bytes

        // A new connection reads the card, not a cache.
        connection.reset();
        connection = std::make_unique<gina::CStoreConnection>(iop::testing::kReader);
        connection->store->VerifyUserPin(Pin(kUserPin));
        connection->store->ReadUser(readUser, readDomain, readPassword, 3);
        EXPECT_EQ(readUser, user);
        EXPECT_EQ(Text(readPassword), std::string(16, 'p'));
        // The neighbouring record must be intact after a full-length write.
        connection->store->ReadUser(readUser, readDomain, readPassword, 1);
        EXPECT_EQ(readUser, "bob");
        EXPECT_EQ(readDomain, "HOME");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(readPassword.data())), "b-secret");
    }
}

TEST_P(StoreTest, RecordCacheFollowsTheContentMarker) {
    Connect();
    cardsim::StartTrace(image);
    std::string user, domain;
    Store().ReadUserRecord(user, domain, 1);
    Store().ReadUserRecord(user, domain, 1);
    EXPECT_EQ(user, "bob");
    const std::string recordRead = ReadHeader(GetParam()) + "0042";  // offset 2 + 64
    EXPECT_EQ(CountPrefixed(cardsim::ReadTrace(image), recordRead), 1u);

    // Another program writes the card.
    {
        auto other = iop::CIOP::Connect(iop::testing::kReader);
        // Only the marker changes, not the user list, so the marker alone has to make the cached
        // record stale.
        other->UpdateMarker(iop::mtContent);
    }
    Store().ReadUserRecord(user, domain, 1);
    // The trace was not restarted, so this is the earlier read plus one new one.
    EXPECT_EQ(CountPrefixed(cardsim::ReadTrace(image), recordRead), 2u);
}

TEST_P(StoreTest, AddingAtThreeWritesTheFourthPlaces) {
    Connect();
    // Verified before tracing starts, so the trace holds just what AddUser sends.
    Store().VerifyUserPin(Pin(kUserPin));
    cardsim::StartTrace(image);
    EXPECT_EQ(Store().AddUser("dave", "WORK", Pin("d-secret")), 4);
    const auto trace = cardsim::ReadTrace(image);
    EXPECT_EQ(CountPrefixed(trace, UpdateHeader(GetParam()) + "00C240"), 1u);  // offset 194
    EXPECT_EQ(CountPrefixed(trace, UpdateHeader(GetParam()) + "003010"), 1u);  // offset 48
    // Offset 1, length 1, value 4. The check asks for at least one such write and does not fix how
    // many.
    EXPECT_NE(CountPrefixed(trace, UpdateHeader(GetParam()) + "00010104"), 0u);  // the count byte

    // A fresh connection has no remembered count, so the 4 must come from the card.
    connection.reset();
    connection = std::make_unique<gina::CStoreConnection>(iop::testing::kReader);
    EXPECT_EQ(connection->store->GetUserCount(), 4);
}

TEST_P(StoreTest, RemovingFirstAndLast) {
    Connect();
    Store().VerifyUserPin(Pin(kUserPin));
    // The later users move down one place in the same order: bob becomes 0 and carol 1. The result
    // is the number left.
    EXPECT_EQ(Store().RemoveUser(0), 2);
    std::string user, domain;
    Password password;
    Store().ReadUser(user, domain, password, 0);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "b-secret");
    Store().ReadUser(user, domain, password, 1);
    EXPECT_EQ(user, "carol");
    // Removing the last user has no follower to move. With one user left, index 1 is out of range
    // for reading and for removing.
    EXPECT_EQ(Store().RemoveUser(1), 1);
    EXPECT_EQ(CauseOf([&] { Store().ReadUserRecord(user, domain, 1); }), gina::ccBadArgument);
    EXPECT_EQ(CauseOf([&] { Store().RemoveUser(1); }), gina::ccBadArgument);

    // The places left behind are zeros.
    Store().SelectFile(gina::kUserListFileId);
    // 2 + 3 * 64 = 194 bytes cover the header and the three original places. The remaining user
    // ends at 2 + 64 = 66, and from there all must be zero.
    const scu::SecureBytes head = Store().ReadBinary(0, 2 + 3 * 64);
    EXPECT_EQ(head[1], 1);
    EXPECT_TRUE(std::all_of(head.begin() + 66, head.end(), [](unsigned char b) { return b == 0; }));
    Store().SelectFile(gina::kPasswordFileId);
    // Skips the first 16-byte password and reads places 1 and 2, both given up by the removals.
    const scu::SecureBytes passwords = Store().ReadBinary(16, 32);
    EXPECT_TRUE(std::all_of(passwords.begin(), passwords.end(), [](unsigned char b) { return b == 0; }));
}

TEST_P(StoreTest, CountIsReadAgainAfterAnotherProgramAdds) {
    Connect();
    // Lets this connection learn the count of 3 before the other one changes it.
    EXPECT_EQ(Store().GetUserCount(), 3);
    {
        gina::CStoreConnection other(iop::testing::kReader);
        other.store->VerifyUserPin(Pin(kUserPin));
        EXPECT_EQ(other.store->AddUser("erin", "LAB", Pin("e-secret")), 4);
        other.store->Logout();
    }
    Store().VerifyUserPin(Pin(kUserPin));
    // Working from the old count of 3 would return 4 and put frank over erin at index 3. Reading
    // the count again gives 5 and index 4.
    EXPECT_EQ(Store().AddUser("frank", "LAB", Pin("f-secret")), 5);
    std::string user, domain;
    Store().ReadUserRecord(user, domain, 3);
    EXPECT_EQ(user, "erin");
    Store().ReadUserRecord(user, domain, 4);
    EXPECT_EQ(user, "frank");
}

TEST_P(StoreTest, EncipheredPasswordOfTheCachedRecord) {
    Connect(gina::kEncipheredFormat);
    std::string user, domain;
    // The user name and domain are readable before any PIN; the password below is not asked for
    // until after verification.
    Store().ReadUserRecord(user, domain, 2);
    EXPECT_EQ(user, "carol");
    EXPECT_EQ(domain, "WORK");
    Store().VerifyUserPin(Pin(kUserPin));
    Password password;
    // Index 2 is the record just cached, so its password must decipher correctly when the record
    // itself came from an earlier call.
    Store().ReadPassword(password, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "c-secret");
    // An identity written in format 2 reads back through a new connection.
    Store().WriteUser("zed", "ZONE", Pin("z-secret"), 0);
    connection.reset();
    connection = std::make_unique<gina::CStoreConnection>(iop::testing::kReader);
    connection->store->VerifyUserPin(Pin(kUserPin));
    connection->store->ReadUser(user, domain, password, 0);
    EXPECT_EQ(user, "zed");
    EXPECT_EQ(domain, "ZONE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "z-secret");
}

TEST_P(StoreTest, WrongAndBlockedPins) {
    Connect();
    EXPECT_EQ(CauseOf([&] { Store().VerifyUserPin(Pin("9999")); }), gina::ccWrongPin);
    EXPECT_EQ(CauseOf([&] { Store().VerifyUserPin(Pin(kUserPin)); }), 0u);  // the tries come back
    // 3 is not an accepted PIN reference, and it is refused as a bad argument even with the right
    // PIN.
    EXPECT_EQ(CauseOf([&] { Store().VerifyPin(Pin(kUserPin), 3); }), gina::ccBadArgument);
    // The third wrong try still reports a wrong PIN, although it uses up the last one. Had the
    // failure before the correct PIN still counted, the applets would report a blocked PIN at i =
    // 2.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CauseOf([&] { Store().VerifyUserPin(Pin("9999")); }), gina::ccWrongPin) << i;
    // The file card's verification reports every failure as a wrong PIN.
    EXPECT_EQ(CauseOf([&] { Store().VerifyUserPin(Pin(kUserPin)); }),
              GetParam() == Kind::Files ? gina::ccWrongPin : gina::ccPinBlocked);
}

TEST_P(StoreTest, RightsOfTheFiles) {
    Connect();
    if (GetParam() == Kind::Files) {
        // The card I/O layer's refusals pass through the file variant.
        try {
            Store().UpdateUserRecord("x", "y", 0);
            FAIL() << "written without CHV 1";
        } catch (const iop::CSmartCard::Exception& error) {
            // The raw status word arrives here, where the applet variant raises ccAccessDenied for
            // the same refusal.
            EXPECT_EQ(error.Status(), 0x6982);
        }
        // The checks below rely on CauseOf, which does not catch this variant's exception type.
        return;
    }
    EXPECT_EQ(CauseOf([&] { Store().UpdateUserRecord("x", "y", 0); }), gina::ccAccessDenied);
    Password password;
    EXPECT_EQ(CauseOf([&] { Store().ReadPassword(password, 0); }), gina::ccAccessDenied);
    Store().VerifyUserPin(Pin(kUserPin));
    // Logout must take away the right that the verification gave, so the next password read is
    // refused again.
    Store().Logout();
    EXPECT_EQ(CauseOf([&] { Store().ReadPassword(password, 0); }), gina::ccAccessDenied);
}

TEST(StoreConnection, NoStoreForOtherFormatBytes) {
    // The values on either side of the two known formats, 1 and 2. A store with such a format byte
    // counts as no store.
    for (std::uint8_t format : {0, 3}) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(format));
            AddStoreCard(kind, format);
            gina::CStoreConnection connection(iop::testing::kReader);
            EXPECT_EQ(connection.store, nullptr);
            EXPECT_EQ(connection.card, nullptr);
            EXPECT_EQ(gina::GetSharedConnection(iop::testing::kReader), nullptr);
            // A failed request must not count as a holder, since the caller has nothing to
            // release.
            EXPECT_EQ(gina::SharedConnectionHolders(), 0u);
        }
    }
}

TEST(StoreConnection, SharedConnectionIsCountedAndFindsTheReader) {
    AddStoreCard(Kind::Applet0101);
    gina::CStoreConnection* first = gina::GetSharedConnection("");  // the first reader with a card
    ASSERT_NE(first, nullptr);
    // While the shared connection is open the reader name is not considered: the same pointer
    // comes back and the count rises.
    EXPECT_EQ(gina::GetSharedConnection("another reader"), first);
    EXPECT_EQ(gina::SharedConnectionHolders(), 2u);
    // One release for each successful get. After the second the connection is gone, so the last
    // request has to look up its reader and finds none.
    gina::ReleaseSharedConnection();
    gina::ReleaseSharedConnection();
    EXPECT_EQ(gina::SharedConnectionHolders(), 0u);
    EXPECT_EQ(gina::GetSharedConnection("no such reader"), nullptr);
}

TEST(StoreConnection, BothStoresMeanTheApplet) {
    const auto image = AddBothStoresCard();
    gina::CStoreConnection connection(iop::testing::kReader);
    ASSERT_NE(dynamic_cast<gina::CAppletUserStore*>(connection.store), nullptr);
    // Two users means the applet's list; the files hold one.
    EXPECT_EQ(connection.GetUserCount(), 2);
    std::string user, domain;
    gina::Password password;
    connection.VerifyUserPin(Pin(kUserPin));
    // Replaces the second applet user in place, so the count stays at 2.
    connection.WriteUser("applet3", "B", Pin("c"), 1);
    connection.ReadUser(user, domain, password, 1);
    EXPECT_EQ(user, "applet3");
    // The image keeps the applet's change.
    gina::CStoreConnection again(iop::testing::kReader);
    again.ReadUserRecord(user, domain, 1);
    EXPECT_EQ(user, "applet3");
}

TEST(StoreConnection, CardWithoutStore) {
    iop::testing::AddSimulatedCard();
    gina::CStoreConnection connection(iop::testing::kReader);
    EXPECT_EQ(connection.store, nullptr);
    // Without a store the connection answers 0 instead of raising, so callers can ask before
    // checking store.
    EXPECT_EQ(connection.GetUserCount(), 0);
    // The file identifier becomes the last path element as four hex digits.
    EXPECT_EQ(gina::StoreFilePath(0x2001), "/3f00/3f12/2001");
}

TEST(AppletStore, VersionTwoIsRefused) {
    AddStoreCard(Kind::Applet0101, gina::kPlainFormat, ThreeIdentities(), 3, 0x0200);
    auto card = iop::CIOP::Connect(iop::testing::kReader);
    try {
        // The store is built directly on the card here. Its constructor raises a cci::Exception,
        // which CauseOf would not catch.
        gina::CAppletUserStore store(card.get());
        FAIL() << "an applet of version 02 xx was taken";
    } catch (const cci::Exception& error) {
        EXPECT_EQ(error.Cause(), cci::ccUnrecognizedCard);
    }
}

TEST(AppletStore, ReadsInPartsOf255) {
    const auto image = AddStoreCard(Kind::Applet0101);
    gina::CStoreConnection connection(iop::testing::kReader);
    // Selected before tracing, because the whole trace is compared and one extra command would
    // fail the test.
    connection.store->SelectFile(gina::kUserListFileId);
    cardsim::StartTrace(image);
    EXPECT_EQ(connection.store->ReadBinary(0, 300).size(), 300u);
    // 300 = 255 + 45: the first read takes 0xFF bytes from offset 0, the second 0x2D bytes from
    // offset 0x00FF.
    EXPECT_EQ(cardsim::ReadTrace(image), (std::vector<std::string>{"C0B00000FF", "C0B000FF2D"}));
}

TEST(AppletStore, EitherSelectForm) {
    // In each round the card accepts a single form of SELECT, so opening the store has to work
    // with either one.
    for (std::uint8_t forms : {cardsim::CCryptoAppletCard::kStoreSelectIdInData,
                               cardsim::CCryptoAppletCard::kStoreSelectIdInParameters}) {
        SCOPED_TRACE(int(forms));
        AddStoreCard(Kind::Applet0101, gina::kPlainFormat, ThreeIdentities(), forms);
        gina::CStoreConnection connection(iop::testing::kReader);
        ASSERT_NE(connection.store, nullptr);
        std::string user, domain;
        connection.store->ReadUserRecord(user, domain, 2);
        EXPECT_EQ(user, "carol");
    }
}

TEST(AppletStore, EmptyReadAnswerEndsTheRead) {
    const auto image = AddStoreCard(Kind::Applet0101);
    gina::CStoreConnection connection(iop::testing::kReader);
    connection.store->SelectFile(gina::kUserListFileId);
    // Set after connecting and selecting, so it hits the read under test. READ BINARY (0xB0) now
    // answers 0x9000 with no data; a loop waiting for 10 bytes would make no progress on that.
    cardsim::InjectFault(image, cardsim::Fault{0xB0, cardsim::Fault::fkStatus, 0x9000});
    EXPECT_EQ(CauseOf([&] { connection.store->ReadBinary(0, 10); }), gina::ccUnknown);
}

TEST(AppletStore, NoPlainVerifyWithoutTheCardKey) {
    // A store above 0x0102 on a card whose key applet is missing.
    const gina::StoreFiles files = gina::BuildStoreFiles(gina::kPlainFormat, ThreeIdentities(), Filler);
    cardsim::CCryptoAppletCard model = cardsim::PersonalisedAppletCard(0x0103);
    model.AddLogonStore(0x0103, files.userList, files.passwords);
    const auto image = iop::testing::AddSimulatedCard(model);
    gina::CStoreConnection connection(iop::testing::kReader);
    auto* store = dynamic_cast<gina::CAppletUserStore*>(connection.store);
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->SecureChannelReady());
    cardsim::StartTrace(image);
    // The refusal comes before anything is sent: the empty trace shows that the PIN did not go to
    // the card in plain.
    EXPECT_EQ(CauseOf([&] { store->VerifyUserPin(Pin(kUserPin)); }), gina::ccUnknown);
    EXPECT_TRUE(cardsim::ReadTrace(image).empty());
}

TEST(FileStore, LongPinSendsNothing) {
    const auto image = AddStoreCard(Kind::Files);
    gina::CStoreConnection connection(iop::testing::kReader);
    cardsim::StartTrace(image);
    // Nine characters are refused before any command is sent, yet reported like a PIN the card
    // rejected.
    EXPECT_EQ(CauseOf([&] { connection.store->VerifyUserPin(Pin("123456789")); }), gina::ccWrongPin);
    EXPECT_TRUE(cardsim::ReadTrace(image).empty());
    EXPECT_EQ(CauseOf([&] { connection.store->VerifyUnblockPin(Pin("5678")); }), 0u);  // CHV 2
}

} // namespace

namespace {

// vrlMakeCard's cards hold the store in both formats.
TEST(MadeCards, HoldTheStore) {
    // The format is text because it goes into the command line; its first digit is turned back
    // into a number for the check, '2' - '0' = 2.
    const struct {
        const char* model;
        const char* format;
        bool applet;
    } cases[] = {{"fs-16k", "1", false},      {"fs-morvalis", "2", false}, {"java-dev-32k", "1", true},
                 {"java-dev-32k", "2", true}, {"java-32k", "1", true},     {"java-32k", "2", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " format " + c.format);
        // Uses n before the next line increments it, so reader and image share a number: "Made
        // Reader 0" goes with made0.img.
        const std::string reader = "Made Reader " + std::to_string(n);
        const auto image = videvov::RootDir() / ("made" + std::to_string(n++) + ".img");
        const std::string command = std::string(VRL_MAKE_CARD) + " logon " + c.model + " " + image.string() +
                                    " --format " + c.format + " --user alice WORK a-secret --user bob HOME b-secret";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The directory has to exist first, since opening an ofstream does not create it.
        std::filesystem::create_directories(videvov::RootDir() / "iop");
        // Appending keeps the readers of earlier cases. The temporary stream closes at the end of
        // the statement, so the entry is written before the connection looks for the reader.
        std::ofstream(videvov::RootDir() / "iop" / "readers.conf", std::ios::app) << reader << " = " << image.string() << "\n";
        gina::CStoreConnection connection(reader);
        ASSERT_NE(connection.store, nullptr);
        // The tool's model name decides the variant: the fs models must give the file store, the
        // java ones the applet.
        EXPECT_EQ(dynamic_cast<gina::CAppletUserStore*>(connection.store) != nullptr, c.applet);
        EXPECT_EQ(connection.store->Format(), c.format[0] - '0');
        EXPECT_EQ(connection.GetUserCount(), 2);
        std::string user, domain;
        gina::Password password;
        connection.VerifyUserPin(storetest::Pin("1234"));
        connection.ReadUser(user, domain, password, 1);
        EXPECT_EQ(user, "bob");
        EXPECT_EQ(domain, "HOME");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "b-secret");
    }
}

} // namespace
