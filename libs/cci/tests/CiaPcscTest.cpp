// The ISO 7816-15 PKI card through a real pcscd, with secure messaging: the
// card enters vsmartcard-vpcd's virtual reader through the card bridge.
// Needs the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "CiaCards.h"
#include "FileSystemCards.h"
#include "Processes.h"

#include "cci/Certificate.h"
#include "cci/CiaCard.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeHelpers.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "cardsim/IsoPkiCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using iop::testing::kVirtualReader;

bool Wait(const char* state) { return iop::testing::Run({VRL_PCSC_WAIT, kVirtualReader, state, "10"}) == 0; }

class CiaPcscTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_claim = std::make_unique<iop::testing::CVirtualReaderLock>();
        auto readers = iop::CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end())
            GTEST_SKIP() << "pcscd with the virtual reader \"" << kVirtualReader << "\" is not running";
        ASSERT_TRUE(Wait("absent")) << "another card program holds the virtual reader";
        std::filesystem::path image = videvov::RootDir() / "pcsc.card";
        cardsim::CSimulatedCard::Create(image, cardsim::CIsoPkiCard(true));
        m_bridge = std::make_unique<iop::testing::CProcess>(
            std::vector<std::string>{VRL_CARD_BRIDGE, "--image", image});
        ASSERT_EQ(m_bridge->ReadLine(), "inserted");
        ASSERT_TRUE(Wait("present"));
    }

    void TearDown() override
    {
        if (m_bridge) {
            m_bridge.reset();
            Wait("absent");
        }
        m_claim.reset();
    }

    std::unique_ptr<iop::testing::CVirtualReaderLock> m_claim;
    std::unique_ptr<iop::testing::CProcess> m_bridge;
};

TEST_F(CiaPcscTest, TheCardOpensAndSignsUnderSecureMessaging)
{
    cci::CCardHandle card(kVirtualReader);
    ASSERT_NE(dynamic_cast<cci::CCiaCard*>(card.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<cci::CCiaCard&>(*card).Application().SecureMessagingOn());
    cci::CContainerHandle container = card->DefaultContainer();
    ASSERT_TRUE(container);
    cci::CKeyPairHandle pair = container->ExchangeKeyPair();
    cci::CCertificateInfo certificate(dynamic_cast<cci::CCompressedValue&>(*pair->Certificate()).Value());
    EXPECT_EQ(container->Name(), certificate.KeyGuidText());

    const char pin[] = "1234";
    card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>(pin), 4));
    scu::Blob digestInfo = fscards::DigestInfo("through pcscd");
    scu::Blob signature = pair->PrivateKey()->DoSign(cci::PadPkcs1Type1Reversed(3, fscards::Reversed(digestInfo)));
    EXPECT_TRUE(ciacards::OpensslVerifies("user-key.pem", digestInfo, fscards::Reversed(signature)));
}

} // namespace
