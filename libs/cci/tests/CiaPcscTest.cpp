// The ISO 7816-15 PKI card through a real pcscd, with secure messaging: the
// card enters vsmartcard-vpcd's virtual reader through the card bridge.
// Needs the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "CiaCards.h"
#include "FileSystemCards.h"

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

namespace {

using iop::testing::kVirtualReader;

class CiaPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(cardsim::CIsoPkiCard(true)); }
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
    scu::Blob signature = pair->PrivateKey()->DoSign(cci::PadPkcs1Type1Reversed(3, scu::Reversed(digestInfo)));
    EXPECT_TRUE(ciacards::OpensslVerifies("user-key.pem", digestInfo, scu::Reversed(signature)));
}

} // namespace
