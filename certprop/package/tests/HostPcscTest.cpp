// The package end to end through a real pcscd: vrlCertPropHost, a simulated
// applet card in vsmartcard-vpcd's virtual reader through the card bridge.
// Needs the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "PackageCards.h"

namespace {

using namespace certprop::testing;
using namespace std::string_literals;
using iop::testing::kVirtualReader;

class HostPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(cardsim::PersonalisedAppletCard(0x0107)); }
};

TEST_F(HostPcscTest, TheCardsCertificatesComeWithItAndGoWithIt)
{
    // Libraries, card contents and registry values are all in place before the host process is
    // created, so its first start already finds them.
    InstallLibrary("winscard.dll", REAL_WINSCARD);
    InstallLibrary("vrlCertProp.dll", VRL_CERTPROP);
    cardcsp::testing::InstallCardProvider();
    Personalise(kVirtualReader, StandardLayout());
    RegisterAppletCard();
    const auto debugLog = Root() / "cp.log", auditLog = Root() / "audit.log";
    SetDword(kCertPropKey, u"Debug", 1);
    SetText(kCertPropKey, u"LogFile", debugLog.u16string());
    SetText(kCertPropKey, u"AuditFileName", auditLog.u16string());
    SetDword(kCertPropKey, u"AuditInsertATR", 1);
    SetDword(kCertPropKey, u"IgnoreRemovals", 0);
    // The s suffix keeps both embedded terminators in the string's length; as a plain character
    // pointer the list would end at the first of them.
    SetText(kCertPropKey, u"SmartCardCSPs", u"Vorlent Cryptographic Service Provider\0\0"s, REG_MULTI_SZ);

    CHostProcess host(VRL_CERTPROP_HOST);
    ASSERT_EQ(host.Command("start"), "ok start");
    // Counts run over the whole log, so the first export waits for 1 such line here and the export
    // after reinsertion waits for 2.
    ASSERT_TRUE(WaitForLines(debugLog, "Leaving CSmartCard::ExportCertificates", 1));
    using Names = std::set<std::string>;
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
    EXPECT_EQ(Subjects("CA"), (Names{"Videvov Test Intermediate"}));
    EXPECT_EQ(Subjects("ROOT"), (Names{"Videvov Test Root"}));

    // The bridge takes the card out on SIGUSR1 and puts it back on SIGUSR2. Its reply confirms the
    // card's move alone; the log line awaited next shows that the package has dealt with it.
    Bridge().Signal(SIGUSR1);
    ASSERT_EQ(Bridge().ReadLine(), "removed");
    ASSERT_TRUE(WaitForLines(debugLog, "Leaving CSmartCard::DeleteCertificates", 1));
    EXPECT_TRUE(Subjects("MY").empty());
    Bridge().Signal(SIGUSR2);
    ASSERT_EQ(Bridge().ReadLine(), "inserted");
    ASSERT_TRUE(WaitForLines(debugLog, "Leaving CSmartCard::ExportCertificates", 2));
    EXPECT_EQ(Subjects("MY"), (Names{"Alpha Exchange", "Alpha Signature"}));
    ASSERT_TRUE(WaitForLines(auditLog, "Smart card inserted,"s + kVirtualReader + ",", 1));
    // A removal line names the reader and leaves the four card fields empty, hence the four
    // commas.
    EXPECT_EQ(CountLines(LogLines(auditLog), "Smart card removed,"s + kVirtualReader + ",,,,"), 1u);
    EXPECT_EQ(host.Quit(), 0);
}

} // namespace
