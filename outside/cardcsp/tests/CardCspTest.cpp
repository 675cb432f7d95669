// The card provider through CryptoAPI on simulated applet cards, in process.
#include "CspCards.h"

#include "cardcsp/testing.h"
#include "certstore/certstore.h"
#include "cci/EdgeHelpers.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "win/registry.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

using iop::testing::kReader;

using csp::HasVerify;
using csp::Tries;

// Gives each test a freshly personalised card in an in-process reader and a scripted PIN prompt
// that counts its calls. On the card, alpha has an exchange and a signature pair, both with
// certificates, and beta, the default, has an exchange pair without one.
class CardCsp : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override
    {
        cardcsp::testing::InstallCardProvider();
        // Personalise works on the card in the reader, so the card has to be added first. The
        // image path serves the tests that trace commands or read the tries left.
        m_image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(GetParam()));
        m_made = csp::Personalise(kReader);
        m_prompt.Install();
    }

    std::string Container(const std::string& name) const { return csp::ReaderPath(kReader) + "\\" + name; }

    std::filesystem::path m_image;
    csp::Personalisation m_made;
    csp::Prompt m_prompt;
};

TEST_P(CardCsp, TheReaderListsEveryContainerDefaultFirstAndKeysGiveTheirCertificates)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader), 0), 0u);
    // The default container comes first, which is why beta stands before alpha.
    EXPECT_EQ(csp::Containers(provider), (std::vector<std::string>{"beta", "alpha"}));
    // A context opened by reader alone reports the name of the default container it settled on,
    // not an empty one.
    EXPECT_EQ(csp::ProvText(provider, PP_CONTAINER), "beta");
    CryptReleaseContext(provider, 0);

    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), 0), 0u);
    scu::Blob der;
    ASSERT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), 0u);
    EXPECT_EQ(der, m_made.exchange.der);
    ASSERT_EQ(csp::Certificate(provider, AT_SIGNATURE, der), 0u);
    EXPECT_EQ(der, m_made.signature.der);
    CryptReleaseContext(provider, 0);

    ASSERT_EQ(csp::Acquire(&provider, Container("beta"), 0), 0u);
    // A pair without a certificate and a missing pair are told apart by their codes.
    EXPECT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), SCARD_E_NO_SUCH_CERTIFICATE);
    EXPECT_EQ(csp::Certificate(provider, AT_SIGNATURE, der), static_cast<DWORD>(NTE_NO_KEY));
    HCRYPTKEY key = 0;
    // 7 is neither AT_KEYEXCHANGE (1) nor AT_SIGNATURE (2), so it is a bad key specification and
    // not merely a missing key.
    EXPECT_FALSE(CryptGetUserKey(provider, 7, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    CryptReleaseContext(provider, 0);
    // Listing containers, reading certificates and looking up keys must all work without a PIN.
    EXPECT_EQ(m_prompt.calls, 0);
}

TEST_P(CardCsp, AnMd5SignatureWithTheExchangeKeyVerifiesAndThePinIsCachedForSilentContexts)
{
    HCRYPTPROV provider = 0;
    // The combination a program uses to look around: no prompt is allowed and no private key is
    // needed, yet the containers are listed.
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader) + "\\", CRYPT_VERIFYCONTEXT | CRYPT_SILENT), 0u);
    std::vector<std::string> names = csp::Containers(provider);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "beta");
    CryptReleaseContext(provider, 0);

    const scu::Blob message(256, 0);
    ASSERT_EQ(csp::Acquire(&provider, Container("beta"), 0), 0u);
    scu::Blob signature;
    ASSERT_EQ(csp::Sign(provider, CALG_MD5, message, AT_KEYEXCHANGE, signature, 256), 0u);
    // 128 bytes are 1024 bits, the modulus size of beta's key.
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(csp::DgstVerifies("md5", m_made.beta.publicKey, message, signature));
    EXPECT_EQ(m_prompt.calls, 1);
    CryptReleaseContext(provider, 0);

    // Another context on another container, and silent. The cache goes by reader and PIN type, not
    // by container, so the PIN given for beta also serves alpha.
    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), CRYPT_SILENT), 0u);
    ASSERT_EQ(csp::Sign(provider, CALG_SHA1, message, AT_SIGNATURE, signature), 0u);
    EXPECT_TRUE(csp::DgstVerifies("sha1", m_made.signature.publicKey, message, signature));
    // Still the one prompt from beta's signature.
    EXPECT_EQ(m_prompt.calls, 1);
    CryptReleaseContext(provider, 0);
}

// Takes a key through its whole life: import with a certificate, use by a fresh context, deletion.
// The key has a leading zero byte, a case where a number's length and its field's length differ.
TEST_P(CardCsp, AnImportedKeyWithItsCertificateIsFoundByAFreshContextAndSigns)
{
    const csp::LeadingZeroKey imported = csp::MakeLeadingZeroKey();
    ASSERT_FALSE(imported.blob.empty()) << "openssl genrsa gave no key with a leading zero byte";

    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader) + "\\", CRYPT_NEWKEYSET), 0u);
    const std::string name = csp::ProvText(provider, PP_CONTAINER);
    // The provider's own names have the GUID form, 8-4-4-4-12 hexadecimal digits in lower case.
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << name;
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportKey(provider, imported.blob.data(), static_cast<DWORD>(imported.blob.size()), 0, 0, &key))
        << std::hex << GetLastError();
    ASSERT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, imported.der.data(), 0)) << std::hex << GetLastError();
    // Dropping the handle leaves the key on the card, as the fresh context below shows.
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);

    // Silent, so signing relies on the PIN that was prompted for when the container was written.
    ASSERT_EQ(csp::Acquire(&provider, Container(name), CRYPT_SILENT), 0u);
    scu::Blob der;
    ASSERT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), 0u);
    EXPECT_EQ(der, imported.der);
    const scu::Blob message = scu::AsBlob("a message to sign");
    scu::Blob signature;
    ASSERT_EQ(csp::Sign(provider, CALG_SHA1, message, AT_KEYEXCHANGE, signature), 0u);
    EXPECT_TRUE(csp::DgstVerifies("sha1", imported.publicKey, message, signature));
    CryptReleaseContext(provider, 0);

    EXPECT_EQ(csp::Acquire(&provider, Container(name), CRYPT_NEWKEYSET), static_cast<DWORD>(NTE_EXISTS));
    ASSERT_EQ(csp::Acquire(&provider, Container(name), CRYPT_DELETEKEYSET), 0u);
    // A successful delete returns no handle, so there is nothing to release.
    EXPECT_EQ(provider, 0u);
    EXPECT_EQ(csp::Acquire(&provider, Container(name), 0), static_cast<DWORD>(NTE_BAD_KEYSET));

    // Looks at the card itself, past the provider, to see that the deletion left no stray objects.
    cci::CCardHandle card(kReader);
    std::size_t privateKeys = 0, certificates = 0;
    // Summed over zones 1 to 4, so the counts do not depend on the zone an object was put in.
    for (int zone = 1; zone <= 4; ++zone) {
        privateKeys += card->PrivateKeys(zone).size();
        certificates += card->Certificates(zone).size();
    }
    EXPECT_EQ(card->ContainerList().size(), 2u);
    // What personalisation left: two keys of alpha and one of beta make 3, and the two
    // certificates are alpha's.
    EXPECT_EQ(privateKeys, 3u);
    EXPECT_EQ(certificates, 2u);
}

// A public key info carries no private part. The container must still take the key and its
// certificate, and signing with it must fail.
TEST_P(CardCsp, APublicKeyInfoMakesACertificateOnlyContainer)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, Container("raw"), CRYPT_NEWKEYSET), 0u);
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, m_made.beta.der.data(), static_cast<DWORD>(m_made.beta.der.size()));
    ASSERT_NE(certificate, nullptr);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING,
                                         &certificate->pCertInfo->SubjectPublicKeyInfo, &key))
        << std::hex << GetLastError();
    ASSERT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, certificate->pbCertEncoded, 0));
    // Freed only now: the public key info and the encoded bytes passed above point into this
    // context.
    CertFreeCertificateContext(certificate);
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);

    ASSERT_EQ(csp::Acquire(&provider, Container("raw"), CRYPT_SILENT), 0u);
    scu::Blob der;
    ASSERT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), 0u);
    EXPECT_EQ(der, m_made.beta.der);
    scu::Blob signature;
    // The certificate can be read, but the pair has no private key, so signing reports NTE_NO_KEY.
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, der, AT_KEYEXCHANGE, signature), static_cast<DWORD>(NTE_NO_KEY));
    CryptReleaseContext(provider, 0);

    cci::CCardHandle card(kReader);
    for (const cci::CContainerHandle& container : card->ContainerList())
        if (container->Name() == "raw") {
            cci::CKeyPairHandle pair = container->ExchangeKeyPair();
            EXPECT_TRUE(pair->PublicKey() && pair->Certificate() && !pair->PrivateKey());
            // The card's key value and the certificate's modulus come in opposite byte orders, so
            // one is reversed before they are compared.
            const scu::Blob modulus = pair->PublicKey()->KeyValue().Modulus;
            EXPECT_EQ(scu::Reversed(modulus), cci::CCertificateInfo(m_made.beta.der).Modulus());
            // Leaves the test once the container is checked; the failure after the loop is reached
            // only if none is called "raw".
            return;
        }
    ADD_FAILURE() << "no container \"raw\" on the card";
}

TEST_P(CardCsp, SilentContextsWithoutACachedPinSendNoVerify)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), CRYPT_SILENT), 0u);
    // Begins after the acquire, so that only the commands of the signing attempt are looked at.
    cardsim::StartTrace(m_image);
    scu::Blob signature;
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature),
              static_cast<DWORD>(NTE_SILENT_CONTEXT));
    EXPECT_FALSE(HasVerify(cardsim::ReadTrace(m_image)));
    // Silent also rules out the hook: it must not be called even though one is installed.
    EXPECT_EQ(m_prompt.calls, 0);
    CryptReleaseContext(provider, 0);
    // Creating a container writes to the card and needs the PIN, so here the acquire itself fails.
    EXPECT_EQ(csp::Acquire(&provider, Container("quiet"), CRYPT_NEWKEYSET | CRYPT_SILENT),
              static_cast<DWORD>(NTE_SILENT_CONTEXT));
}

// Follows the card's try counter through a wrong PIN, two kinds of cancel and the right PIN: 3, 2,
// 2, 2, 3.
TEST_P(CardCsp, AWrongPinCostsOneTryAndACancelSendsNothing)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), 0), 0u);
    const std::string before = Tries(m_image);
    EXPECT_EQ(before, "tries=3");
    m_prompt.pin = "9999";
    scu::Blob signature;
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature), SCARD_W_WRONG_CHV);
    EXPECT_EQ(Tries(m_image), "tries=2");

    // The hook cancels, or answers TRUE with an empty PIN: both are a cancel.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "empty PIN");
        m_prompt.cancel = cancel;
        // The cancelled round holds the right PIN, so only the hook's refusal can stop it. The
        // other round accepts but gives length 0, which must not reach the card as a try.
        m_prompt.pin = cancel ? "1234" : "";
        cardsim::StartTrace(m_image);
        // This also shows that the wrong PIN was not kept: a cached 9999 would have been used
        // without a prompt and cost another try.
        EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature),
                  SCARD_W_CANCELLED_BY_USER);
        EXPECT_FALSE(HasVerify(cardsim::ReadTrace(m_image)));
        EXPECT_EQ(Tries(m_image), "tries=2");
    }

    m_prompt.cancel = false;
    m_prompt.pin = "1234";
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, scu::AsBlob("x"), AT_SIGNATURE, signature), 0u);
    // A correct PIN sets the counter back to its full 3.
    EXPECT_EQ(Tries(m_image), "tries=3");
    CryptReleaseContext(provider, 0);
}

TEST_P(CardCsp, AVerificationContextOnAContainerReadsButNeitherSignsNorWrites)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, Container("alpha"), CRYPT_VERIFYCONTEXT), 0u);
    scu::Blob der;
    EXPECT_EQ(csp::Certificate(provider, AT_KEYEXCHANGE, der), 0u);
    scu::Blob signature;
    // Refused for the kind of context, before any login: the prompt count at the end stays 0.
    EXPECT_EQ(csp::Sign(provider, CALG_SHA1, der, AT_KEYEXCHANGE, signature), static_cast<DWORD>(NTE_PERM));
    HCRYPTKEY key = 0;
    // Getting a key handle is reading and succeeds; only the write through it is refused.
    ASSERT_TRUE(CryptGetUserKey(provider, AT_SIGNATURE, &key));
    EXPECT_FALSE(CryptSetKeyParam(key, KP_CERTIFICATE, der.data(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_PERM));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    EXPECT_EQ(m_prompt.calls, 0);
}

// The same check runs on the bridged card in the PC/SC tests, so both paths are held to one
// behaviour.
TEST_P(CardCsp, ALongKeyNeedsALongerSignatureBuffer)
{
    csp::CheckLongKey(Container("long"));
}

// Every CardCsp test runs once with each of the two values, which SetUp passes to the simulated
// card.
INSTANTIATE_TEST_SUITE_P(Versions, CardCsp, ::testing::Values(0x0101, 0x0107));

// Names and registrations -----------------------------------------------------

void Register(const char* name, const char* imagePath, DWORD type)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              (std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + name).c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_SZ value's size includes the terminating NUL, hence the length plus 1.
    RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(imagePath),
                   static_cast<DWORD>(std::strlen(imagePath) + 1));
    RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegCloseKey(key);
}

// Gives 0 on success, else the last error. The null container with CRYPT_VERIFYCONTEXT asks for no
// key container, so the result depends on the registration and not on a card.
DWORD AcquireNamed(const char* providerName, DWORD type = PROV_RSA_FULL)
{
    HCRYPTPROV provider = 0;
    // Cleared so that an error left by an earlier call is not taken for this one's.
    SetLastError(0);
    if (!CryptAcquireContextA(&provider, nullptr, providerName, type, CRYPT_VERIFYCONTEXT))
        return GetLastError();
    CryptReleaseContext(provider, 0);
    return 0;
}

// No card is added here: version, algorithms and the empty container name must come from the
// provider alone.
TEST(CardCspRegistration, AVerificationContextWithoutANameNeedsNoReader)
{
    cardcsp::testing::InstallCardProvider();
    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, "", CRYPT_VERIFYCONTEXT | CRYPT_SILENT, nullptr), 0u);
    BYTE version[4] = {};
    DWORD length = sizeof version;
    ASSERT_TRUE(CryptGetProvParam(provider, PP_VERSION, version, &length, 0));
    // The version is stored low byte first: bytes 0x00, 0x02 give 0x0200.
    EXPECT_EQ(version[0] | version[1] << 8, 0x0200);
    std::vector<ALG_ID> algorithms;
    PROV_ENUMALGS_EX entry;
    // CRYPT_FIRST starts the enumeration over and 0 asks for the next entry. The loop ends only
    // when a call fails.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        length = sizeof entry;
        if (!CryptGetProvParam(provider, PP_ENUMALGS_EX, reinterpret_cast<BYTE*>(&entry), &length, flags))
            break;
        algorithms.push_back(entry.aiAlgid);
        // The length given for the long name counts its terminating NUL.
        EXPECT_EQ(entry.dwLongNameLen, std::strlen(entry.szLongName) + 1);
    }
    // Tells the regular end of the list from a failure part way, which would also end the loop.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(algorithms, (std::vector<ALG_ID>{CALG_RSA_KEYX, CALG_RSA_SIGN, CALG_MD5, CALG_SHA1}));
    EXPECT_EQ(csp::ProvText(provider, PP_CONTAINER), "");
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
    // Without a container there is no pair to find, so the answer is NTE_NO_KEY even for a valid
    // key specification.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

// Each registration below is wrong in one way, after the correct one has been shown to work.
TEST(CardCspRegistration, ABadRegistrationGivesItsError)
{
    cardcsp::testing::InstallCardProvider();
    EXPECT_EQ(AcquireNamed(kCardProviderName), 0u);
    EXPECT_EQ(AcquireNamed("Unregistered Provider"), static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    // Registered as type 24 but asked for as PROV_RSA_FULL, which is 1. The library is the right
    // one, so only the type can cause the error.
    Register("Typed Provider", kCardProviderLibrary, 24);
    EXPECT_EQ(AcquireNamed("Typed Provider"), static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH));
    Register("Missing Provider", "vrlNoSuchProvider", PROV_RSA_FULL);
    EXPECT_EQ(AcquireNamed("Missing Provider"), static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND));
    // The path leads to the real provider library, yet it is refused: the image path has to be a
    // bare library name.
    Register("Pathed Provider", VRL_CSP_LIBRARY, PROV_RSA_FULL);
    EXPECT_EQ(AcquireNamed("Pathed Provider"), static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND));
    // This one is found under its bare name, unlike the missing library, but still cannot serve as
    // a provider and gives the same code.
    std::filesystem::create_symlink(VRL_NO_ENTRIES_LIBRARY, win::LibraryFile("vrlNoEntries"));
    Register("Empty Provider", "vrlNoEntries", PROV_RSA_FULL);
    EXPECT_EQ(AcquireNamed("Empty Provider"), static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND));
}

// Each reader stands for one way a name can fail: unknown reader, no card, a card without the
// expected format, a card without the container.
TEST(CardCspNames, ReadersCardsAndContainersThatAreNotThere)
{
    cardcsp::testing::InstallCardProvider();
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    iop::testing::AddSimulatedCard(cardsim::CFileSystemCard(), "Blank Reader");
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101), "Empty Reader");
    // Adding a card and taking it out leaves a reader that is known but empty, which must give
    // another code than an unknown one.
    iop::CSimulatedReaders::RemoveCard("Empty Reader");
    HCRYPTPROV provider = 0;
    EXPECT_EQ(csp::Acquire(&provider, "\\\\.\\No Such Reader\\x", 0), SCARD_E_UNKNOWN_READER);
    EXPECT_EQ(csp::Acquire(&provider, "\\\\.\\Empty Reader", 0), SCARD_E_NO_SMARTCARD);
    // A card is present but lacks the provider's format. This is the case that the entries map
    // from ccNoCardFormat.
    EXPECT_EQ(csp::Acquire(&provider, "\\\\.\\Blank Reader", 0), SCARD_E_UNKNOWN_CARD);
    EXPECT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader) + "\\nothing", 0), static_cast<DWORD>(NTE_BAD_KEYSET));
    // A personalised card without containers has no default one.
    EXPECT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader), 0), static_cast<DWORD>(NTE_BAD_KEYSET));
    // The same name that just failed opens as a verification context, since that does not need a
    // default container; its list is simply empty.
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader), CRYPT_VERIFYCONTEXT), 0u);
    EXPECT_TRUE(csp::Containers(provider).empty());
    CryptReleaseContext(provider, 0);
}

// A bare container name is resolved by looking for a card: exactly one reader may hold one, none
// and two are separate errors.
TEST(CardCspNames, WithoutAReaderPartTheOnlyReaderHoldingACardIsMeant)
{
    // The simulated readers only: a card in a PC/SC reader of the machine
    // would be one more.
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    cardcsp::testing::InstallCardProvider();
    // Listed before the reader with the card, and empty.
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101), "Empty Reader");
    // The empty reader stays listed, so the provider has to pass over it instead of taking the
    // first reader.
    iop::CSimulatedReaders::RemoveCard("Empty Reader");
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    csp::Prompt prompt;
    prompt.Install();

    HCRYPTPROV provider = 0;
    ASSERT_EQ(csp::Acquire(&provider, "lone", CRYPT_NEWKEYSET), 0u);
    CryptReleaseContext(provider, 0);
    // Naming the reader in full confirms where the bare name put the container.
    ASSERT_EQ(csp::Acquire(&provider, csp::ReaderPath(kReader) + "\\lone", CRYPT_VERIFYCONTEXT), 0u);
    EXPECT_EQ(csp::ProvText(provider, PP_CONTAINER), "lone");
    CryptReleaseContext(provider, 0);
    ASSERT_EQ(csp::Acquire(&provider, "lone", CRYPT_VERIFYCONTEXT), 0u);
    CryptReleaseContext(provider, 0);
    // Only creating the container needed the PIN; both verification contexts opened without it.
    EXPECT_EQ(prompt.calls, 1);

    // Now two readers hold a card, and the name is refused as ambiguous although only one card has
    // the container "lone".
    iop::CSimulatedReaders::InsertCard("Empty Reader");
    EXPECT_EQ(csp::Acquire(&provider, "lone", 0), SCARD_E_DUPLICATE_READER);
    iop::CSimulatedReaders::RemoveCard("Empty Reader");
    // With both cards out, no reader is left to choose.
    iop::CSimulatedReaders::RemoveCard(kReader);
    EXPECT_EQ(csp::Acquire(&provider, "lone", 0), SCARD_E_NO_SMARTCARD);
    // The variable belongs to the whole process and would otherwise affect tests that run later.
    unsetenv("PCSCLITE_CSOCK_NAME");
}

} // namespace
