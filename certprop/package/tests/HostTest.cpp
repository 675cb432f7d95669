// The package end to end: vrlCertPropHost loads it, a simulated applet card in
// an embedded reader, the card provider reading it.
#include "PackageCards.h"

#include "win/errors.h"
#include "win/winscard.h"

#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace certprop::testing;
using namespace std::string_literals;
using iop::testing::kReader;

constexpr char kSecondReader[] = "Videvov Simulated Reader 1";
constexpr char16_t kMaker[] = u"Vorlent Cryptographic Service Provider";
// Logged as an export ends. Tests wait on its running total before they look at the stores, since
// exporting happens in the host process.
const std::string kExported = "Leaving CSmartCard::ExportCertificates";

std::filesystem::path DebugLog() { return Root() / "cp.log"; }
std::filesystem::path AuditLog() { return Root() / "audit.log"; }

// Gives an empty string when the file can't be opened, so a caller may poll for a file that
// doesn't exist yet.
std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without padding a byte below 16 gives one digit: 0x3B, 0x05 becomes "3B5", with padding "3B05".
// The audit test compares with the unpadded form.
std::string Hex(const cardsim::Bytes& bytes, bool padded)
{
    std::string text;
    char digits[3];
    for (auto byte : bytes) {
        std::snprintf(digits, sizeof digits, padded ? "%02X" : "%X", byte);
        text += digits;
    }
    return text;
}

// Prepares a personalised card, the registry and the log paths, but no host process: that starts
// at the first call of Host(). A test can therefore still change settings or add readers in its
// body before the package sees them. Progress is followed through the debug log, as the package
// runs in another process.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The embedded readers only: pcscd stopped or started by another test meanwhile would be a reader
        // change the host's monitor answers. The host inherits this.
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
        InstallLibrary("winscard.dll", REAL_WINSCARD);
        InstallLibrary("vrlCertProp.dll", VRL_CERTPROP);
        cardcsp::testing::InstallCardProvider();
        iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107));
        Personalise(kReader, StandardLayout());
        RegisterAppletCard();
        SetDword(kCertPropKey, u"Debug", 1);
        SetText(kCertPropKey, u"LogFile", DebugLog().u16string());
        SetText(kCertPropKey, u"AuditFileName", AuditLog().u16string());
        // With these on, an insertion line carries ATR, label, serial number and card type, and
        // insertions and removals are both audited.
        for (auto name : {u"AuditInsertATR", u"AuditInsertCardLabel", u"AuditInsertCardSerialNumber",
                          u"AuditInsertCardType", u"AuditInsertions", u"AuditRemovals"})
            SetDword(kCertPropKey, name, 1);
        // Removals are acted on by default; the test of repeated insertions sets this to 1 to keep
        // the first copies in the store.
        SetDword(kCertPropKey, u"IgnoreRemovals", 0);
        SmartCardCSPs(u"Vorlent Cryptographic Service Provider\0\0"s);
    }
    void TearDown() override
    {
        // Null when the test never called Host() or has already quit and reset it. Otherwise a
        // result other than 0 from the host fails the test here.
        if (m_host) {
            EXPECT_EQ(m_host->Quit(), 0);
        }
        m_host.reset();
        unsetenv("PCSCLITE_CSOCK_NAME");
    }

    // The list must carry its own terminators, as REG_MULTI_SZ ends with an empty string; callers
    // pass a literal with the s suffix so that the embedded nulls count.
    void SmartCardCSPs(const std::u16string& list) { SetText(kCertPropKey, u"SmartCardCSPs", list, REG_MULTI_SZ); }

    // Starts the process on first use and again after a test has reset m_host. Environment and
    // standard error are inherited at that moment, so anything the host should inherit must be set
    // up earlier.
    CHostProcess& Host()
    {
        if (!m_host)
            m_host = std::make_unique<CHostProcess>(VRL_CERTPROP_HOST);
        return *m_host;
    }

    // Starts the package and waits until the present card's certificates went out.
    void StartWithCard(std::size_t exports = 1)
    {
        // The number of exports is the total in the log since it was last deleted, not the number
        // this start adds: a second start on the same log passes 2.
        ASSERT_EQ(Host().Command("start"), "ok start");
        ASSERT_TRUE(WaitForLines(DebugLog(), kExported, exports));
    }

    // Reads the log anew at each call, so two calls may differ while the host is running.
    std::size_t Count(const std::string& part) const { return CountLines(LogLines(DebugLog()), part); }

    // Removes the card and waits until the package has handled it.
    // Removes the card and waits until the package has handled it: the
    // observers are done once the monitor looks at the reader again and shows
    // the new state.
    void Remove(const std::string& reader = kReader) { Change(reader, false); }
    void Insert(const std::string& reader = kReader) { Change(reader, true); }
    // Moves the card, then polls the log until the monitor reports the wanted state for this
    // reader. It needs a running monitor: without one no new state line appears and the wait runs
    // into its deadline.
    void Change(const std::string& reader, bool insert)
    {
        const std::string look = "dwEventState of reader " + reader + "  : 0x";
        // Taken before the card moves. Counted afterwards, it could include the very line the loop
        // is waiting for, which would then be skipped.
        const std::size_t before = Count(look);
        if (insert)
            iop::CSimulatedReaders::InsertCard(reader);
        else
            iop::CSimulatedReaders::RemoveCard(reader);
        // The reported state is a set of flags, so one bit is tested and not the whole value:
        // 0x122 has the present bit 0x20 set and counts as inserted.
        const unsigned long bit = insert ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::size_t seen = 0;
            for (const auto& line : LogLines(DebugLog())) {
                auto at = line.find(look);
                // The counter rises only on matching lines, because the first condition
                // short-circuits. With before = 3 the first three matches are passed over and the
                // fourth is the first to be parsed.
                if (at == std::string::npos || ++seen <= before)
                    continue;
                // The search text ends in "0x", so the hexadecimal digits start right after it;
                // stoul stops at the first character that isn't one.
                if (std::stoul(line.substr(at + look.size()), nullptr, 16) & bit)
                    return;
            }
            // The reading comes before the deadline check, so the log is looked at once more after
            // the last sleep.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << (insert ? "insert " : "remove ") << reader;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::unique_ptr<CHostProcess> m_host;
};

// What a store entry says about its private key and its display name. Strings stay empty and
// keySpec 0 when the certificate or the property isn't there.
struct KeyProvider {
    std::string container, provider;
    DWORD keySpec;
    std::string friendlyName;
};

// Finds the certificate in "My" by its exact encoded bytes, since subject names need not be
// unique, and reads its properties with the usual pair of calls: size first, then data.
KeyProvider PropertiesOf(const scu::Blob& der)
{
    KeyProvider found{};
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    PCCERT_CONTEXT context = nullptr;
    // Enumeration frees the context handed back to it. Running on to the end, even after a match,
    // leaves no context to free; an early break would need CertFreeCertificateContext.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        if (scu::Blob(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded) != der)
            continue;
        DWORD size = 0;
        CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
        // 64-bit elements give the alignment that a structure with pointers needs. The division
        // rounds up: 100 bytes take 13 elements, or 104 bytes, and a size of 0 still gives one
        // element.
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
            // The structure's strings are reached through pointers, so they are copied into found
            // while the buffer still exists.
            auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
            found.container = win::ToNarrow(info->pwszContainerName);
            found.provider = win::ToNarrow(info->pwszProvName);
            found.keySpec = info->dwKeySpec;
        }
        // Size is reset because the key information call has left its own length there.
        size = 0;
        if (CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) {
            std::vector<BYTE> name(size);
            CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &size);
            found.friendlyName = win::ToNarrow(reinterpret_cast<const WCHAR*>(name.data()));
        }
    }
    CertCloseStore(store, 0);
    return found;
}

using Names = std::set<std::string>;

// Waits (at most 30 s) until the user's store is empty: an unload while the
// monitor thread runs leaves the removal to that thread as it ends.
bool BecomesEmpty(const std::string& store)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The store is read before the clock, so a store that is already empty returns at once,
    // without a sleep.
    while (!Subjects(store).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(HostTest, TheCardsCertificatesLandInMyCaAndRootWithTheirKeysAndNames)
{
    // Type 4 adds the usage to the friendly name, as checked below: "Alpha Exchange - Signature
    // and Encryption". Tests that leave the value unset see plain "Alpha Exchange".
    SetDword(kCertPropKey, u"FriendlyNameType", 4);
    StartWithCard();
    const Certificates& c = TheCertificates();
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
    EXPECT_EQ(Subjects("CA"), (Names{"Videvov Test Intermediate"}));
    EXPECT_EQ(Subjects("ROOT"), (Names{"Videvov Test Root"}));

    // The store names its files by the certificate's SHA-1 fingerprint. OpenSSL computes the same
    // value independently, so a wrong name can't confirm itself.
    for (const auto& [hash, der] : StoreFiles("MY")) {
        const auto file = Root() / "certstore" / "users" / std::to_string(getuid()) / "MY" / (hash + ".cer");
        const std::string shown = Openssl("x509 -inform DER -noout -subject -fingerprint -sha1 -in " + file.string());
        // The subject line has equals signs of its own, so the search for "=" starts at the word
        // "Fingerprint".
        std::string fingerprint = shown.substr(shown.find('=', shown.find("Fingerprint")) + 1);
        // Turns OpenSSL's form into that of the file name: "AB:CD" with its line end becomes
        // "ABCD".
        fingerprint.erase(std::remove_if(fingerprint.begin(), fingerprint.end(),
                                         [](char ch) { return ch == ':' || ch == '\n'; }),
                          fingerprint.end());
        EXPECT_EQ(fingerprint, hash);
        EXPECT_TRUE(der == c.exchange.der || der == c.signature.der) << shown;
    }
    // Both certificates belong to the container "alpha" and differ in the key they name: 1 is
    // AT_KEYEXCHANGE, 2 is AT_SIGNATURE.
    const KeyProvider exchange = PropertiesOf(c.exchange.der), signature = PropertiesOf(c.signature.der);
    EXPECT_EQ(exchange.container, "alpha");
    EXPECT_EQ(exchange.provider, win::ToNarrow(kMaker));
    EXPECT_EQ(exchange.keySpec, 1u);
    EXPECT_EQ(exchange.friendlyName, "Alpha Exchange - Signature and Encryption");
    EXPECT_EQ(signature.container, "alpha");
    EXPECT_EQ(signature.keySpec, 2u);

    // The CA and the root carry the four broad usages.
    for (const char* store : {"CA", "Root"}) {
        HCERTSTORE handle = CertOpenSystemStoreA(0, store);
        // Stopping at the first certificate leaves its context with the test, which is why it is
        // freed below, before the store is closed.
        PCCERT_CONTEXT context = CertEnumCertificatesInStore(handle, nullptr);
        ASSERT_NE(context, nullptr) << store;
        DWORD size = 0;
        // The flag restricts the query to usages attached to the store entry as a property, so an
        // extension inside the certificate can't satisfy the check.
        ASSERT_TRUE(CertGetEnhancedKeyUsage(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size));
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
        ASSERT_TRUE(CertGetEnhancedKeyUsage(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size));
        // These are server authentication, client authentication, code signing and e-mail
        // protection. Comparing vectors fixes their order as well as their number.
        EXPECT_EQ(std::vector<std::string>(usage->rgpszUsageIdentifier, usage->rgpszUsageIdentifier + usage->cUsageIdentifier),
                  (std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.3",
                                            "1.3.6.1.5.5.7.3.4"}));
        CertFreeCertificateContext(context);
        CertCloseStore(handle, 0);
    }

    // The exchange key comes first: the signature-only container fails its exchange key before exporting.
    const auto lines = LogLines(DebugLog());
    // Gives the index of the first line at or after from that holds the text, or lines.size() when
    // there is none, so a result below lines.size() means found.
    auto at = [&](const std::string& part, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos)
                return i;
        return lines.size();
    };
    // The same key and export messages are logged for several containers. Searching from the line
    // that opens this container skips those of the containers handled earlier.
    const std::size_t intermediate = at("Exporting certificates for smart card in reader \\\\.\\"s + kReader + "\\intermediate");
    ASSERT_LT(intermediate, lines.size());
    EXPECT_LT(at("CryptGetUserKey, dwKeySpec = AT_KEYEXCHANGE, failed", intermediate),
              at("CA Certificate successfully exported", intermediate));
    // The reverse of the case above: the root's container exports through its exchange key, and
    // the attempt at a signature key fails afterwards.
    const std::size_t root = at("Exporting certificates for smart card in reader \\\\.\\"s + kReader + "\\root");
    EXPECT_LT(at("CA Certificate successfully exported", root), at("CryptGetUserKey, dwKeySpec = AT_SIGNATURE, failed", root));
    EXPECT_LT(at("Found container alpha"), lines.size());
    EXPECT_LT(at("The cryptographic provider for the smart card is Vorlent Cryptographic Service Provider"), lines.size());
}

// Without a registered ATR the provider is DefaultCSP, else the maker's.
TEST_F(HostTest, AnUnregisteredAtrTakesDefaultCspOrTheMakersProvider)
{
    // Takes away the registration that ties the card's ATR to a provider, so the lookup logged
    // below fails and the fallback decides.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\Videvov Applet");
    StartWithCard();
    EXPECT_EQ(Count("CSCardAPI::SCardGetCardTypeProviderName failed with error"), 1u);
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
    EXPECT_EQ(Host().Command("unload"), "ok unload");
    EXPECT_TRUE(BecomesEmpty("MY"));  // the unload removes them (IgnoreRemovals 0)

    // DefaultCSP takes precedence over the maker's provider even when no such provider exists:
    // acquiring it fails and "MY" stays empty. The export still logs its end, so the wait for the
    // second line succeeds.
    SetText(kCertPropKey, u"DefaultCSP", u"Videvov No Such Provider");
    StartWithCard(2);
    EXPECT_EQ(Count("The cryptographic provider for the smart card is Videvov No Such Provider"), 1u);
    EXPECT_GE(Count("CryptAcquireContext failed with error"), 1u);
    EXPECT_TRUE(Subjects("MY").empty());
    EXPECT_EQ(Host().Command("unload"), "ok unload");

    // A DefaultCSP that does exist is used, which shows that the empty store before came from the
    // provider's name and not from the setting being present.
    SetText(kCertPropKey, u"DefaultCSP", kMaker);
    StartWithCard(3);
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
}

// Marks the stored copy, inserts the card again and looks at whether the mark survived. Each round
// ends by quitting the host and deleting log and store, so that counts and certificates start from
// nothing.
TEST_F(HostTest, ASecondInsertionKeepsOrReplacesTheFirstCopy)
{
    for (DWORD replace : {0u, 1u}) {
        // The first copy has to outlive the removal; otherwise the second insertion would find
        // nothing to keep or replace.
        SetDword(kCertPropKey, u"IgnoreRemovals", 1);
        SetDword(kCertPropKey, u"ReplaceExistingCerts", replace);
        StartWithCard();
        // Mark the first copy with a friendly name of the test's own.
        const scu::Blob& der = TheCertificates().exchange.der;
        HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
        PCCERT_CONTEXT context = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
        // Each step frees the previous context, so after the loop just the matching one is held; a
        // null means that the certificate isn't in the store.
        while (context && scu::Blob(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded) != der)
            context = CertEnumCertificatesInStore(store, context);
        ASSERT_NE(context, nullptr);
        std::u16string mark = u"first copy";
        // The length is in bytes and includes the terminator: "first copy" has 10 characters, so
        // (10 + 1) * 2 = 22.
        CRYPT_DATA_BLOB blob{static_cast<DWORD>((mark.size() + 1) * 2), reinterpret_cast<BYTE*>(mark.data())};
        ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
        CertFreeCertificateContext(context);
        CertCloseStore(store, 0);

        Remove();
        EXPECT_EQ(Subjects("MY").size(), 2u);  // removals ignored
        Insert();
        ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 2));
        // The object for the first card is still mapped to its reader, as the removal was ignored,
        // and the second insertion replaces it in both rounds.
        EXPECT_EQ(Count("Destroying existing smart card object mapped to reader..."), 1u);
        // Replacing brings back the name the package gives and raises no error. Keeping leaves the
        // mark, and both end-entity certificates fail with 0x80092005, CRYPT_E_EXISTS, hence the
        // count of 2.
        if (replace) {
            EXPECT_EQ(PropertiesOf(der).friendlyName, "Alpha Exchange");
            EXPECT_EQ(Count("Certificate failed to export with error: (0x80092005)"), 0u);
        } else {
            EXPECT_EQ(PropertiesOf(der).friendlyName, "first copy");
            EXPECT_EQ(Count("Certificate failed to export with error: (0x80092005)"), 2u);
        }
        EXPECT_EQ(m_host->Quit(), 0);
        // With the pointer null, the next round's Host() starts a fresh process that reads the
        // changed settings.
        m_host.reset();
        std::filesystem::remove(DebugLog());
        std::filesystem::remove_all(Root() / "certstore");
    }
}

TEST_F(HostTest, ARemovalDeletesTheEndEntityCertificatesOnlyForAListedProvider)
{
    StartWithCard();
    Remove();
    EXPECT_TRUE(Subjects("MY").empty());
    // Intermediate and root stay behind after a removal; the certificates in "MY" are the ones
    // that go.
    EXPECT_EQ(Subjects("CA").size(), 1u);
    EXPECT_EQ(Subjects("ROOT").size(), 1u);
    // Two lines for one container, because its exchange and signature certificates are removed
    // separately.
    EXPECT_EQ(Count("Removed Certificate for provider 'Vorlent Cryptographic Service Provider' with container 'alpha'"), 2u);
    EXPECT_EQ(Host().Command("unload"), "ok unload");

    HKEY key = CreateKey(kCertPropKey);
    // Without the list no provider counts as listed, so the last check expects both certificates
    // to stay although IgnoreRemovals is still 0.
    RegDeleteValueW(key, u"SmartCardCSPs");
    RegCloseKey(key);
    // The reader is changed directly, not through Insert(): the package is unloaded, so no monitor
    // would log the state line that Insert() waits for.
    iop::CSimulatedReaders::InsertCard(kReader);
    ASSERT_EQ(Host().Command("start"), "ok start");
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 2));
    Remove();
    EXPECT_EQ(Subjects("MY").size(), 2u);
}

// After the time stamp an insertion line has six fields: event, reader, ATR, label, serial number
// and card type. The cards already present at the start get no line, so two removals and two
// insertions give exactly four.
TEST_F(HostTest, AuditLinesCarryTheSixFieldsOnInsertionAndFourEmptyOnRemoval)
{
    // A card of no known format in a second reader.
    iop::testing::AddSimulatedCard(cardsim::CCryptoAppletCard(), kSecondReader);
    StartWithCard();
    Remove();
    Insert();
    // Waiting here, before the second reader is touched, fixes the order of the lines that are
    // indexed below.
    ASSERT_TRUE(WaitForLines(AuditLog(), "Smart card inserted,"s + kReader, 1));
    Remove(kSecondReader);
    Insert(kSecondReader);
    ASSERT_TRUE(WaitForLines(AuditLog(), "Smart card inserted,"s + kSecondReader, 1));
    const auto lines = LogLines(AuditLog());
    ASSERT_EQ(lines.size(), 4u);
    // Both cards are expected to show this ATR, so the label and the other details can't have come
    // from the ATR alone.
    const std::string atr = Hex(cardsim::CCryptoAppletCard::kAtr, false);
    EXPECT_NE(lines[0].find("Z,Smart card removed,"s + kReader + ",,,,"), std::string::npos) << lines[0];
    const std::string inserted = "Z,Smart card inserted,"s + kReader + "," + atr + ",Videvov Applet,";
    EXPECT_NE(lines[1].find(inserted), std::string::npos) << lines[1];
    // Leaves "serial,type": the part before the comma must be the serial number, the part after it
    // the card type, and neither may be empty.
    const std::string rest = lines[1].substr(lines[1].find(inserted) + inserted.size());
    ASSERT_NE(rest.find(','), std::string::npos) << rest;
    EXPECT_FALSE(rest.substr(0, rest.find(',')).empty()) << "serial number";
    EXPECT_FALSE(rest.substr(rest.find(',') + 1).empty()) << "card type";
    EXPECT_NE(lines[2].find("Z,Smart card removed,"s + kSecondReader + ",,,,"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("Z,Smart card inserted,"s + kSecondReader + "," + atr + ",,,"), std::string::npos) << lines[3];
    // The three commas must also end the line, which shows that label, serial number and card type
    // are all empty for this card.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 3), ",,,");
}

// A certificate in "My" that no card gave, bound to a provider by name.
void AddSoftware(const std::string& name, const std::u16string& provider)
{
    // Counts on over all calls in the process, so repeated names in later rounds still get
    // different serial numbers.
    static int serial = 0;
    const auto der = openssl::File(name + ".der");
    Openssl("req -x509 -newkey rsa:1024 -nodes -keyout " + openssl::File(name + ".key").string() + " -subj /CN=" + name +
            " -set_serial " + std::to_string(++serial) + " -days 5 -outform DER -out " + der.string());
    const scu::Blob bytes = openssl::Read(der);
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size()));
    // The structure takes pointers to writable text, so the names are copied into local strings,
    // which must live until the property has been set.
    std::u16string container = win::ToWide(name), providerName = provider;
    CRYPT_KEY_PROV_INFO info{container.data(), providerName.data(), 1, 0, 0, nullptr, 1};
    // Set before the certificate is added, so the provider's name is in the store from the first
    // moment the host can see the entry.
    CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    // With CERT_STORE_ADD_NEW the call fails if the certificate is already there, so a leftover
    // copy shows up as a test failure.
    EXPECT_TRUE(CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_NEW, nullptr));
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
}

// Setting 1 purges at every insertion, 2 at the first after a start alone, and 5 at neither.
// "stale" is there before the start and "later" arrives between the two insertions, so each tells
// about one of them.
TEST_F(HostTest, PurgeAtInsertionOneTwoAndFive)
{
    struct Case {
        DWORD setting;
        bool firstPurges, laterPurges;
    };
    for (const Case c : {Case{1, true, true}, Case{2, true, false}, Case{5, false, false}}) {
        SCOPED_TRACE(c.setting);
        SetDword(kCertPropKey, u"PurgeAtInsertion", c.setting);
        // Three entries probe the match on the provider's name: the full name may be purged, while
        // an empty name and the mere beginning "Vorlent" must survive every setting.
        AddSoftware("stale", kMaker);
        AddSoftware("empty", u"");
        AddSoftware("partial", u"Vorlent");
        StartWithCard();
        EXPECT_EQ(Subjects("MY").count("stale"), c.firstPurges ? 0u : 1u);
        EXPECT_EQ(Subjects("MY").count("empty") + Subjects("MY").count("partial"), 2u);
        Remove();
        // Added while the card is out, so it is the second insertion, not the first, that meets
        // it.
        AddSoftware("later", kMaker);
        Insert();
        ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 2));
        EXPECT_EQ(Subjects("MY").count("later"), c.laterPurges ? 0u : 1u);
        EXPECT_EQ(Subjects("MY").count("empty") + Subjects("MY").count("partial"), 2u);
        // The card's own certificate names the same provider and must be present after the purge.
        EXPECT_EQ(Subjects("MY").count("Alpha Exchange"), 1u);
        EXPECT_EQ(m_host->Quit(), 0);
        m_host.reset();
        std::filesystem::remove(DebugLog());
        std::filesystem::remove_all(Root() / "certstore");
    }
}

// The hook library reads its files at each call, so the test steers a running host by writing
// them. With no "insertion" file the hook's result stays 1 and the first card is processed as
// usual.
TEST_F(HostTest, HooksDecideOnInsertionAndOnEachRemoval)
{
    InstallLibrary("certprop_test_hooks.dll", HOOK_LIBRARY);
    // The value is given without ".dll", though the library is installed with it.
    SetText(kCertPropKey + u"\\Extensions"s, u"DllName", u"certprop_test_hooks");
    std::filesystem::create_directories(Root() / "hooks");
    // The temporary stream closes at the end of the statement, so the whole line is in the file
    // before the host can read it.
    std::ofstream(Root() / "hooks" / "keep") << "Alpha Exchange\n";
    StartWithCard();
    Remove();
    // OnPreRemove answers 0 for this name, which keeps the certificate, and 1 for the other.
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange"}));
    std::ifstream post(Root() / "hooks" / "postremove");
    std::string line, all;
    while (std::getline(post, line))
        all += line + ";";
    // The post-remove hook runs for the certificate that was really deleted; the kept one got its
    // pre-remove call, as the count of 2 shows, but no entry here.
    EXPECT_EQ(all, "Alpha Signature;");
    EXPECT_EQ(Count("Calling pre-remove trigger..."), 2u);

    std::ofstream(Root() / "hooks" / "insertion") << "0\n";
    // The kept certificate would still be in "MY"; clearing the store makes its emptiness below
    // prove that the refused insertion exported nothing.
    std::filesystem::remove_all(Root() / "certstore");
    Insert();
    EXPECT_EQ(Count("Smart card insertion detected on reader "s + kReader + " unprocessed."), 1u);
    EXPECT_TRUE(Subjects("MY").empty());
    // A refusal by the hook stops the export but not the audit line.
    ASSERT_TRUE(WaitForLines(AuditLog(), "Smart card inserted,"s + kReader, 1));
}

TEST_F(HostTest, TheSystemsOwnPropagationTurnsExportsOffButNotTheAudit)
{
    SetDword(kNotifyKey, u"Enabled", 1);
    ASSERT_EQ(Host().Command("start"), "ok start");
    // With exports off no export line will come, so StartWithCard() would wait in vain; the end of
    // the observer's initialisation serves as the signal instead.
    ASSERT_TRUE(WaitForLines(DebugLog(), "Leaving CEventObserver::InitializeState", 1));
    Remove();
    Insert();
    ASSERT_TRUE(WaitForLines(AuditLog(), "Smart card inserted,"s + kReader, 1));
    EXPECT_EQ(CountLines(LogLines(AuditLog()), "Smart card removed,"s + kReader), 1u);
    // Stronger than an empty store: no card object was even constructed, neither for the card at
    // the start nor for the one inserted later.
    EXPECT_EQ(Count("Leaving CSmartCard::CSmartCard"), 0u);
    EXPECT_TRUE(Subjects("MY").empty());
}

TEST_F(HostTest, AnEqualNamedCertificateThatIsNotSelfSignedStaysOutOfRoot)
{
    const Certificates& c = TheCertificates();
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kSecondReader);
    // Written before the start, so that the host finds both cards at once and the two exports
    // awaited below cover one card each.
    Personalise(kSecondReader, {{"imposter", &c.imposter, nullptr}});
    StartWithCard(2);
    // The imposter is accepted into "MY" like an end-entity certificate, while "ROOT" keeps the
    // real root alone.
    EXPECT_EQ(Subjects("ROOT"), (Names{"Videvov Test Root"}));
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature", "Imposter"}));
}

TEST_F(HostTest, RemovingOneOfTwoCardsWithEqualContainerNamesLeavesTheOther)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kSecondReader);
    // The container is named "alpha" as on the first card, so a removal that went by container and
    // provider name alone would take this card's certificate too.
    Personalise(kSecondReader, {{"alpha", &TheCertificates().other, nullptr}});
    StartWithCard(2);
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature", "Other Card"}));
    Remove();
    EXPECT_EQ(Subjects("MY"), (Names{"Other Card"}));
    Remove(kSecondReader);
    EXPECT_TRUE(Subjects("MY").empty());
}

// The log file must not exist although Debug is 1 and LogFile is set: these entries return before
// anything is logged. The host's own argument errors come last and are answered on the command
// channel.
TEST_F(HostTest, EntriesBeforeAnyStartDoNothingAndWriteNoLog)
{
    for (const char* command : {"resume", "stop", "suspend"})
        EXPECT_EQ(Host().Command(command), "ok "s + command);
    EXPECT_EQ(Host().Command("unload"), "ok unload");
    EXPECT_FALSE(std::filesystem::exists(DebugLog()));
    EXPECT_EQ(Host().Command("bogus"), "error unknown command: bogus");
    EXPECT_EQ(Host().Command("start x"), "error not a uid: x");
    EXPECT_EQ(Host().Command("stop 1"), "error stop takes no argument");
}

// A readers file the card I/O layer refuses (a line without its "=") is told
// on standard error with the file's name and counts as no reader: the
// monitor's thread goes on and finds the card once the file is mended.
TEST_F(HostTest, AReadersFileWithALineWithoutItsSeparatorIsToldAndOutlived)
{
    const auto readers = iop::CSimulatedReaders::ConfigFile();
    // Read before the bad line is appended, so the file can be put back exactly as it was.
    const std::string good = ReadText(readers);
    std::ofstream(readers, std::ios::app) << "no separator here\n";
    const auto errors = Root() / "host-errors.txt";
    // Standard error is pointed at the file just while the host is created, then restored from
    // this duplicate, so the test's own messages still reach the usual place.
    const int saved = dup(2);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, 2);
    close(file);
    Host();  // its standard error goes to the file
    dup2(saved, 2);
    close(saved);

    ASSERT_EQ(Host().Command("start"), "ok start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The file is mended only after the complaint has appeared. Mended earlier, the host might
    // never have read the bad line, and the test would prove nothing.
    while (ReadText(errors).find(readers.string()) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadText(errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ofstream(readers, std::ios::trunc) << good;
    // No second start is sent, so this export shows that the thread from the first one is still
    // alive.
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 1));
}

TEST_F(HostTest, TwoStartsMakeOneObjectAndOneThread)
{
    StartWithCard();
    ASSERT_EQ(Host().Command("start"), "ok start");
    Remove();
    Insert();
    // One export from the first start and one from the insertion; a second monitor thread would
    // show in the thread ids gathered below.
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 2));
    EXPECT_EQ(Count("Creating CScCertProp instance with no impersonation token..."), 1u);
    EXPECT_EQ(Count("Using existing CScCertProp instance with new impersonation token 0x00000000..."), 1u);
    // Collects the distinct thread ids from the monitor's state lines: the 15 characters are "tid:
    // " and the ten that follow it.
    std::set<std::string> threads;
    for (const auto& line : LogLines(DebugLog()))
        if (line.find("dwCurrentState of reader") != std::string::npos)
            threads.insert(line.substr(line.find("tid: "), 15));
    EXPECT_EQ(threads.size(), 1u);

    // Stop waits for the thread; resume starts a new one that finds the card.
    ASSERT_EQ(Host().Command("stop"), "ok stop");
    // Read straight after the reply, without waiting, because the stop must not answer before the
    // thread has ended.
    EXPECT_EQ(Count("Thread procedure has ended."), 1u);
    ASSERT_EQ(Host().Command("resume"), "ok resume");
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 3));
}

TEST_F(HostTest, PurgeAtLogonRunsBeforeTheMonitorExportsThePresentCard)
{
    SetDword(kCertPropKey, u"PurgeAtLogon", 1);
    // Bears the maker's name and is in the store before the start, so it has to be gone by the
    // time the card's certificates are there.
    AddSoftware("stale", kMaker);
    StartWithCard();
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
    const auto lines = LogLines(DebugLog());
    auto purge = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Purging certificates on start-up...") != std::string::npos;
    });
    auto exported = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find(kExported) != std::string::npos; });
    // If the purge line were missing, its iterator would be the end of the list and the comparison
    // would fail.
    EXPECT_LT(purge, exported);
}

TEST_F(HostTest, AStartWithAnotherUsersTokenExportsIntoThatUsersStore)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root makes tokens of other users";
    // The host works as other users below, and they must be able to pass through the test's folder
    // to reach what lies in it.
    chmod(Root().c_str(), 0755);
    ASSERT_EQ(Host().Command("start 4242"), "ok start");
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 1));
    // Stopping first ends the monitoring for user 4242 with the card still present, so the later
    // removal touches the store of 4343 alone.
    ASSERT_EQ(Host().Command("stop"), "ok stop");
    ASSERT_EQ(Host().Command("start 4343"), "ok start");
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 2));
    Remove();
    EXPECT_TRUE(Subjects("MY", 4343).empty());
    Insert();
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 3));
    EXPECT_EQ(Subjects("MY", 4343), (Names{"Alpha Exchange", "Alpha Signature"}));
    EXPECT_EQ(Subjects("MY", 4242), (Names{"Alpha Exchange", "Alpha Signature"}));  // stopped: not removed
    // The host itself runs as root, so a certificate here would mean that an export had missed the
    // user of the token.
    EXPECT_TRUE(Subjects("MY", 0).empty());
    // Each user's store is that user's alone: no other user may look into it.
    for (uid_t user : {4242u, 4343u}) {
        const auto folder = Root() / "certstore" / "users" / std::to_string(user);
        struct stat base {};
        ASSERT_EQ(lstat(folder.c_str(), &base), 0);
        // The mask picks out the rights of group and others: 0700 leaves 0 and passes, 0750 leaves
        // 050 and fails.
        EXPECT_EQ(base.st_mode & 077, 0u) << folder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            struct stat info {};
            // lstat looks at the entry itself, so a symbolic link is judged by its own owner and
            // not by its target's.
            ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, user) << entry.path();
        }
    }
}

TEST_F(HostTest, UnloadWithACardPresentRemovesItsCertificatesAndCyclesRunClean)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The log is kept across the cycles, so cycle 0 waits for 1 export, cycle 1 for 2 and
        // cycle 2 for 3, which is why the start after the loop waits for 4.
        StartWithCard(static_cast<std::size_t>(cycle) + 1);
        EXPECT_EQ(Subjects("MY").size(), 2u);
        // Unload while the thread still runs: the thread removes them as it ends.
        EXPECT_EQ(Host().Command("unload"), "ok unload");
        EXPECT_TRUE(BecomesEmpty("MY")) << "cycle " << cycle;
    }
    // Loaded and started, then stopped and unloaded: the unloading thread removes them.
    StartWithCard(4);
    ASSERT_EQ(Host().Command("stop"), "ok stop");
    // Stopping alone removes nothing; the certificates go with the unload.
    EXPECT_EQ(Subjects("MY").size(), 2u);
    EXPECT_EQ(Host().Command("unload"), "ok unload");
    // No waiting here, unlike in the cycles: no thread is left to do the work later, so it is done
    // before the unload is answered.
    EXPECT_TRUE(Subjects("MY").empty());
    EXPECT_EQ(m_host->Quit(), 0);
    m_host.reset();
}

// A quit within moments of an insertion finds the monitor thread at the new
// card: the host must wait for it before its static objects go, whatever
// they are and whenever they were made. Spread over the first 50 ms of the
// insertion's handling.
TEST_F(HostTest, QuitRightAfterAnInsertionEndsClean)
{
    for (int run = 0; run < 10; ++run) {
        // An old log would already hold an export line and let StartWithCard() return before this
        // run's export.
        std::filesystem::remove(DebugLog());
        StartWithCard();
        Remove();
        const std::string handling = "Processing smart card inserted into reader";
        const std::size_t before = Count(handling);
        // Insert() would wait until the insertion has been handled, and the moment this test aims
        // at would be over; the log line awaited next marks its beginning instead.
        iop::CSimulatedReaders::InsertCard(kReader);
        ASSERT_TRUE(WaitForLines(DebugLog(), handling, before + 1));
        // Delays go from 0 to 45 ms in steps of 5, so the ten runs quit at different points of the
        // handling.
        std::this_thread::sleep_for(std::chrono::milliseconds(run * 5));
        EXPECT_EQ(m_host->Quit(), 0) << "run " << run;
        m_host.reset();
    }
}

} // namespace
