// Personalisation of the blank GSC-IS card through a real pcscd: the card
// enters vsmartcard-vpcd's virtual reader through the card bridge. Needs the
// pcscd test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "ClientView.h"
#include "GscisCards.h"
#include "Profiles.h"

#include "gscinit/Errors.h"
#include "gscinit/KsmGscInit.h"

#include "cci/Card.h"
#include "cci/GscisProxy.h"
#include "cci/Pin.h"

#include "cardsim/GscisEdgeCard.h"
#include "iop/IOP.h"

#include "testing/root.h"

#include <fstream>

namespace gscinit {
namespace {

// The length comes from the string, so no terminating zero becomes part of a PIN.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class PersonalizePcscTest : public iop::testing::CBridgedCardTest {
protected:
    // Runs after a failed assertion too, so the proxy installed by the test does not stay loaded
    // for the next one.
    void TearDown() override
    {
        CBridgedCardTest::TearDown();
        cci::UnloadGscProxy();
    }
};

TEST_F(PersonalizePcscTest, TheBlankCardIsPersonalisedAndOpensInTheCardLibrary)
{
    const auto factory = cardsim::CGscisEdgeCard::FactoryKeys();
    ASSERT_NO_FATAL_FAILURE(Insert(cardsim::CGscisEdgeCard::Blank(factory, false, false)));
    const auto folder = videvov::testing::CurrentRoot() / "applets";
    std::filesystem::create_directories(folder);
    // Each load file repeats the fourth letter of its name 300 times, more than the 255 data bytes
    // of a short command.
    for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
        std::ofstream(folder / (std::string(package) + ".cap")) << std::string(300, package[3]);

    CDataModelSet models(GSCINIT_DATAMODEL);
    CGSCCardProfile profile = BuiltProfile(models);
    std::vector<int> codes;
    {
        // The inner scope closes this connection before the card library opens the same reader
        // below.
        auto card = iop::CIOP::Connect(iop::testing::kVirtualReader, false);
        CKsmGscInit engine(0, 1);
        engine.SetAppletSourceDir(folder.string());
        // Returning 1 lets the run go on; the codes are kept to compare their order afterwards.
        engine.setProgressCallback([&](int, int, int code) {
            codes.push_back(code);
            return 1;
        });
        engine.Init(*card);
        engine.SetInitialPinValue(Secure("2468"));
        engine.SetInitialUnblockPinValue(Secure("13572468"));
        engine.setGeneratePinProtectionRsaOnCard();
        engine.SerializeProfile(profile);
        CGSCPinPolicy policy;
        engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
        // Cleared so that the comparison with the profile's policy rests on the remaining fields.
        policy.policyOnCard = false;
        EXPECT_EQ(policy, *profile.getUserPIN());
    }
    // The same fourteen codes as in the in-process test, so the real reader changes nothing in the
    // order of steps.
    EXPECT_EQ(codes, (std::vector<int>{9, 10, 11, 12, 0, 1, 2, 4, 4, 4, 3, 3, 5, 5}));

    // Installed once the card is personalised, as both the library and the outside clients reach
    // the card through it.
    gscistest::InstallGscProxy();
    {
        cci::CCardHandle card(iop::testing::kVirtualReader);
        EXPECT_EQ(card->Label(), "Perso test card");
        card->Pin(0)->Verify(Secure("2468"));
    }
    const ClientView view = ViewOf(iop::testing::kVirtualReader);
    // rfind from position 0 returns 0 just when the line begins with this text; what follows the
    // last bracket is left open.
    EXPECT_EQ(view.tokenLine.rfind("token " + view.slot + " [Perso test card] [Vorlent] [Videvov GSC Edge] [", 0), 0u)
        << view.tokenLine;
}

} // namespace
} // namespace gscinit
