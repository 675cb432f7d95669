// The import through pcscd: a simulated crypto applet card (0107) in
// vsmartcard-vpcd's virtual reader. Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "CardSetup.h"

#include "win/errors.h"

namespace {

using namespace fixtures;
using iop::testing::kVirtualReader;

class ImportPcsc : public iop::testing::CBridgedCardTest, protected CardStage {
protected:
    void SetUp() override
    {
        CBridgedCardTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Prepare();
    }
    void TearDown() override
    {
        Finish();
        CBridgedCardTest::TearDown();
    }
    void InsertCard() override
    {
        const std::filesystem::path image = videvov::RootDir() / "applet.card";
        ASSERT_EQ(0, iop::testing::Run({VRL_MAKE_CARD, "applet", "0107", image}));
        InsertImage(image);
    }
};

TEST_F(ImportPcsc, TheKeyAndCertificateLandOnTheCardInThePcscReader)
{
    const std::u16string container = Wide(Full("overpcscd", kVirtualReader));
    const std::u16string file = Wide(Path("user.p12"));
    ASSERT_EQ(installFile(file.c_str(), kPassword, container.c_str(), nullptr, nullptr), S_OK);
    ASSERT_EQ(0, fixtures::Run("openssl pkcs12 -in " + Path("user.p12") + " -clcerts -nokeys -passin pass:" +
                               kPassword + " -out " + Path("clcert.pem")));
    EXPECT_EQ(ExchangeCertificate(Full("overpcscd", kVirtualReader)), Der("clcert.pem"));
    EXPECT_TRUE(ExchangeKeySignsFor(Full("overpcscd", kVirtualReader), "user.pem"));

    // The one card there is: the reader rule passes and the provider finds it.
    EXPECT_EQ(installFile(file.c_str(), kPassword, u"ruled", nullptr, nullptr), S_OK);
    EXPECT_FALSE(ExchangeCertificate(Full("ruled", kVirtualReader)).empty());
}

} // namespace
