// The road of a signature on simulated applet cards, in process.
#include "AppletRoad.h"

#include "Causes.h"

#include "cci/EdgeHelpers.h"

#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

namespace {

// The parameter goes straight into PersonalisedAppletCard, so each test of this suite runs once
// for every value in the list that instantiates it.
class AppletRoad : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(AppletRoad, ContainerKeysAndCertificate) {
    const auto image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(GetParam()));
    road::Run(iop::testing::kReader, image);
}

TEST_P(AppletRoad, AFailureInTheMiddleOfKeyGenerationLeavesNoSlotInUse) {
    {
        const auto image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(GetParam()));
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(road::Secure(cardsim::kAppletUserPin));
        cci::CPrivateKeyHandle key = road::NewKey(card);
        // The fault is armed only now, after the PIN check and the creation of the key object, so
        // that it strikes the generation and not the setup.
        cardsim::InjectFault(image, cardsim::Fault{0xD2, cardsim::Fault::fkStatus, 0x6581});
        EXPECT_THROW(key->GenerateKeyPair(3, {0x01, 0x00, 0x01}), iop::CSmartCard::Exception);
        EXPECT_EQ(0u, road::SlotsInUse(image));
        // The failed generation leaves the key object without a modulus, so asking for its length
        // raises ccBadValue. The same handle can then generate again: the fault does not strike a
        // second time, and exactly one slot is taken.
        EXPECT_EQ(cci::ccBadValue, CauseOf([&] { key->ModulusLength(); }));
        key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
        EXPECT_EQ(1u, road::SlotsInUse(image));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, AppletRoad, ::testing::Values(0x0100, 0x0101, 0x0107));

} // namespace

namespace {

// The demo card of vrlPersonalise: one container whose exchange key pair
// holds a key generated on the card, its public key and its certificate.
TEST(Personalise, TheDemoCardHoldsAContainerWithKeyAndCertificate) {
    const auto image = videvov::testing::CurrentRoot() / "demo.card";
    // The tool runs as a process of its own. Its zero exit status is asserted first because
    // everything below reads the image it wrote.
    ASSERT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " " + image.string() + " >/dev/null 2>&1").c_str()));
    iop::CSimulatedReaders::Add(iop::testing::kReader, image);
    cci::CCardHandle card(iop::testing::kReader);
    cci::CContainerHandle container = card->DefaultContainer();
    ASSERT_TRUE(container);
    EXPECT_EQ("Videvov Demo", container->Name());
    cci::CKeyPairHandle pair = container->ExchangeKeyPair();
    ASSERT_TRUE(pair->PrivateKey() && pair->PublicKey() && pair->Certificate());
    const scu::Blob der = dynamic_cast<cci::CCompressedValue&>(*pair->Certificate()).Value();
    const scu::Blob modulus = pair->PrivateKey()->KeyValue().Modulus;
    // The key value holds its modulus in the opposite byte order to the certificate, so one of the
    // two is reversed before they are compared.
    EXPECT_EQ(cci::CCertificateInfo(der).Modulus(), scu::Reversed(modulus));
    EXPECT_EQ(pair->Certificate()->ID(), pair->PrivateKey()->ID());
    card->Pin(0)->Verify(road::Secure(cardsim::kAppletUserPin));
    EXPECT_TRUE(road::Signs(pair->PrivateKey(), openssl::PublicKeyFile(modulus, {0x01, 0x00, 0x01})));
}

} // namespace
