// The card provider on a simulated applet card through pcscd: the card,
// personalised in process, enters vsmartcard-vpcd's virtual reader through
// the card bridge. Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "CspCards.h"

#include "cardcsp/testing.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

namespace {

using iop::testing::kVirtualReader;

// Runs each test against a personalised card behind the virtual reader, once per parameter value.
// The image path is kept so that tests can trace the card's commands and read its PIN tries.
class CardCspPcsc : public iop::testing::CBridgedCardTest, public ::testing::WithParamInterface<std::uint16_t> {
protected:
    void InsertCard() override
    {
        cardcsp::testing::InstallCardProvider();
        // The card is personalised in a simulated reader first, then taken out of it and inserted
        // through the bridge. The removal comes before InsertImage, so the image is not in two
        // readers at once.
        const std::filesystem::path image =
            iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(GetParam()), "Setup Reader");
        m_made = csp::Personalise("Setup Reader");
        iop::CSimulatedReaders::RemoveCard("Setup Reader");
        InsertImage(image);
        m_cardImage = image;
        m_prompt.Install();
    }

    std::string Container(const std::string& name) const { return csp::ReaderPath(kVirtualReader) + "\\" + name; }

    std::filesystem::path m_cardImage;
    csp::Personalisation m_made;
    csp::Prompt m_prompt;
};

TEST_P(CardCspPcsc, ContainersCertificatesSignaturesAndANewKeySet)
{
    HCRYPTPROV provider = 0;
    // Naming only the reader opens the default container. Silent works here because listing
    // containers asks for no PIN.
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kVirtualReader), CRYPT_SILENT), 0u);
    EXPECT_EQ(csp::Containers(provider), (std::vector<std::string>{"beta", "alpha"}));
    CryptReleaseContext(provider, 0);

    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), 0), 0u);
    scu::Blob der;
    ASSERT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), 0u);
    EXPECT_EQ(der, m_made.exchange.der);
    ASSERT_EQ(csp::Certificate(provider, AT_SIGNATURE, der), 0u);
    EXPECT_EQ(der, m_made.signature.der);
    const scu::Blob message(256, 0);
    scu::Blob signature;
    ASSERT_EQ(csp::Sign(provider, CALG_MD5, message, AT_KEYEXCHANGE, signature, 256), 0u);
    EXPECT_TRUE(csp::DgstVerifies("md5", m_made.exchange.publicKey, message, signature));
    // Only the signature asked for the PIN; the certificate reads before it did not.
    EXPECT_EQ(m_prompt.calls, 1);
    CryptReleaseContext(provider, 0);

    const csp::LeadingZeroKey imported = csp::MakeLeadingZeroKey();
    ASSERT_FALSE(imported.blob.empty());
    // A trailing backslash leaves the container name empty, so the provider chooses one. The test
    // reads it back to find the container again later.
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kVirtualReader) + "\\", CRYPT_NEWKEYSET), 0u);
    const std::string name = csp::ProvText(provider, PP_CONTAINER);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportKey(provider, imported.blob.data(), static_cast<DWORD>(imported.blob.size()), 0, 0, &key));
    ASSERT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, imported.der.data(), 0));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);

    // A silent context cannot prompt, so the signature below succeeds only with the PIN cached
    // earlier in this test.
    ASSERT_EQ(csp::Acquire(&provider, Container(name), CRYPT_SILENT), 0u);
    ASSERT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), 0u);
    EXPECT_EQ(der, imported.der);
    ASSERT_EQ(csp::Sign(provider, CALG_SHA1, message, AT_KEYEXCHANGE, signature), 0u);
    EXPECT_TRUE(csp::DgstVerifies("sha1", imported.publicKey, message, signature));
    CryptReleaseContext(provider, 0);
    // Deleting gives no handle, hence no release; the next acquire shows that the name is gone.
    ASSERT_EQ(csp::Acquire(&provider, Container(name), CRYPT_DELETEKEYSET), 0u);
    EXPECT_EQ(csp::Acquire(&provider, Container(name), CRYPT_SILENT), static_cast<DWORD>(NTE_BAD_KEYSET));
}

TEST_P(CardCspPcsc, MissingCertificatesAndKeysPinRulesAndALongKey)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, Container("beta"), 0), 0u);
    scu::Blob der;
    // The two codes differ on purpose: beta has an exchange pair without a certificate, but no
    // signature pair at all.
    EXPECT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), SCARD_E_NO_SUCH_CERTIFICATE);
    EXPECT_EQ(csp::Certificate(provider, AT_SIGNATURE, der), static_cast<DWORD>(NTE_NO_KEY));
    CryptReleaseContext(provider, 0);
    // An existing container is refused, not replaced.
    EXPECT_EQ(csp::Acquire(&provider, Container("beta"), CRYPT_NEWKEYSET), static_cast<DWORD>(NTE_EXISTS));

    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), CRYPT_SILENT), 0u);
    // Started after the acquire, so the trace covers the signing attempt alone. No VERIFY in it
    // means that the silent context failed before any PIN reached the card.
    cardsim::StartTrace(m_cardImage);
    scu::Blob signature;
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature),
              static_cast<DWORD>(NTE_SILENT_CONTEXT));
    EXPECT_FALSE(csp::HasVerify(cardsim::ReadTrace(m_cardImage)));
    CryptReleaseContext(provider, 0);

    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), 0), 0u);
    // The wrong PIN reaches the card and uses up one try. It is not kept, so the next signature
    // asks the hook again and succeeds in the same context.
    m_prompt.pin = "9999";
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature), SCARD_W_WRONG_CHV);
    EXPECT_EQ(csp::Tries(m_cardImage), "tries=2");
    m_prompt.pin = "1234";
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature), 0u);
    CryptReleaseContext(provider, 0);

    csp::CheckLongKey(Container("long"));
}

INSTANTIATE_TEST_SUITE_P(Versions, CardCspPcsc, ::testing::Values(0x0101, 0x0107));

} // namespace
