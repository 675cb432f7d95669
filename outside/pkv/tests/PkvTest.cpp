// The PKI object library on an applet card, a native file-system card and
// the ISO 7816-15 card, each operation checked against what the card library
// reads on a fresh connection.
#include "CiaCards.h"
#include "FileSystemCards.h"
#include "OpenSslTool.h"

#include "pkv/pkv.h"

#include "cardcsp/cardcsp.h"
#include "cardsim/AppletCards.h"
#include "cardsim/IsoPkiCard.h"
#include "cci/Certificate.h"
#include "cci/CiaObjects.h"
#include "cci/CiaPin.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "certstore/certstore.h"
#include "iop/testing/SimulatedCard.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using iop::testing::kReader;

// Takes the length from the string, so no terminating zero becomes part of a PIN.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The certificate of a fresh openssl key.
scu::Blob MakeCertificate(const std::string& name, cci::CRsaPrivateKeyValue& key, bool ca = false)
{
    // The openssl command below reads its key from genrsa.pem, so the key has to be generated
    // first. The caller receives the same key to put on the card.
    key = openssl::GenerateKey(1024);
    const auto der = openssl::File(name + ".der");
    // The basicConstraints value later decides whether an export goes to the "CA" or the "My"
    // store. A failing command is recorded, but the function still goes on to read the output
    // file.
    EXPECT_EQ(0, openssl::Run("openssl req -x509 -new -key " + openssl::File("genrsa.pem").string() + " -subj /CN=" +
                              name + " -days 30 -addext basicConstraints=" + (ca ? "critical,CA:TRUE" : "CA:FALSE") +
                              " -outform DER -out " + der.string()));
    return openssl::Read(der);
}

// Stores a labelled certificate that belongs to no key pair yet. The caller either binds the
// returned handle to a pair or drops it and so leaves the certificate homeless.
cci::CCertificateHandle PutCertificate(const cci::CCardHandle& card, const scu::Blob& der, const std::string& label)
{
    cci::CCertificateHandle certificate(card, 1);
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(der);
    certificate->SetLabel(label);
    return certificate;
}

// Copies just the modulus and the public exponent, so the public key object on the card matches
// the generated private key.
cci::CRsaPublicKeyValue PublicOf(const cci::CRsaPrivateKeyValue& key)
{
    cci::CRsaPublicKeyValue value;
    value.Assign(key.Modulus.data(), key.Modulus.size(), key.PublicExponent.data(), key.PublicExponent.size());
    return value;
}

// A writable card: one container "alpha" whose exchange pair holds a key,
// its public key and its certificate; one homeless certificate (a CA's) and
// one homeless public key.
class PkvWritable : public ::testing::TestWithParam<const char*> {
protected:
    // Fills the card through the card library rather than through the library under test, so a
    // fault in pkv cannot hide in the fixture. m_card connects last and finds the finished
    // contents.
    void SetUp() override
    {
        std::string kind = GetParam();
        m_pin = "1234";
        // Every parameter other than "applet" selects the native card.
        if (kind == "applet")
            m_image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
        else
            m_image = iop::testing::AddSimulatedCard(fscards::NativeCard());
        cci::CCardHandle card(kReader);
        // The PIN is verified before the first object is written.
        card->Pin(0)->Verify(Secure(m_pin));
        cci::CRsaPrivateKeyValue key;
        m_der = MakeCertificate("Alpha", key);
        cci::CContainerHandle alpha(card, 1);
        alpha->SetName("alpha");
        // The private key is created in zone 2, one of the two zones the space test counts as
        // private; the other objects go to zone 1.
        cci::CPrivateKeyHandle privateKey(card, 2);
        privateKey->SetLabel("alpha key");
        privateKey->SetKeyValue(key);
        cci::CPublicKeyHandle publicKey(card, 1);
        publicKey->SetKeyValue(PublicOf(key));
        cci::CKeyPairHandle pair = alpha->ExchangeKeyPair();
        // These three calls make the objects part of alpha's exchange pair. Without them they
        // would turn up in the homeless lists.
        pair->SetPrivateKey(privateKey);
        pair->SetPublicKey(publicKey);
        pair->SetCertificate(PutCertificate(card, m_der, "Alpha"));
        cci::CRsaPrivateKeyValue caKey;
        m_caDer = MakeCertificate("Issuer", caKey, true);
        // The returned handle is dropped on purpose: no key pair refers to this certificate, which
        // is what makes it homeless.
        PutCertificate(card, m_caDer, "Issuer");
        cci::CPublicKeyHandle homeless(card, 1);
        homeless->SetLabel("stray");
        homeless->SetKeyValue(PublicOf(caKey));
        // Logging out before m_card connects lets each test start unverified; the PIN test expects
        // getVerification to be 0 at first.
        card->Logout();
        m_card.Connect(kReader);
    }

    std::filesystem::path m_image;
    std::string m_pin;
    // The encoded certificate in alpha's exchange pair, kept for byte comparison.
    scu::Blob m_der;
    // The encoded CA certificate that no key pair refers to.
    scu::Blob m_caDer;
    pkv::CCard m_card;
};

TEST_P(PkvWritable, LabelSpaceAndFlagsAgreeWithTheCardLibrary)
{
    m_card.VerifyCHV(Secure(m_pin));
    m_card.setCardLabel("Pkv Label");
    // Opened after the label was written, so it shows what actually reached the card.
    cci::CCardHandle fresh(kReader);
    EXPECT_EQ(fresh->Label(), "Pkv Label");
    EXPECT_EQ(m_card.getCardLabel(), "Pkv Label");
    // Private space is the sum of zones 2 and 4, public space that of zones 1 and 3.
    EXPECT_EQ(m_card.getMaxPrivateStringSpace(), static_cast<long>(fresh->TotalSpace(2) + fresh->TotalSpace(4)));
    EXPECT_EQ(m_card.getFreePrivateStringSpace(), static_cast<long>(fresh->FreeSpace(2) + fresh->FreeSpace(4)));
    EXPECT_EQ(m_card.getMaxPublicStringSpace(), static_cast<long>(fresh->TotalSpace(1) + fresh->TotalSpace(3)));
    EXPECT_EQ(m_card.getFreePublicStringSpace(), static_cast<long>(fresh->FreeSpace(1) + fresh->FreeSpace(3)));
    // The comparison is strict because SetUp has already stored objects in zone 1, so some public
    // space must be in use.
    EXPECT_GT(m_card.getMaxPublicStringSpace(), m_card.getFreePublicStringSpace());
    EXPECT_EQ(m_card.IsCAPIEnabled(), fresh->IsCapiEnabled());
    EXPECT_EQ(m_card.IsPKCS11Enabled(), fresh->IsPkcs11Enabled());
    EXPECT_EQ(m_card.IsKeyGenEnabled(), fresh->IsKeyGenerationEnabled());
    EXPECT_EQ(m_card.IsProtectedModeEnabled(), fresh->ChangesNeedLogin());
    std::string serial;
    try {
        serial = scu::AsHexString(fresh->SerialNumber());
    } catch (const scu::Exception&) {
        // the applet reads no serial number
    }
    // The serial numbers are compared only where the card library could read one; otherwise the
    // string is still empty and the check is skipped.
    if (!serial.empty()) {
        EXPECT_EQ(m_card.getCardSerialNumber(), serial);
    }
    EXPECT_FALSE(m_card.getCardType().empty());
    EXPECT_FALSE(m_card.getPinPolicyDescriptionA(0).empty());
}

TEST_P(PkvWritable, ListsFollowTheTwoCallRuleAndHomelessObjectsHaveNoKeyPair)
{
    m_card.VerifyCHV(Secure(m_pin)); // the native layout's private zone is read after the PIN
    long count = 0;
    // With a null array the call only reports the count, which then sizes the array for the second
    // call.
    ASSERT_TRUE(m_card.getContainers(nullptr, &count));
    ASSERT_EQ(count, 1);
    std::vector<pkv::CContainer> containers(static_cast<std::size_t>(count), pkv::CContainer(m_card));
    ASSERT_TRUE(m_card.getContainers(containers.data(), &count));
    EXPECT_EQ(containers[0].NameEx(), "alpha");
    // SetUp filled the exchange pair alone, so the signature pair must be missing here and in the
    // certificate lookup below.
    EXPECT_TRUE(containers[0].KeyPairExists(pkv::kExchangeKeySpec));
    EXPECT_FALSE(containers[0].KeyPairExists(pkv::kSignatureKeySpec));
    EXPECT_EQ(containers[0].getCertificate(pkv::kExchangeKeySpec).ValueEx(), m_der);
    EXPECT_EQ(containers[0].getPrivateKey(pkv::kExchangeKeySpec).NameEx(), "alpha key");
    try {
        containers[0].getCertificate(pkv::kSignatureKeySpec);
        ADD_FAILURE() << "a missing certificate was found";
    } catch (const pkv::Exception& error) {
        EXPECT_EQ(error.Cause(), pkv::pcNoSuchObject);
    }

    // count still holds 1 from the container list, but with a null array it serves as output only.
    ASSERT_TRUE(m_card.getHomelessCerts(nullptr, &count));
    ASSERT_EQ(count, 1);
    pkv::CCertificate stray(m_card);
    ASSERT_TRUE(m_card.getHomelessCerts(&stray, &count));
    EXPECT_EQ(stray.ValueEx(), m_caDer);
    EXPECT_EQ(stray.NameEx(), "Issuer");
    ASSERT_TRUE(m_card.getHomelessPubKeys(nullptr, &count));
    ASSERT_EQ(count, 1);
    pkv::CPublicKey strayKey(m_card);
    ASSERT_TRUE(m_card.getHomelessPubKeys(&strayKey, &count));
    EXPECT_EQ(strayKey.NameEx(), "stray");
    // The one private key belongs to alpha, so this list is empty. An empty list shows as a false
    // return with count set to 0, not as an exception.
    EXPECT_FALSE(m_card.getHomelessPriKeys(nullptr, &count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(m_card.getDataObjects(nullptr, &count));

    // The changes go through holders obtained earlier, which must still act on the objects on the
    // card.
    containers[0].Name("renamed");
    strayKey.Delete();
    cci::CCardHandle fresh(kReader);
    ASSERT_EQ(fresh->ContainerList().size(), 1u);
    EXPECT_EQ(fresh->ContainerList()[0]->Name(), "renamed");
    // SetUp stored two public keys. With the stray one deleted, alpha's is left, in whichever
    // public zone it lies.
    EXPECT_EQ(fresh->PublicKeys(1).size() + fresh->PublicKeys(3).size(), 1u);
    EXPECT_FALSE(m_card.getHomelessPubKeys(nullptr, &count));
}

// The steps build on each other: the PIN goes from 1234 to 5678 by the change and then to 2468 by
// the unblocking, so their order matters.
TEST_P(PkvWritable, PinsVerifyChangeAndUnblock)
{
    EXPECT_EQ(m_card.getVerification(), 0);
    EXPECT_EQ(m_card.getPinState(0), 0); // an ordinary personalised PIN
    try {
        m_card.VerifyCHV(Secure("9999"));
        ADD_FAILURE() << "a wrong PIN was accepted";
    } catch (const iop::CSmartCard::Exception& error) {
        // The last hex digit of a 63Cx status counts the tries left, so it is masked out: 0x63C2 &
        // 0xFFF0 gives 0x63C0.
        EXPECT_EQ(error.Status() & 0xFFF0, 0x63C0);
    }
    // A refused PIN must not leave the card marked as verified.
    EXPECT_EQ(m_card.getVerification(), 0);
    m_card.VerifyCHV(Secure(m_pin));
    EXPECT_EQ(m_card.getVerification(), 1);
    m_card.ChangeCHV(Secure(m_pin), Secure("5678"));
    {
        // The handle lives only in this block, so it is gone before the unblocking below starts.
        cci::CCardHandle fresh(kReader);
        EXPECT_EQ(m_card.getPinState(0), 0); // changed: no change is due any more
        EXPECT_NO_THROW(fresh->Pin(0)->Verify(Secure("5678")));
    }
    // Unblocking takes the unblocking PIN and a new user PIN; the current user PIN, 5678, is not
    // needed.
    m_card.UnblockCHV(Secure("87654321"), Secure("2468"));
    cci::CCardHandle fresh(kReader);
    EXPECT_NO_THROW(fresh->Pin(0)->Verify(Secure("2468")));
    EXPECT_TRUE(m_card.IsPINCacheLocal());
    EXPECT_NO_THROW(m_card.ClearPINCache());
}

TEST_P(PkvWritable, ClearCardDataLeavesNoObject)
{
    m_card.VerifyCHV(Secure(m_pin));
    m_card.ClearCardData();
    cci::CCardHandle fresh(kReader);
    EXPECT_TRUE(fresh->ContainerList().empty());
    // Zones 1 to 4 are the same public and private zones whose sizes the space test adds up.
    for (int zone = 1; zone <= 4; ++zone) {
        EXPECT_TRUE(fresh->Certificates(zone).empty());
        EXPECT_TRUE(fresh->PublicKeys(zone).empty());
        EXPECT_TRUE(fresh->PrivateKeys(zone).empty());
    }
}

TEST_P(PkvWritable, AnExportedCertificateIsBoundToItsContainerAndTheCardProvider)
{
    // Here count is the capacity of the array, one holder. The size query can be left out because
    // SetUp creates exactly one container.
    long count = 1;
    pkv::CContainer container(m_card);
    ASSERT_TRUE(m_card.getContainers(&container, &count));
    ASSERT_TRUE(container.getCertificate(pkv::kExchangeKeySpec).ExportCertToRegistry());

    HCERTSTORE store = CertOpenSystemStoreA(0, "My");
    ASSERT_NE(store, nullptr);
    // A null previous context asks for the first certificate in the store.
    PCCERT_CONTEXT found = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(found, nullptr);
    DWORD length = 0;
    // The first call only fetches the size. The structure and the strings it points to share one
    // block, so buffer has to outlive info.
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length));
    std::vector<BYTE> buffer(length);
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &length));
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // These three fields are what ExportCertToRegistry passed on: the container's name, the card
    // provider and the key specification of the exchange pair.
    EXPECT_EQ(win::ToNarrow(info->pwszContainerName), "alpha");
    EXPECT_EQ(win::ToNarrow(info->pwszProvName), kCardProviderName);
    EXPECT_EQ(info->dwKeySpec, AT_KEYEXCHANGE);
    // An enumerated context that is not handed back to the enumeration must be freed by the
    // caller, here before the store is closed.
    CertFreeCertificateContext(found);
    CertCloseStore(store, 0);

    // The stored file is also looked up on disk, so that openssl can read it without the
    // certificate functions. The paths seen are collected for the failure message.
    std::filesystem::path file;
    std::string files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(videvov::testing::CurrentRoot())) {
        files += entry.path().string() + "\n";
        if (entry.path().extension() == ".cer" && win::EqualNoCase(entry.path().parent_path().filename().string(), "my"))
            file = entry.path();
    }
    ASSERT_FALSE(file.empty()) << files;
    std::string output;
    ASSERT_EQ(openssl::Run("openssl x509 -inform DER -noout -subject -in " + file.string(), output), 0) << output;
    EXPECT_NE(output.find("CN = Alpha"), std::string::npos) << output;

    // count is still 1 from the container list, which is the right capacity for this single
    // holder.
    pkv::CCertificate issuer(m_card);
    ASSERT_TRUE(m_card.getHomelessCerts(&issuer, &count));
    // No container refers to this certificate. Its export succeeds because the CA case returns
    // before the container search, where an ordinary certificate would give false.
    EXPECT_TRUE(issuer.ExportCertToRegistry());
    HCERTSTORE ca = CertOpenSystemStoreA(0, "CA");
    PCCERT_CONTEXT caCertificate = CertEnumCertificatesInStore(ca, nullptr);
    ASSERT_NE(caCertificate, nullptr);
    EXPECT_EQ(scu::Blob(caCertificate->pbCertEncoded, caCertificate->pbCertEncoded + caCertificate->cbCertEncoded),
              m_caDer);
    CertFreeCertificateContext(caCertificate);
    CertCloseStore(ca, 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, PkvWritable, ::testing::Values("applet", "native"));

// The user PIN set with a state byte (none: as personalised): only state 1,
// an initial PIN, must be changed. State 0 with a value is also what applet
// card images made before personalised PINs carried state 2 hold.
TEST(PkvPinState, OnlyAnInitialPinMustBeChanged)
{
    // A state of -1 means that the PIN is left as the card was personalised.
    struct Case {
        const char* card;
        int state;
        int mustChange;
    };
    for (const Case& c : {Case{"applet", -1, 0}, Case{"applet", 1, 1}, Case{"applet", 2, 0}, Case{"applet", 0, 0},
                          Case{"native", -1, 0}, Case{"native", 1, 1}, Case{"native", 2, 0}}) {
        SCOPED_TRACE(std::string(c.card) + " state " + std::to_string(c.state));
        if (std::string(c.card) == "applet")
            iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
        else
            iop::testing::AddSimulatedCard(fscards::NativeCard());
        // Set writes the same PIN, 1234, with another state byte. VerifyCHV below can therefore
        // use one PIN for all cases.
        if (c.state >= 0) {
            cci::CCardHandle card(kReader);
            card->Pin(0)->Verify(Secure("1234"));
            card->Pin(0)->Set(Secure("1234"), c.state);
            card->Logout();
        }
        // Personalised cards hold an ordinary PIN.
        EXPECT_EQ(cci::CCardHandle(kReader)->Pin(0)->Status(), c.state < 0 ? 2 : c.state);
        // Connects only after the state byte is in place, so getPinState sees the prepared value.
        pkv::CCard card;
        card.Connect(kReader);
        EXPECT_EQ(card.getPinState(0), c.mustChange);
        EXPECT_NO_THROW(card.VerifyCHV(Secure("1234")));
        // Ends the connection before the next case adds another card.
        card.Disconnect();
    }
}

TEST(PkvIsoCard, TheReadOnlyCardListsItsObjectsAndRefusesToBeCleared)
{
    iop::testing::AddSimulatedCard(cardsim::CIsoPkiCard());
    // Taken before the clearing is tried and compared again at the end, to show that the refused
    // call removed nothing.
    std::size_t containers = 0;
    std::string label;
    {
        cci::CCardHandle fresh(kReader); // connecting resets this card: one connection at a time
        containers = fresh->ContainerList().size();
        label = fresh->Label();
    }
    pkv::CCard card;
    card.Connect(kReader);
    long count = 0;
    ASSERT_TRUE(card.getContainers(nullptr, &count));
    EXPECT_EQ(static_cast<std::size_t>(count), containers);
    EXPECT_EQ(card.getCardLabel(), label);
    // The format keeps no storage zones of its own.
    EXPECT_EQ(card.getMaxPublicStringSpace(), 0);
    EXPECT_EQ(card.getFreePrivateStringSpace(), 0);
    EXPECT_FALSE(card.getCardType().empty());
    // With the PIN verified, a missing login cannot be the reason for the refusal below.
    card.VerifyCHV(Secure("1234"));
    EXPECT_EQ(card.getVerification(), 1);
    try {
        card.ClearCardData();
        ADD_FAILURE() << "the read-only card was cleared";
    } catch (const cci::Exception& error) {
        // The card library's own exception arrives unchanged, so the cause is a cci code and not
        // one of the pkv codes.
        EXPECT_EQ(error.Cause(), cci::ccReadOnly);
    }
    // Has to come before the last line opens its own connection, as this card bears only one at a
    // time.
    card.Disconnect();
    EXPECT_EQ(cci::CCardHandle(kReader)->ContainerList().size(), containers);
}

TEST(PkvIsoCard, UnblockingWithoutAnUnblockingPinIsPukNotInitialized)
{
    ciacards::CCardBuilder builder;
    // The directory receives a single password record, the user PIN's, so there is none for an
    // unblocking PIN.
    builder.Directory(8, ciacards::PasswordRecord(cci::pfNeedsPadding | cci::pfInitialized, 1, {0x01})).Pins();
    iop::testing::AddSimulatedCard(builder.Card());
    pkv::CCard card;
    card.Connect(kReader);
    // Each call needs the unblocking PIN in its own way, and each must fail with the same
    // exception; the list lets them share one check.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { card.UnblockCHV(Secure("87654321"), Secure("2468")); },
             [&] { card.ChangeUnblock(Secure("87654321"), Secure("11112222")); },
             [&] { card.getPinPolicyDescriptionA(2); }}) {
        try {
            call();
            ADD_FAILURE() << "no unblocking PIN, and yet it worked";
        } catch (const pkv::Exception& error) {
            EXPECT_EQ(error.Facility(), 7u);
            EXPECT_EQ(error.Cause(), pkv::pcPukNotInitialized);
            EXPECT_STREQ(error.DescriptionA(), "PUK is not initialized");
        }
    }
}

TEST(PkvConnect, ABlankCardThrowsAndDisconnectFollows)
{
    iop::testing::AddSimulatedCard(cardsim::CFileSystemCard());
    pkv::CCard card;
    // Only the failure itself is required here, not a particular exception type.
    EXPECT_ANY_THROW(card.Connect(kReader));
    // A caller may disconnect after a failed Connect without checking first.
    EXPECT_NO_THROW(card.Disconnect());
    try {
        // The failed Connect must leave the object unconnected, so this call reports
        // pcNotConnected instead of reaching for a card.
        card.getCardLabel();
        ADD_FAILURE() << "a label without a card";
    } catch (const pkv::Exception& error) {
        EXPECT_EQ(error.Cause(), pkv::pcNotConnected);
    }
}

} // namespace
