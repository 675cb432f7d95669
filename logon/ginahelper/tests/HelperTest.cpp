/*
 * Drives the helper library through its exported functions, first against simulated cards holding
 * a logon store and then against a domain configuration file. A test builds store bytes with
 * gina::BuildStoreFiles, puts them on a simulated card, registers the connected card under a
 * handle and exchanges that for a store handle, which the count, read, write and remove calls take
 * along with the caller token. Card, card handle and helper belong to the fixture, so a test that
 * changes cards must release the old ones first. The trust list tests need no card: they write
 * domains.conf under the root directory and compare the names returned.
 */
#include "vrlHGina.h"

#include "gina/Records.h"

#include "cardsim/AppletCards.h"
#include "cardsim/LogonStore.h"
#include "gdi/window.h"
#include "iop/CardHandles.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/root.h"
#include "win/text.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A constant keeps the store files identical from run to run. It is not zero, so the first NUL in
// a field is the terminator and not filler.
unsigned char Filler() { return 0x5C; }

// The password is stored without its NUL; gina::Field adds one when the text is shorter than the
// field.
gina::Identity Id(const char* user, const char* domain, const char* password) {
    return {user, domain, scu::SecureBytes(reinterpret_cast<const unsigned char*>(password), std::strlen(password))};
}

// The helper, loaded by name as its callers load it.
struct Helper {
    // The link has to exist before LoadLibraryA, which is given the Windows name while the file is
    // libvrlHGina.so in the root's lib directory. create_symlink throws when the link is already
    // there, so two helpers cannot be set up one after the other under the same root.
    Helper() {
        std::filesystem::create_directories(videvov::RootDir() / "lib");
        std::filesystem::create_symlink(VRL_HGINA, videvov::RootDir() / "lib" / "libvrlHGina.so");
        module = LoadLibraryA("vrlHGina.dll");
        EXPECT_NE(module, nullptr);
        buildString = Bind<BuildTrustListStringFn>("BuildTrustListString");
        buildList = Bind<BuildTrustListFn>("BuildTrustList");
        getStorage = Bind<GetStorageFn>("GetStorage");
        releaseStorage = Bind<ReleaseStorageFn>("ReleaseStorage");
        count = Bind<GetUserCountFn>("vrlGetUserCountW");
        read = Bind<ReadUserFn>("vrlReadUserW");
        write = Bind<WriteUserFn>("vrlWriteUserW");
        remove = Bind<RemoveUserFn>("vrlRemoveUserW");
        // The token comes from the same settings lookup that gina::IsCallerToken uses, so it
        // matches whether the setting or the built-in default is in force. It is read once, and a
        // later change of the setting is not seen here. The bytes carry no NUL, hence the string
        // built from a range.
        const scu::SecureBytes secret = gina::CallerToken();
        token = win::ToWide(std::string(secret.begin(), secret.end()));
    }
    ~Helper() {
        if (module)
            FreeLibrary(module);
    }
    // The cast takes F on trust: a signature that differs from the export is not noticed here. A
    // missing name is reported with its text, but EXPECT_NE does not stop the test, so a later
    // call would go through a null pointer.
    template <typename F> F Bind(const char* name) {
        F f = reinterpret_cast<F>(GetProcAddress(module, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    HMODULE module = nullptr;
    BuildTrustListStringFn buildString = nullptr;
    BuildTrustListFn buildList = nullptr;
    GetStorageFn getStorage = nullptr;
    ReleaseStorageFn releaseStorage = nullptr;
    GetUserCountFn count = nullptr;
    ReadUserFn read = nullptr;
    WriteUserFn write = nullptr;
    RemoveUserFn remove = nullptr;
    std::u16string token;
};

// Members are destroyed in reverse order, so card goes before helper unloads the library. TearDown
// runs earlier still and gives up the handle while the card object it was registered for is alive.
class HelperStoreTest : public ::testing::Test {
protected:
    // A connected card with the store; its handle.
    DWORD Insert(const cardsim::CCardModel& model) {
        iop::testing::AddSimulatedCard(model);
        card = iop::CIOP::Connect(iop::testing::kReader);
        // Only the raw pointer is registered; the card member stays the owner. The handle must
        // therefore be released before card is reset or replaced.
        handle = iop::RegisterCardHandle(card.get());
        return handle;
    }
    // The format byte is passed on unchecked, which lets a test put an unknown format on the card.
    DWORD InsertFiles(std::uint8_t format, const std::vector<gina::Identity>& identities) {
        const gina::StoreFiles files = gina::BuildStoreFiles(format, identities, Filler);
        cardsim::CFileSystemCard fs = iop::testing::StandardFileSystemCard();
        cardsim::AddLogonStoreFiles(fs, files.userList, files.passwords);
        return Insert(fs);
    }
    // The card's user PIN, as a logged-in caller has verified it.
    void Login() {
        card->VerifyCHV(1, iop::testing::kChv1.data());
    }
    void TearDown() override {
        iop::ReleaseCardHandle(handle);
    }

    struct Read {
        DWORD result = 0;
        std::string user, password, domain;
    };
    Read ReadAt(DWORD store, BYTE index, bool withPassword = true) {
        // One place more than the 32, 16 and 32 bytes of the fields, for the terminator. The
        // zeroes make the strings empty when a refused read writes nothing.
        WCHAR user[33] = {}, password[17] = {}, domain[33] = {};
        Read r;
        // A null password pointer asks for the user record alone, which works without the PIN.
        r.result = helper.read(index, user, withPassword ? password : nullptr, domain, store, helper.token.c_str());
        r.user = win::ToNarrow(user);
        r.password = win::ToNarrow(password);
        r.domain = win::ToNarrow(domain);
        return r;
    }

    Helper helper;
    std::unique_ptr<iop::CSmartCard> card;
    iop::CardHandle handle = 0;
};

// The two stores differ in size, so the count shows which one was opened: one identity in the
// files, two in the applet. After the release the same store value must count as 0.
TEST_F(HelperStoreTest, FilesFirstWhenTheCardHoldsBoth) {
    const gina::StoreFiles files = gina::BuildStoreFiles(1, {Id("files", "F", "f")}, Filler);
    const gina::StoreFiles applet = gina::BuildStoreFiles(1, {Id("applet", "A", "a"), Id("applet2", "A", "b")}, Filler);
    cardsim::CFileSystemCard fs = iop::testing::StandardFileSystemCard();
    cardsim::AddLogonStoreFiles(fs, files.userList, files.passwords);
    cardsim::CCryptoAppletCard java = cardsim::PersonalisedAppletCard(0x0101);
    java.AddLogonStore(0x0101, applet.userList, applet.passwords);
    const DWORD store = helper.getStorage(Insert(cardsim::CFileSystemStoreCard(std::move(fs), std::move(java))));
    ASSERT_NE(store, 0u);
    EXPECT_EQ(helper.count(store, helper.token.c_str()), 1u);
    EXPECT_EQ(ReadAt(store, 0, false).user, "files");
    EXPECT_EQ(helper.releaseStorage(store), 0u);
    EXPECT_EQ(helper.count(store, helper.token.c_str()), 0u);  // released
    EXPECT_EQ(helper.releaseStorage(0), 0u);
}

// The store is enciphered here. The user record can still be read without the password, because
// the record comes first in the identity's chain and needs nothing from the password file.
TEST_F(HelperStoreTest, AppletWhenNoFiles) {
    const gina::StoreFiles files = gina::BuildStoreFiles(2, {Id("anna", "LAB", "pw")}, Filler);
    cardsim::CCryptoAppletCard java = cardsim::PersonalisedAppletCard(0x0101);
    java.AddLogonStore(0x0101, files.userList, files.passwords);
    const DWORD store = helper.getStorage(Insert(java));
    ASSERT_NE(store, 0u);
    // The password file needs PIN 1 in the applet: without it the read fails.
    EXPECT_EQ(ReadAt(store, 0).result, 0u);
    const Read record = ReadAt(store, 0, false);
    EXPECT_EQ(record.result, 1u);
    EXPECT_EQ(record.user, "anna");
    EXPECT_EQ(record.domain, "LAB");
    helper.releaseStorage(store);
}

// Three ways to get no store: a valid card without one, the zero handle, and a number that was
// never registered.
TEST_F(HelperStoreTest, NoStoreNoHandle) {
    EXPECT_EQ(helper.getStorage(Insert(iop::testing::StandardFileSystemCard())), 0u);
    EXPECT_EQ(helper.getStorage(0), 0u);
    EXPECT_EQ(helper.getStorage(0x12345), 0u);
}

// Each format goes through the same steps on a fresh card. Writing at index 5 of a store with two
// identities raises the count to 5 + 1 = 6, although places 2 to 4 were never written.
TEST_F(HelperStoreTest, WritesCutAndRoundTrip) {
    for (std::uint8_t format : {gina::kPlainFormat, gina::kEncipheredFormat}) {
        SCOPED_TRACE(int(format));
        // On the second pass the first format's card is still connected, and its handle has to go
        // before the object does. On the first pass handle is 0 and card is empty.
        iop::ReleaseCardHandle(handle);
        card.reset();
        const DWORD store = helper.getStorage(InsertFiles(format, {Id("a", "D", "x"), Id("b", "D", "y")}));
        ASSERT_NE(store, 0u);
        Login();
        // Letters outside ASCII go in as UTF-16 and are compared after win::ToNarrow, the same
        // conversion that ReadAt applies to the results.
        const std::u16string user = u"J\u00fcrgen-\u03a9", domain = u"\u00c9QUIPE", password = u"p\u00e4ss";
        EXPECT_EQ(helper.write(5, user.c_str(), password.c_str(), domain.c_str(), store, helper.token.c_str()), 1u);
        EXPECT_EQ(helper.count(store, helper.token.c_str()), 6u);
        Read r = ReadAt(store, 5);
        EXPECT_EQ(r.user, win::ToNarrow(user));
        EXPECT_EQ(r.domain, win::ToNarrow(domain));
        EXPECT_EQ(r.password, win::ToNarrow(password));
        // Lower indices leave the count alone.
        EXPECT_EQ(helper.write(1, u"bee", u"pw", u"D", store, helper.token.c_str()), 1u);
        EXPECT_EQ(helper.count(store, helper.token.c_str()), 6u);

        // 40 and 20 ASCII characters are cut at 32 and 16 bytes.
        const std::u16string longUser(40, u'u'), longPassword(20, u'p');
        EXPECT_EQ(helper.write(0, longUser.c_str(), longPassword.c_str(), longUser.c_str(), store, helper.token.c_str()), 1u);
        r = ReadAt(store, 0);
        EXPECT_EQ(r.user, std::string(32, 'u'));
        EXPECT_EQ(r.domain, std::string(32, 'u'));
        EXPECT_EQ(r.password, std::string(16, 'p'));
        // Past the store's room the card refuses.
        EXPECT_EQ(helper.write(200, u"far", u"pw", u"D", store, helper.token.c_str()), 0u);
        helper.releaseStorage(store);
    }
}

// Removing index 3 from three identities is the boundary case: it equals the count, reports
// success and changes nothing. Removing index 0 then moves b to place 0 and c to place 1, and the
// count drops to 2. Password "3" at place 1 shows that the password file moves along with the user
// list.
TEST_F(HelperStoreTest, RemoveMovesDownAndIgnoresIndicesPastTheCount) {
    const DWORD store = helper.getStorage(InsertFiles(1, {Id("a", "D", "1"), Id("b", "D", "2"), Id("c", "D", "3")}));
    Login();
    EXPECT_EQ(helper.remove(3, store, helper.token.c_str()), 1u);
    EXPECT_EQ(helper.remove(200, store, helper.token.c_str()), 1u);
    EXPECT_EQ(helper.count(store, helper.token.c_str()), 3u);
    EXPECT_EQ(helper.remove(0, store, helper.token.c_str()), 1u);
    EXPECT_EQ(helper.count(store, helper.token.c_str()), 2u);
    EXPECT_EQ(ReadAt(store, 0).user, "b");
    EXPECT_EQ(ReadAt(store, 1).password, "3");
    // A read does not compare the index with the count: the cleared place reads empty.
    const Read cleared = ReadAt(store, 2);
    EXPECT_EQ(cleared.result, 1u);
    EXPECT_EQ(cleared.user, "");
    helper.releaseStorage(store);
}

// Login comes first, so the refused calls cannot be put down to an unverified PIN. The three
// tokens are one of full length with a single changed character, one cut to 63 characters, and a
// null pointer.
TEST_F(HelperStoreTest, TokenAndFormatChecks) {
    const DWORD store = helper.getStorage(InsertFiles(1, {Id("a", "D", "1")}));
    Login();
    std::u16string wrong = helper.token;
    // Choosing between two letters guarantees a real change, whatever the token holds at that
    // place.
    wrong[10] = wrong[10] == u'A' ? u'B' : u'A';
    const std::u16string shorter = helper.token.substr(0, 63);
    for (const WCHAR* token : {wrong.c_str(), shorter.c_str(), static_cast<const WCHAR*>(nullptr)}) {
        EXPECT_EQ(helper.count(store, token), 0u);
        WCHAR user[33] = {};
        EXPECT_EQ(helper.read(0, user, nullptr, nullptr, store, token), 0u);
        EXPECT_EQ(helper.write(0, u"x", u"y", u"z", store, token), 0u);
        EXPECT_EQ(helper.remove(0, store, token), 0u);
    }
    EXPECT_EQ(ReadAt(store, 0).user, "a");  // nothing was written
    EXPECT_EQ(helper.count(0, helper.token.c_str()), 0u);
    helper.releaseStorage(store);

    iop::ReleaseCardHandle(handle);
    card.reset();
    // Format 3 is neither plain nor enciphered. The store handle is still given out, and it is the
    // calls made with it that fail.
    const DWORD bad = helper.getStorage(InsertFiles(3, {Id("a", "D", "1")}));
    ASSERT_NE(bad, 0u);
    EXPECT_EQ(helper.count(bad, helper.token.c_str()), 0u);
    EXPECT_EQ(ReadAt(bad, 0).result, 0u);
    EXPECT_EQ(helper.remove(0, bad, helper.token.c_str()), 0u);
    helper.releaseStorage(bad);
}

// ---- trust lists -----------------------------------------------------------------

std::string HostUpper() {
    char name[256] = {};
    // The last byte is left out of the size, so the zeroed buffer stays terminated even when the
    // name is cut.
    gethostname(name, sizeof name - 1);
    std::string host = name;
    host = host.substr(0, host.find('.'));
    for (char& c : host)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return host;
}

// The returned text belongs to the caller and is released with free. A null result becomes
// "<null>", which keeps it apart from an empty list.
std::string TrustString(Helper& helper, const WCHAR* server = nullptr) {
    WCHAR* text = helper.buildString(server);
    if (!text)
        return "<null>";
    std::string narrow = win::ToNarrow(text);
    std::free(text);
    return narrow;
}

TEST(HelperTrustList, WorkgroupMemberAndController) {
    Helper helper;
    // A member lists its host, its primary domain and the controller's trusts; a controller starts
    // with the domain and leaves the host out. In the last case the account domain takes the
    // host's place.
    const struct {
        const char* conf;
        std::string expected;
    } cases[] = {
        {"", HostUpper()},
        {"role = member\nprimary-domain = CORP\ncontroller = DC1\ncontroller-trusts = SALES, LAB\n",
         HostUpper() + "\\CORP\\SALES\\LAB"},
        {"role = controller\nprimary-domain = CORP\ntrusts = PARTNER\n", "CORP\\PARTNER"},
        {"role = workstation\naccount-domain = KIOSK\n", "KIOSK"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(videvov::RootDir() / "lsa");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the helper reads it. Opening it also empties what the previous case
        // wrote.
        std::ofstream(videvov::RootDir() / "lsa" / "domains.conf") << c.conf;
        EXPECT_EQ(TrustString(helper), c.expected) << c.conf;
    }
    EXPECT_EQ(TrustString(helper, u"\\\\ELSEWHERE"), "<null>");

    // A member whose controller cannot be reached: what was collected, with the error.
    std::ofstream(videvov::RootDir() / "lsa" / "domains.conf") << "role = member\nprimary-domain = CORP\n";
    EXPECT_EQ(TrustString(helper), HostUpper() + "\\CORP");
}

TEST(HelperTrustList, FillsAComboBox) {
    // Qt needs the application object before the first widget is constructed.
    qttesting::Application();
    Helper helper;
    std::filesystem::create_directories(videvov::RootDir() / "lsa");
    std::ofstream(videvov::RootDir() / "lsa" / "domains.conf") << "role = controller\nprimary-domain = CORP\ntrusts = A, B\n";
    QComboBox combo;
    EXPECT_EQ(helper.buildList(nullptr, gdi::HwndOf(&combo)), TRUE);
    // The primary domain comes first and the trusts follow in file order: CORP, A, B.
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "CORP");
    EXPECT_EQ(combo.itemText(2), "B");
}

} // namespace
