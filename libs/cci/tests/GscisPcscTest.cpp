// The simulated GSC-IS cards through a real pcscd: the card enters
// vsmartcard-vpcd's virtual reader through the card bridge. Needs the pcscd
// test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "GscisCards.h"
#include "GscisRoad.h"

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/GscisCard.h"
#include "cci/GscisObjects.h"
#include "cci/GscisProxy.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "cci/PrivateKey.h"

namespace {

using gscistest::TestIdentity;
using iop::testing::kVirtualReader;

// std::string holds char while SecureBytes wants unsigned char, hence the cast; the bytes are
// copied one for one, with no terminator and no padding.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class GscisPcscTest : public iop::testing::CBridgedCardTest {
protected:
    // The base fixture takes the card down first, and the proxy library is unloaded after it.
    // PkiAppletCard gets here without having installed a proxy, so the unload must also work with
    // none loaded.
    void TearDown() override
    {
        CBridgedCardTest::TearDown();
        cci::UnloadGscProxy();
    }
};

TEST_F(GscisPcscTest, PkiAppletCard)
{
    cardsim::CGscisPkiCard model = gscistest::PkiCard();
    // A first part of 100 bytes and a second of 64.
    cardsim::Bytes buffer(164, 0x5A);
    // The buffer is a run of 0x5A, which parses as no certificate, so applet 2 is passed over when
    // the containers are listed below.
    model.SetApplet(2, {buffer, TestIdentity(2).modulus, TestIdentity(2).publicExponent,
                        TestIdentity(2).privateExponent});
    ASSERT_NO_FATAL_FAILURE(Insert(model));

    cci::CCardHandle card(kVirtualReader);
    ASSERT_NE(dynamic_cast<cci::CGscisCard*>(card.get()), nullptr);
    std::vector<cci::CContainerHandle> containers = card->Containers(1);
    ASSERT_EQ(containers.size(), 2u); // applet 2 holds no readable certificate
    EXPECT_EQ(static_cast<cci::CGscisContainer&>(*containers[0]).Applet(), 1);
    // The first byte of the buffer does not belong to the certificate data: 164 bytes go in and
    // 163 come back, joined across the 100-byte and 64-byte parts.
    EXPECT_EQ(static_cast<cci::CGscisCard&>(*card).AppletData(2).Certificate(),
              scu::Blob(buffer.begin() + 1, buffer.end()));

    cci::CKeyPairHandle pair = containers[1]->ExchangeKeyPair();
    EXPECT_EQ(static_cast<cci::CGscisCertificate&>(*pair->Certificate()).Value(), TestIdentity(0).certificate);

    cci::CPinHandle pin = card->Pin(0);
    pin->Verify(Secure("123456"));
    scu::Blob digest(32, 0xA5);
    // DoSign works in the opposite byte order to openssl, so the digest is reversed on the way in
    // and the signature on the way out.
    scu::Blob signature = scu::Reversed(pair->PrivateKey()->DoSign(scu::Reversed(digest)));
    EXPECT_TRUE(gscistest::Pkeyutl({"-verify", "-certin", "-inkey", gscistest::CertificateFile(TestIdentity(0)).string(),
                                    "-in", gscistest::WriteFile("digest", digest).string(), "-sigfile",
                                    gscistest::WriteFile("signature", signature).string()}));

    pin->Change(Secure("123456"), Secure("7654321"));
    pin->Verify(Secure("7654321"));
    EXPECT_EQ(pin->Status(), 2);
    EXPECT_EQ(pin->Policy()->MinLength(), 6u);
}

TEST_F(GscisPcscTest, EdgeCardKeysAndCertificates)
{
    gscistest::InstallGscProxy();
    // A failed assertion inside Insert would merely return from Insert; the macro ends the test as
    // well, so the road never runs without a card.
    ASSERT_NO_FATAL_FAILURE(Insert(cardsim::CGscisEdgeCard()));
    gscisroad::Keys(kVirtualReader, Image());
}

TEST_F(GscisPcscTest, EdgeCardPins)
{
    gscistest::InstallGscProxy();
    ASSERT_NO_FATAL_FAILURE(Insert(cardsim::CGscisEdgeCard()));
    gscisroad::Pins(kVirtualReader);
}

} // namespace
