// The module's kept token answers beside other programs on the same card: a
// logged-in application keeps its login while the module reads the token,
// writes through every edge show at the module's next query, and a card of
// no known format is not asked again until something changes on it.
#include "Cards.h"
#include "Cryptoki.h"
#include "GscisCards.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cardsim/JavaCard.h"
#include "cardsim/SimulatedCard.h"
#include "cardsim/SuiteLoadFiles.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/EdgeHelpers.h"
#include "cci/GscisProxy.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "iop/IOP.h"
#include "iop/SmartCard.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "Processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace tokencache {

constexpr const char* kReader = "Reader A";

scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string Label(const CK_TOKEN_INFO& info)
{
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    return label.substr(0, label.find_last_not_of(' ') + 1);
}

// A signature with the card's first private key (a 1024-bit key), through
// the card library as an application makes it.
void SignOnce(const cci::CCardHandle& card)
{
    for (const cci::CContainerHandle& container : card->Containers(3))
        if (cci::CPrivateKeyHandle key = container->ExchangeKeyPair()->PrivateKey()) {
            key->DoSign(cci::PadPkcs1Type1Reversed(3, scu::Blob(35, 0x5A)));
            return;
        }
    FAIL() << "no private key";
}

// The embedded readers only: no PC/SC reader of the machine takes part.
class TokenCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
    void TearDown() override
    {
        C_Finalize(nullptr);
        cci::UnloadGscProxy();
    }

    // The module's warm queries of slot 1 after a cold one: the APDUs they sent.
    static std::vector<std::string> WarmQueries(const std::filesystem::path& image, CK_RV expected)
    {
        CK_TOKEN_INFO info;
        EXPECT_EQ(C_GetTokenInfo(1, &info), expected);
        cardsim::StartTrace(image);
        CK_ULONG count = 0;
        EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        CK_SLOT_INFO slot;
        EXPECT_EQ(C_GetSlotInfo(1, &slot), CKR_OK);
        EXPECT_EQ(C_GetTokenInfo(1, &info), expected);
        return cardsim::ReadTrace(image);
    }
};

// The ISO 7816-15 cards, with and without secure messaging: the module's
// reading of the token leaves the application's login in place, and a reset
// by another program does not make the module read the card again.
TEST_F(TokenCache, ALoggedInApplicationSignsOnWhileTheModuleReadsTheToken)
{
    for (bool secureMessaging : {false, true}) {
        SCOPED_TRACE(secureMessaging ? "secure messaging" : "plain");
        const auto image = iop::testing::AddSimulatedCard(cardsim::CIsoPkiCard(secureMessaging), kReader);
        cci::CCardHandle application(kReader);
        application->Pin(0)->Verify(Secure("1234"));
        SignOnce(application);

        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
        EXPECT_NO_THROW(SignOnce(application)) << "the module's connection ended the login";
        {
            cci::CCardHandle other(kReader);
            EXPECT_EQ(other->Label(), "Videvov PKI card");
        }
        EXPECT_NO_THROW(SignOnce(application)) << "another connection ended the login";

        // A reset changes nothing the token reports: the next queries send nothing.
        EXPECT_EQ(WarmQueries(image, CKR_OK), std::vector<std::string>{});
        iop::CIOP::Connect(kReader)->ResetCard();
        cardsim::StartTrace(image);
        ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
        EXPECT_EQ(cardsim::ReadTrace(image), std::vector<std::string>{}) << "read again after a reset";
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// A label written through the card library on a card of each writable edge
// is the module's next answer.
TEST_F(TokenCache, ALabelWrittenThroughAnEdgeIsTheNextAnswer)
{
    gscistest::InstallGscProxy();
    struct Case {
        const char* what;
        std::unique_ptr<cardsim::CCardModel> card;
        std::string pin;
    };
    Case cases[] = {
        {"GSC-IS edge", std::make_unique<cardsim::CGscisEdgeCard>(), "12345678"},
        {"applet", std::make_unique<cardsim::CCryptoAppletCard>(cardsim::PersonalisedAppletCard(0x0107)), "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iop::testing::AddSimulatedCard(*c.card, kReader);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
        {
            cci::CCardHandle writer(kReader);
            writer->Pin(0)->Verify(Secure(c.pin));
            writer->SetLabel("Renamed " + std::string(c.what));
        }
        ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
        EXPECT_EQ(Label(info), "Renamed " + std::string(c.what));
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// Another process writes the label and then takes the card out while the
// module answers warm queries: each change is the module's next answer.
TEST_F(TokenCache, AnotherProcessesWriteAndRemovalAreTheNextAnswers)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kReader);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
    const std::string before = Label(info);
    iop::testing::CChild other([](const std::function<void(const std::string&)>& send) {
        {
            cci::CCardHandle writer(kReader);
            writer->Pin(0)->Verify(Secure("1234"));
            writer->SetLabel("Written elsewhere");
        }
        send("written");
        return 0;
    });
    // Warm queries until the other process says it wrote; each answers one of the two labels.
    while (!other.HasLine()) {
        ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
        ASSERT_TRUE(Label(info) == before || Label(info) == "Written elsewhere") << Label(info);
    }
    ASSERT_EQ(other.ReadLine(), "written");
    ASSERT_EQ(other.Wait(), 0);
    ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(Label(info), "Written elsewhere");

    iop::testing::CChild remover([](const std::function<void(const std::string&)>&) {
        iop::CSimulatedReaders::RemoveCard(kReader);
        return 0;
    });
    ASSERT_EQ(remover.Wait(), 0);
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 1;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
}

// A blank Java card: its verdict is kept, so warm queries send nothing; the
// suite's PKI applet loaded and installed in place makes it a token at the
// next query.
TEST_F(TokenCache, ABlankCardIsAskedAgainOnlyAfterItIsPersonalisedInPlace)
{
    const auto image =
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false), kReader);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(WarmQueries(image, CKR_TOKEN_NOT_RECOGNIZED), std::vector<std::string>{});

    {
        auto card = iop::CIOP::Connect(kReader);
        iop::CLockWrap lock(card->Lock());
        iop::CVisaOP& manager = card->VisaOP();
        const scu::Blob cardManager = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
        manager.SelectAID(cardManager.data(), static_cast<BYTE>(cardManager.size()));
        const cardsim::Bytes factory = cardsim::CJavaCard::FactoryKey();
        const scu::SecureBytes key(factory.data(), factory.size());
        manager.OpenSecureChannel(key, key, key, 0, iop::CVisaOP::kNoMac);
        const cardsim::SuiteLoadFile& pki = *cardsim::FindSuiteLoadFile("pki-0107.ijc");
        const cardsim::Bytes file = cardsim::MakeLoadFile(pki.spec);
        const scu::Blob package(pki.spec.package.begin(), pki.spec.package.end());
        manager.LoadFile(package, scu::Blob(file.begin(), file.end()));
        // Header flags 8B, two key slots of size 3, one of size 4.
        const scu::Blob block = {0x00, 0x00, 0x00, 0x00, 0x8B, 0x03, 0xE8, 0x07, 0xD0,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00};
        scu::Blob parameters = {0xC9, static_cast<unsigned char>(block.size())};
        parameters += block;
        manager.InstallApplet(package, scu::Blob(cardsim::kSuitePkiApplet.begin(), cardsim::kSuitePkiApplet.end()),
                              scu::Blob(cardsim::kSuitePkiInstance.begin(), cardsim::kSuitePkiInstance.end()), 0,
                              parameters, {});
    }
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
}

} // namespace tokencache
