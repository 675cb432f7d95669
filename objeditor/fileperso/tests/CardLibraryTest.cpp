// The card library over a card that the page personalised: the native format
// over the file-system edge, as the profile made it, and its keys sign as
// openssl checks.
#include "PersonalizeCardFixture.h"

#include "FileSystemCards.h"
#include "OutsideClients.h"
#include "Processes.h"

#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"

#include <cstdlib>

namespace fileperso {
namespace {

const scu::Blob kExponent = {0x01, 0x00, 0x01};

::testing::AssertionResult Signs(const cci::CPrivateKeyHandle& key, const fscards::TestKey& publicKey)
{
    const scu::Blob info = fscards::DigestInfo("signed on a personalised file card");
    return fscards::OpensslVerifies(publicKey, info, scu::Reversed(key->DoSign(scu::Reversed(info))));
}

// The run on the model, then the editor lets the card go.
class CardLibraryTest : public PersonalizeCardTest {
protected:
    void Personalise(const char* model)
    {
        Connect(model);
        if (std::string(model) == "fs-16k") {
            zeph->m_NumIDs = "1";
            zeph->m_NumIDs_2048 = "2";
            ShowPage();
        }
        Click();
        ASSERT_EQ(events.count("PersoCompleted"), 1) << Boxes().join('|').toStdString();
        zeph.reset();
    }
};

TEST_F(CardLibraryTest, TheNativeFormatAsTheProfileSays)
{
    Personalise("fs-16k");
    cci::CCardHandle card(iop::testing::kReader);
    EXPECT_EQ(card->Label(), "Test Card One");
    EXPECT_TRUE(card->IsCapiEnabled());
    EXPECT_TRUE(card->IsPkcs11Enabled());
    EXPECT_FALSE(card->IsWriteProtected());
    EXPECT_FALSE(card->IsKeyGenerationEnabled());
    EXPECT_EQ(card->KeySlotCount(3), 1u);
    EXPECT_EQ(card->KeySlotCount(4), 2u);
    EXPECT_EQ(card->KeySlotCount(1), 0u);
}

TEST_F(CardLibraryTest, AKeyGeneratedOnThe16kSigns)
{
    Personalise("fs-16k");
    cci::CCardHandle card(iop::testing::kReader);
    card->Pin(0)->Verify(fscards::Secure("5678"));
    cardsim::StartTrace(image);
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    const fscards::TestKey generated = fscards::PublicTestKey(key->GenerateKeyPair(3, kExponent), kExponent, "generated");
    EXPECT_TRUE(fscards::Traced(image, fscards::kSelect1024BitKeyFile));
    EXPECT_TRUE(Signs(key, generated));
}

TEST_F(CardLibraryTest, AnOpensslKeyWrittenToTheMorvalisSigns)
{
    Personalise("fs-morvalis");
    const fscards::TestKey made = fscards::MakeTestKey(1024, "made");
    cci::CCardHandle card(iop::testing::kReader);
    card->Pin(0)->Verify(fscards::Secure("5678"));
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    key->SetKeyValue(made.Private);
    EXPECT_TRUE(Signs(key, made));
}

// pkcs11-dump and PyKCS11 see the personalised card's token and its label.
TEST_F(CardLibraryTest, OutsideClientsSeeTheTokenWithTheLabel)
{
    Personalise("fs-morvalis");
    ExpectOutsideClientsSeeToken("Test Card One");
}

} // namespace
} // namespace fileperso
