// The package end to end: vrlCertPropHost loads it, a simulated applet card in
// an embedded reader, the card provider reading it.
#include "PackageCards.h"

#include "win/errors.h"

#include <sys/stat.h>

namespace {

using namespace certprop::testing;
using namespace std::string_literals;
using iop::testing::kReader;

[[maybe_unused]] constexpr char kSecondReader[] = "Videvov Simulated Reader 1";
constexpr char16_t kMaker[] = u"Vorlent Cryptographic Service Provider";
const std::string kExported = "Leaving CSmartCard::ExportCertificates";
const std::string kRemoved = "Leaving CEventObserver::OnCardRemoval";

std::filesystem::path DebugLog() { return Root() / "cp.log"; }
std::filesystem::path AuditLog() { return Root() / "audit.log"; }

[[maybe_unused]] std::string Hex(const cardsim::Bytes& bytes, bool padded)
{
    std::string text;
    char digits[3];
    for (auto byte : bytes) {
        std::snprintf(digits, sizeof digits, padded ? "%02X" : "%X", byte);
        text += digits;
    }
    return text;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallLibrary("winscard.dll", REAL_WINSCARD);
        InstallLibrary("vrlCertProp.dll", VRL_CERTPROP);
        cardcsp::testing::InstallCardProvider();
        iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107));
        Personalise(kReader, StandardLayout());
        RegisterAppletCard();
        SetDword(kCertPropKey, u"Debug", 1);
        SetText(kCertPropKey, u"LogFile", DebugLog().u16string());
        SetText(kCertPropKey, u"AuditFileName", AuditLog().u16string());
        for (auto name : {u"AuditInsertATR", u"AuditInsertCardLabel", u"AuditInsertCardSerialNumber",
                          u"AuditInsertCardType", u"AuditInsertions", u"AuditRemovals"})
            SetDword(kCertPropKey, name, 1);
        SetDword(kCertPropKey, u"IgnoreRemovals", 0);
        SmartCardCSPs(u"Vorlent Cryptographic Service Provider\0\0"s);
    }
    void TearDown() override
    {
        if (m_host)
            EXPECT_EQ(m_host->Quit(), 0);
        m_host.reset();
    }

    void SmartCardCSPs(const std::u16string& list) { SetText(kCertPropKey, u"SmartCardCSPs", list, REG_MULTI_SZ); }

    CHostProcess& Host()
    {
        if (!m_host)
            m_host = std::make_unique<CHostProcess>(VRL_CERTPROP_HOST);
        return *m_host;
    }

    // Starts the package and waits until the present card's certificates went out.
    void StartWithCard(std::size_t exports = 1)
    {
        ASSERT_EQ(Host().Command("start"), "ok start");
        ASSERT_TRUE(WaitForLines(DebugLog(), kExported, exports));
    }

    std::size_t Count(const std::string& part) const { return CountLines(LogLines(DebugLog()), part); }

    // Removes the card and waits until the package has handled it.
    void Remove(const std::string& reader = kReader)
    {
        const std::size_t before = Count(kRemoved);
        iop::CSimulatedReaders::RemoveCard(reader);
        ASSERT_TRUE(WaitForLines(DebugLog(), kRemoved, before + 1));
    }
    void Insert(const std::string& reader = kReader)
    {
        const std::size_t before = Count("Leaving CEventObserver::OnCardInsertion");
        iop::CSimulatedReaders::InsertCard(reader);
        ASSERT_TRUE(WaitForLines(DebugLog(), "Leaving CEventObserver::OnCardInsertion", before + 1));
    }

    std::unique_ptr<CHostProcess> m_host;
};

struct KeyProvider {
    std::string container, provider;
    DWORD keySpec;
    std::string friendlyName;
};

KeyProvider PropertiesOf(const scu::Blob& der)
{
    KeyProvider found{};
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        if (scu::Blob(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded) != der)
            continue;
        DWORD size = 0;
        CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
            auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
            found.container = win::ToNarrow(info->pwszContainerName);
            found.provider = win::ToNarrow(info->pwszProvName);
            found.keySpec = info->dwKeySpec;
        }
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

TEST_F(HostTest, TheCardsCertificatesLandInMyCaAndRootWithTheirKeysAndNames)
{
    SetDword(kCertPropKey, u"FriendlyNameType", 4);
    StartWithCard();
    const Certificates& c = TheCertificates();
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
    EXPECT_EQ(Subjects("CA"), (Names{"Videvov Test Intermediate"}));
    EXPECT_EQ(Subjects("ROOT"), (Names{"Videvov Test Root"}));

    for (const auto& [hash, der] : StoreFiles("MY")) {
        const auto file = Root() / "certstore" / "users" / std::to_string(getuid()) / "MY" / (hash + ".cer");
        const std::string shown = Openssl("x509 -inform DER -noout -subject -fingerprint -sha1 -in " + file.string());
        std::string fingerprint = shown.substr(shown.find('=', shown.find("Fingerprint")) + 1);
        fingerprint.erase(std::remove_if(fingerprint.begin(), fingerprint.end(),
                                         [](char ch) { return ch == ':' || ch == '\n'; }),
                          fingerprint.end());
        EXPECT_EQ(fingerprint, hash);
        EXPECT_TRUE(der == c.exchange.der || der == c.signature.der) << shown;
    }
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
        PCCERT_CONTEXT context = CertEnumCertificatesInStore(handle, nullptr);
        ASSERT_NE(context, nullptr) << store;
        DWORD size = 0;
        ASSERT_TRUE(CertGetEnhancedKeyUsage(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size));
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
        ASSERT_TRUE(CertGetEnhancedKeyUsage(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size));
        EXPECT_EQ(std::vector<std::string>(usage->rgpszUsageIdentifier, usage->rgpszUsageIdentifier + usage->cUsageIdentifier),
                  (std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.3",
                                            "1.3.6.1.5.5.7.3.4"}));
        CertFreeCertificateContext(context);
        CertCloseStore(handle, 0);
    }

    // The exchange key comes first: the signature-only container fails its exchange key before exporting.
    const auto lines = LogLines(DebugLog());
    auto at = [&](const std::string& part, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos)
                return i;
        return lines.size();
    };
    const std::size_t intermediate = at("Exporting certificates for smart card in reader \\\\.\\"s + kReader + "\\intermediate");
    ASSERT_LT(intermediate, lines.size());
    EXPECT_LT(at("CryptGetUserKey, dwKeySpec = AT_KEYEXCHANGE, failed", intermediate),
              at("CA Certificate successfully exported", intermediate));
    const std::size_t root = at("Exporting certificates for smart card in reader \\\\.\\"s + kReader + "\\root");
    EXPECT_LT(at("CA Certificate successfully exported", root), at("CryptGetUserKey, dwKeySpec = AT_SIGNATURE, failed", root));
    EXPECT_LT(at("Found container alpha"), lines.size());
    EXPECT_LT(at("The cryptographic provider for the smart card is Vorlent Cryptographic Service Provider"), lines.size());
}

} // namespace
