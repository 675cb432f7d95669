// The four exports on a simulated crypto applet card, in process.
#include "CardSetup.h"

#include "iop/SimulatedReaders.h"
#include "win/errors.h"

#include <algorithm>

namespace {

using namespace fixtures;

class Import : public CardTest {};

// Takes the name of a fixture, not a path, and turns it into a wide path under the test's root.
// The fourth argument of the export is passed as null throughout.
HRESULT FileResult(PFN_InstallP12File install, const std::string& file, const char* password,
                   const char16_t* container, const char16_t* reader = nullptr)
{
    const std::u16string path = Wide(Path(file));
    return install(path.c_str(), password, container, nullptr, reader);
}

TEST_F(Import, TheKeySignsForTheFileCertificateAndEachCaGetsAContainer)
{
    const auto before = Containers(kReader);
    const std::u16string reader = Wide(kReader);
    // No container name, only the reader: the provider names the key sets, so the test has to find
    // them by comparing the lists.
    ASSERT_EQ(FileResult(installFile, "chain.p12", kPassword, nullptr, reader.c_str()), S_OK);
    auto after = Containers(kReader);
    // One for the user and one for each of the two CAs.
    ASSERT_EQ(after.size(), before.size() + 3);

    // The user's container: the one whose certificate is the file's (as openssl pkcs12 -clcerts gives it).
    ASSERT_EQ(0, fixtures::Run("openssl pkcs12 -in " + Path("chain.p12") + " -clcerts -nokeys -passin pass:" + kPassword +
                     " -out " + Path("clcert.pem")));
    const Bytes userDer = Der("clcert.pem");
    std::vector<Bytes> certificates;
    std::string userContainer;
    for (const std::string& name : after) {
        // Containers from before the import are skipped, so that an older one can't pass for the
        // user's.
        if (std::find(before.begin(), before.end(), name) != before.end())
            continue;
        // A new container without a certificate adds empty bytes, which match none of the expected
        // certificates.
        certificates.push_back(ExchangeCertificate(Full(name)));
        if (certificates.back() == userDer)
            userContainer = name;
    }
    // Without a match there is no name to sign with, so the test stops here.
    ASSERT_FALSE(userContainer.empty());
    EXPECT_TRUE(ExchangeKeySignsFor(Full(userContainer), "user.pem"));
    // Exactly one each: with the user's this accounts for all three new containers, none missing
    // and none doubled.
    for (const char* ca : {"ca1.pem", "ca2.pem"})
        EXPECT_EQ(std::count(certificates.begin(), certificates.end(), Der(ca)), 1) << ca;
}

TEST_F(Import, PasswordsLegacyFilesAndBinaryAndBase64Forms)
{
    const std::u16string legacy = Wide(Full("legacy"));
    EXPECT_EQ(FileResult(installFile, "legacy.p12", kPassword, legacy.c_str()), S_OK);
    EXPECT_TRUE(ExchangeKeySignsFor(Full("legacy"), "user.pem"));
    const std::u16string open = Wide(Full("open"));
    // A null password opens the file made with an empty one. For user.p12 the same null is a wrong
    // password, as the next test shows.
    EXPECT_EQ(FileResult(installFile, "nopass.p12", nullptr, open.c_str()), S_OK);

    const Bytes bytes = Read(File("user.p12"));
    const std::u16string binary = Wide(Full("binary"));
    EXPECT_EQ(installBinary(bytes.data(), static_cast<DWORD>(bytes.size()), kPassword, binary.c_str(), nullptr,
                            nullptr),
              S_OK);
    // Half a file is bad data, although the password is right and the whole file was accepted just
    // before.
    EXPECT_EQ(installBinary(bytes.data(), static_cast<DWORD>(bytes.size() / 2), kPassword, binary.c_str(), nullptr,
                            nullptr),
              pkcs12::kResultBadData);

    ASSERT_EQ(0, fixtures::Run("openssl base64 -in " + Path("user.p12") + " -out " + Path("user.b64")));
    const std::u16string base64 = Wide(Full("base64"));
    // openssl's output is passed as it is, with its line breaks.
    EXPECT_EQ(installBase64(Text(File("user.b64")).c_str(), kPassword, base64.c_str(), nullptr, nullptr), S_OK);
    EXPECT_TRUE(ExchangeKeySignsFor(Full("base64"), "user.pem"));
    EXPECT_EQ(installBase64(nullptr, kPassword, base64.c_str(), nullptr, nullptr), E_POINTER);
    const auto names = Containers(kReader);
    // The enumeration gives bare names, so they are compared without the reader prefix that Full
    // puts in front.
    for (const char* name : {"legacy", "open", "binary", "base64"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(Import, FailuresLeaveTheCardAsItWas)
{
    const auto before = Containers(kReader);
    const std::u16string container = Wide(Full("target"));
    struct Case {
        const char* file;
        const char* password;
        HRESULT expected;
    };
    // A file without a key and one with a DSA key give E_POINTER, as PrivateKeyBlob does for no
    // key or one that isn't RSA. A key without a certificate is bad data, and so is a PEM file
    // where PKCS#12 is expected. The password results come from the same file that imports well
    // with kPassword.
    const Case cases[] = {
        {"user.p12", "wrong", pkcs12::kResultBadPassword},
        {"user.p12", nullptr, pkcs12::kResultBadPassword},
        {"nokeys.p12", kPassword, E_POINTER},
        {"dsa.p12", kPassword, E_POINTER},
        {"nocerts.p12", kPassword, pkcs12::kResultBadData},
        {"user.pem", kPassword, pkcs12::kResultBadData},
        {"missing.p12", kPassword, pkcs12::kResultFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(FileResult(installFile, c.file, c.password, container.c_str()), c.expected);
    }
    // No path at all gives the same result as a file that doesn't exist.
    EXPECT_EQ(installFile(nullptr, kPassword, container.c_str(), nullptr, nullptr), pkcs12::kResultFileNotFound);
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(installCertificate(garbage.data(), static_cast<DWORD>(garbage.size()), container.c_str(), nullptr,
                                 nullptr),
              pkcs12::kResultBadData);
    // A null pointer is told apart from bytes that are no certificate, which give kResultBadData
    // above.
    EXPECT_EQ(installCertificate(nullptr, 0, container.c_str(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(installBase64("not base64 at all!", kPassword, container.c_str(), nullptr, nullptr),
              pkcs12::kResultBadData);
    // Checked once after all the failures: a container left by any of them would make the lists
    // differ.
    EXPECT_EQ(Containers(kReader), before);
}

TEST_F(Import, AFailedImportDeletesTheNewKeySetUnderItsRealName)
{
    // The applet refuses a 3072-bit key: the key set the provider named is removed again.
    const auto before = Containers(kReader);
    const std::u16string reader = Wide(kReader);
    const HRESULT result = FileResult(installFile, "big.p12", kPassword, nullptr, reader.c_str());
    // The exact code is left open here, but kept, since the named import below must fail with the
    // same one.
    EXPECT_NE(result, S_OK);
    // The whole lists are compared, because the test never learns the name the provider chose.
    EXPECT_EQ(Containers(kReader), before);
    const std::u16string named = Wide(Full("big"));
    // The same failure with a name given by the caller: neither the result nor the cleanup may
    // depend on who named the key set.
    EXPECT_EQ(FileResult(installFile, "big.p12", kPassword, named.c_str()), result);
    EXPECT_EQ(Containers(kReader), before);
}

TEST_F(Import, ANamedContainerTakesTheUserAndTheCaCertificatesGoBesideIt)
{
    // The name is the user certificate's; each CA certificate gets a key set the provider names.
    const auto before = Containers(kReader);
    const std::u16string container = Wide(Full("named"));
    EXPECT_EQ(FileResult(installFile, "chain.p12", kPassword, container.c_str()), S_OK);
    EXPECT_TRUE(ExchangeKeySignsFor(Full("named"), "user.pem"));
    EXPECT_EQ(Containers(kReader).size(), before.size() + 3) << "the user's and the two CAs'";
    const std::u16string plain = u"plain-named";
    const std::u16string reader = Wide(kReader);
    EXPECT_EQ(FileResult(installFile, "chain.p12", kPassword, plain.c_str(), reader.c_str()), S_OK);
    // The second import adds three more, not one: CA certificates already on the card get new key
    // sets again. Here the bare name and the reader are given apart, where the first import had
    // them in one full name.
    EXPECT_EQ(Containers(kReader).size(), before.size() + 6);
}

TEST_F(Import, AFullCardIsNamedAsSuch)
{
    // Keys until the card has no room left: the provider says so, not that it failed inside.
    HRESULT result = S_OK;
    // Each round uses a new name, so each takes more room. The loop ends at the first failure and
    // keeps its code; a card that took all 64 would leave S_OK and fail the check below.
    for (int i = 0; i < 64 && result == S_OK; ++i) {
        const std::u16string name = Wide(Full("fill" + std::to_string(i)));
        result = FileResult(installFile, "user.p12", kPassword, name.c_str());
    }
    EXPECT_EQ(result, static_cast<HRESULT>(SCARD_E_WRITE_TOO_MANY));
}

TEST_F(Import, ContainerNamesByReaderAndFullName)
{
    // Stands beside a full name, which decides alone: the key set still lands in kReader.
    const std::u16string other = u"Some Other Reader";
    const std::u16string full = Wide(Full("fullname"));
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, full.c_str(), other.c_str()), S_OK);
    const std::u16string reader = Wide(kReader);
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, u"plain", reader.c_str()), S_OK);
    const auto names = Containers(kReader);
    for (const char* name : {"fullname", "plain"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    // No reader, one card: the rule passes and the provider finds the card.
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, u"ruled"), S_OK);
    // Reads back through the full name in kReader, which shows where the bare name ended up.
    EXPECT_FALSE(ExchangeCertificate(Full("ruled")).empty());

    // Two cards: no reader is refused before anything is created.
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kSecondReader);
    // Listed anew, since the imports above have added containers.
    const auto first = Containers(kReader);
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, u"twice"), static_cast<HRESULT>(SCARD_E_DUPLICATE_READER));
    // Leaving out the container name as well changes nothing; it is the missing reader that is
    // refused.
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, nullptr), static_cast<HRESULT>(SCARD_E_DUPLICATE_READER));
    EXPECT_EQ(Containers(kReader), first);
    const std::u16string second = Wide(kSecondReader);
    // With two cards present, naming the reader is enough for the import to go through.
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, u"second", second.c_str()), S_OK);
    EXPECT_FALSE(ExchangeCertificate(Full("second", kSecondReader)).empty());
}

TEST_F(Import, ARawCertificateGetsAContainerOfItsOwn)
{
    const Bytes der = Der("ca1.pem");
    const std::u16string container = Wide(Full("raw"));
    ASSERT_EQ(installCertificate(der.data(), static_cast<DWORD>(der.size()), container.c_str(), nullptr, nullptr),
              S_OK);
    // ExchangeCertificate goes through the exchange key, so the container must have one although
    // only a certificate was given. The bytes must come back unchanged.
    EXPECT_EQ(ExchangeCertificate(Full("raw")), der);
}

// An empty simulated reader.
class NoCard : public CardTest {
protected:
    void SetUp() override
    {
        // The base sets up first, so that there is a card to take out; the reader itself stays.
        CardTest::SetUp();
        iop::CSimulatedReaders::RemoveCard(kReader);
    }
};

TEST_F(NoCard, WithoutACardTheProviderDecides)
{
    // With no card the error is SCARD_E_NO_SMARTCARD and not the SCARD_E_DUPLICATE_READER that two
    // cards give.
    EXPECT_EQ(FileResult(installFile, "user.p12", kPassword, u"nowhere"), static_cast<HRESULT>(SCARD_E_NO_SMARTCARD));
}

} // namespace
