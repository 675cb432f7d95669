// The GSC-IS PKI applet format over the simulated GSC-IS PKI card.
#include "Causes.h"
#include "GscisCards.h"

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/GscisCard.h"
#include "cci/GscisObjects.h"
#include "cci/GscisPin.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/LocaleInterface.h"
#include "win/root.h"

#include <gtest/gtest.h>

namespace {

using gscistest::TestIdentity;

// Each test builds a card model, lets Connect place it in a simulated reader of its own, and
// checks what the library's handles make of it. Expected failures come in two kinds: StatusOf
// takes the status word of a refusal by the card, and CauseOf the cause code of an error raised by
// the library. Fault plants an answer in the image that Connect stored last, so it needs a Connect
// before it. A planted fault also serves as a probe: if it is still waiting afterwards, no
// matching command was sent.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// When the action raises nothing, the test is marked as failed and 0 comes back, which equals none
// of the status words expected here. Exceptions of other types are not caught and pass on to the
// test framework.
std::uint16_t StatusOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const iop::CSmartCard::Exception& e) {
        return e.Status();
    }
    ADD_FAILURE() << "no card refusal";
    return 0;
}

class GscisCardTest : public ::testing::Test {
protected:
    // The counter gives each call a new reader name, "GSC-IS Reader 0" and then "GSC-IS Reader 1",
    // so a test can hold several cards at once. m_image is overwritten each time, so Fault then
    // reaches the newest card and no longer the earlier ones.
    cci::CCardHandle Connect(const cardsim::CGscisPkiCard& card = gscistest::PkiCard())
    {
        std::string reader = "GSC-IS Reader " + std::to_string(m_readers++);
        m_image = iop::testing::AddSimulatedCard(card, reader);
        return cci::CCardHandle(reader);
    }

    // The next command of the given INS (or any, -1) is answered with status.
    void Fault(int ins, unsigned status) { cardsim::InjectFault(m_image, {ins, cardsim::Fault::fkStatus, status}); }

    std::filesystem::path m_image;
    int m_readers = 0;
};

// The order of the containers is kept, since that order is what the callers compare. The cast is
// unchecked, so the containers must come from a GSC-IS card.
std::vector<int> AppletsOf(const std::vector<cci::CContainerHandle>& containers)
{
    std::vector<int> applets;
    for (const auto& container : containers)
        applets.push_back(static_cast<cci::CGscisContainer&>(*container).Applet());
    return applets;
}

TEST_F(GscisCardTest, ListsTheAppletsOneTwoZeroWithTheirCertificates)
{
    cci::CCardHandle card = Connect();
    ASSERT_NE(dynamic_cast<cci::CGscisCard*>(card.get()), nullptr);
    EXPECT_EQ(AppletsOf(card->Containers(1)), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(card->ContainerList().size(), 3u);

    std::vector<cci::CCertificateHandle> certificates = card->Certificates(3);
    ASSERT_EQ(certificates.size(), 3u);
    auto& first = static_cast<cci::CGscisCertificate&>(*certificates[0]);
    EXPECT_EQ(first.Value(), TestIdentity(1).certificate);
    EXPECT_EQ(first.Label(), TestIdentity(1).commonName + scu::CLocaleInterface::GetLocaleStringA(23058) +
                                 scu::CLocaleInterface::GetLocaleStringA(23063));
    // The list runs 1, 2, 0, so position 2 holds the certificate of applet 0. Its label ends in a
    // different localized string from that of applet 1.
    EXPECT_EQ(certificates[2]->Label(), TestIdentity(0).commonName + scu::CLocaleInterface::GetLocaleStringA(23058) +
                                            scu::CLocaleInterface::GetLocaleStringA(23062));
    EXPECT_EQ(card->PublicKeys(3).size(), 3u);
    EXPECT_EQ(card->PrivateKeys(4).size(), 3u);
    // Containers are listed under number 1, certificates and public keys under 3, and private keys
    // under 4. Asking under another kind's number gives an empty list and no error.
    EXPECT_TRUE(card->Containers(2).empty());
    EXPECT_TRUE(card->PrivateKeys(3).empty());
    EXPECT_TRUE(card->Certificates(4).empty());
    EXPECT_TRUE(card->DataObjects(1).empty());

    cci::CContainerHandle container = card->Containers(1)[0];
    EXPECT_EQ(container->Name(), cci::CCertificateInfo(TestIdentity(1).certificate).KeyGuidText());
    cci::CKeyPairHandle exchange = container->ExchangeKeyPair();
    // The handles are dereferenced so that the objects are compared: two handles obtained by
    // different routes are equal when they stand for the same certificate.
    EXPECT_TRUE(*exchange->Certificate() == *certificates[0]);
    EXPECT_FALSE(*exchange->Certificate() == *certificates[1]);
    cci::CRsaPublicKeyValue value = exchange->PublicKey()->KeyValue();
    // The key value holds the modulus little-endian and the test identity holds it big-endian,
    // hence the reversal.
    EXPECT_EQ(scu::Reversed(value.Modulus), scu::Blob(TestIdentity(1).modulus.begin(), TestIdentity(1).modulus.end()));
    EXPECT_EQ(exchange->PrivateKey()->KeyValue().Modulus, value.Modulus);
    EXPECT_EQ(exchange->PrivateKey()->ID(), cci::CCertificateInfo(TestIdentity(1).certificate).KeyHash());
    EXPECT_FALSE(container->HasKeyPair(cci::kpSignature));
    EXPECT_TRUE(*container->SignatureKeyPair() == *exchange); // the index is not compared
}

TEST_F(GscisCardTest, MissingCertificatesShortenTheListUnlessInAppletZero)
{
    // An entry of -1 leaves that applet without a certificate. Without applet 1's, the order 1, 2,
    // 0 shrinks to 2, 0.
    cci::CCardHandle card = Connect(gscistest::PkiCard({0, -1, 2}));
    EXPECT_EQ(AppletsOf(card->Containers(1)), (std::vector<int>{2, 0}));

    cci::CCardHandle noFirst = Connect(gscistest::PkiCard({-1, 1, 2}));
    // Applets 1 and 2 do hold certificates here, but the missing one in applet 0 makes the whole
    // listing fail with the card's status instead of giving a shorter list.
    EXPECT_EQ(StatusOf([&] { noFirst->Containers(1); }), 0x6A88);
    EXPECT_EQ(StatusOf([&] { noFirst->Certificates(3); }), 0x6A88);
}

TEST_F(GscisCardTest, CertificatesAreReadInThePartsTheCardAsksFor)
{
    // 164 bytes: 100, then 63 40 asks for 64 more; 200 bytes: 63 64 asks for 100 more.
    for (std::size_t size : {164u, 200u, 100u, 700u}) {
        SCOPED_TRACE(size);
        cardsim::CGscisPkiCard model;
        cardsim::Bytes buffer(size);
        // Since 7 is odd, the values repeat only after 256 bytes, so a part that is lost, doubled
        // or misplaced shows up in the comparison. Byte 100, the first of the second part, is 700
        // mod 256 = 188.
        for (std::size_t i = 0; i < size; ++i)
            buffer[i] = static_cast<std::uint8_t>(i * 7);
        model.SetApplet(0, {buffer, {}, {}, {}});
        cci::CCardHandle card = Connect(model);
        auto& gscis = static_cast<cci::CGscisCard&>(*card);
        // The first byte of the buffer is not part of the certificate, so a buffer of 200 bytes
        // yields 199.
        EXPECT_EQ(gscis.AppletData(0).Certificate(), scu::Blob(buffer.begin() + 1, buffer.end()));
    }
}

TEST_F(GscisCardTest, ACardThatKeepsAskingForMoreIsRefusedAt64KiB)
{
    cci::CCardHandle card = Connect();
    // Each fault answers one command and asks for 0xFF = 255 bytes more. Together the 300 faults
    // ask for 76500 bytes, which is above the limit of 65536, so they do not run out before the
    // reading is refused.
    for (int i = 0; i < 300; ++i)
        Fault(0x36, 0x63FF);
    EXPECT_EQ(CauseOf([&] { static_cast<cci::CGscisCard&>(*card).AppletData(0).Certificate(); }), cci::ccBadCommand);
}

TEST_F(GscisCardTest, AppletDataAndItsCache)
{
    cci::CCardHandle card = Connect();
    auto& gscis = static_cast<cci::CGscisCard&>(*card);
    EXPECT_EQ(CauseOf([&] { gscis.AppletData(3); }), cci::ccInvalidArgument);
    // CachedCertificate does not go to the card for a missing value; it fails until Certificate
    // has read one.
    EXPECT_EQ(CauseOf([&] { gscis.AppletData(1).CachedCertificate(); }), cci::ccValueNotCached);
    gscis.AppletData(1).Certificate();
    // The fault waits for the next command with INS 0x36. The second read does not meet it, which
    // shows that the value came from the cache; once ClearCache has emptied that, the same call
    // goes to the card and gets 0x6F00.
    Fault(0x36, 0x6F00);
    EXPECT_NO_THROW(gscis.AppletData(1).Certificate());
    card->ClearCache();
    EXPECT_EQ(StatusOf([&] { gscis.AppletData(1).Certificate(); }), 0x6F00);
}

TEST_F(GscisCardTest, DefaultContainerIsTheFirstLogonCertificateInOrderOneZeroTwo)
{
    struct Case {
        std::vector<int> identities;
        int applet;
    };
    const int logon = gscistest::kLogonIdentity;
    // Position i of a list is the identity in applet i. With {0, 1, 2} there is no logon
    // certificate and applet 1 is the fallback; with {logon, 1, logon} both 0 and 2 qualify and 0
    // comes first in the order. In {0, -1, -1} the fallback itself is empty.
    for (const Case& c : {Case{{0, 1, 2}, 1}, Case{{0, 1, logon}, 2}, Case{{logon, 1, logon}, 0},
                          Case{{0, logon, 2}, 1}, Case{{0, -1, -1}, 1}}) {
        cci::CCardHandle card = Connect(gscistest::PkiCard(c.identities));
        cci::CContainerHandle container = card->DefaultContainer();
        // The expected applet has no certificate, so the result must be an empty handle, even
        // though applet 0 holds a certificate.
        if (c.identities[static_cast<std::size_t>(c.applet)] < 0) {
            EXPECT_FALSE(container);
            continue;
        }
        ASSERT_TRUE(container);
        EXPECT_EQ(static_cast<cci::CGscisContainer&>(*container).Applet(), c.applet);
    }
}

TEST_F(GscisCardTest, SignaturesAndDecryptionsVerifyWithOpenssl)
{
    cci::CCardHandle card = Connect();
    card->Pin(0)->Verify(Secure("123456"));
    for (const cci::CPrivateKeyHandle& key : card->PrivateKeys(4)) {
        int applet = static_cast<cci::CGscisPrivateKey&>(*key).Applet();
        SCOPED_TRACE(applet);
        std::filesystem::path certificate = gscistest::CertificateFile(TestIdentity(applet));

        scu::Blob digest(20, 0);
        // Adding the applet number gives each key a different digest, so a signature left over
        // from the previous round would not verify.
        for (std::size_t i = 0; i < digest.size(); ++i)
            digest[i] = static_cast<unsigned char>(i + applet);
        scu::Blob signature = scu::Reversed(key->DoSign(scu::Reversed(digest)));
        EXPECT_TRUE(gscistest::Pkeyutl({"-verify", "-certin", "-inkey", certificate.string(), "-in",
                                        gscistest::WriteFile("digest", digest).string(), "-sigfile",
                                        gscistest::WriteFile("signature", signature).string()}));

        scu::Blob secret = {'s', 'e', 'c', 'r', 'e', 't', static_cast<unsigned char>('0' + applet)};
        std::filesystem::path encrypted = videvov::RootDir() / "encrypted";
        ASSERT_TRUE(gscistest::Pkeyutl({"-encrypt", "-certin", "-inkey", certificate.string(), "-in",
                                        gscistest::WriteFile("secret", secret).string(), "-out", encrypted.string()}));
        // The ciphertext from openssl is big-endian and is reversed for the card's key, and the
        // plain text is reversed back. What returns is the 7-byte secret alone, so DoDecrypt has
        // already removed the padding.
        scu::SecureBytes plain = key->DoDecrypt(scu::Reversed(gscistest::ReadFile(encrypted)));
        EXPECT_EQ(scu::Reversed(scu::Blob(plain.data(), plain.size())), secret);
    }
}

TEST_F(GscisCardTest, KeysNeedThePinAndOneModulusOfInput)
{
    cci::CCardHandle card = Connect();
    // The keys can be listed before the PIN is verified; it is their use that the card refuses
    // with 0x6982.
    cci::CPrivateKeyHandle key = card->PrivateKeys(4)[0];
    EXPECT_EQ(StatusOf([&] { key->RawOperation(scu::Blob(128, 1)); }), 0x6982);
    card->Pin(0)->Verify(Secure("123456"));
    EXPECT_EQ(key->RawOperation(scu::Blob(128, 1)).size(), 128u);
    EXPECT_EQ(CauseOf([&] { key->RawOperation(scu::Blob(127, 1)); }), cci::ccBadLength);
    // PKCS #1 v1.5 padding takes at least 11 bytes, so a 128-byte modulus leaves room for 117 and
    // 118 is one too many.
    EXPECT_EQ(CauseOf([&] { key->DoSign(scu::Blob(118, 1)); }), cci::ccBadLength);
}

TEST_F(GscisCardTest, TheFormatIsReadOnly)
{
    cci::CCardHandle card = Connect();
    cci::CContainerHandle container = card->Containers(1)[0];
    cci::CKeyPairHandle pair = container->ExchangeKeyPair();
    cci::CCertificateHandle certificate = pair->Certificate();
    cci::CPrivateKeyHandle key = pair->PrivateKey();
    struct Case {
        const char* what;
        std::function<void()> action;
        cci::CauseCode cause;
    };
    // Three kinds of refusal are told apart: changes to existing objects are mostly read-only
    // errors, operations the format lacks are not supported, and numbers outside its range are a
    // bad index or an invalid argument.
    const Case cases[] = {
        {"container name", [&] { container->SetName("x"); }, cci::ccReadOnly},
        {"key pair", [&] { pair->SetCertificate({}); }, cci::ccReadOnly},
        {"certificate label", [&] { certificate->SetLabel("x"); }, cci::ccReadOnly},
        {"certificate delete", [&] { certificate->Delete(); }, cci::ccReadOnly},
        {"certificate value", [&] { static_cast<cci::CGscisCertificate&>(*certificate).SetValue({1}); },
         cci::ccReadOnly},
        {"public key label", [&] { pair->PublicKey()->SetLabel("x"); }, cci::ccReadOnly},
        {"private key label", [&] { key->SetLabel("x"); }, cci::ccReadOnly},
        {"private key delete", [&] { key->DoDelete(); }, cci::ccNotSupported},
        {"private key value", [&] { key->SetKeyValue({}); }, cci::ccNotSupported},
        {"key generation", [&] { key->GenerateKeyPair(3, {1, 0, 1}); }, cci::ccNotSupported},
        {"key PIN", [&] { key->KeyPin(); }, cci::ccBadIndex},
        {"second PIN", [&] { card->Pin(1); }, cci::ccBadIndex},
        {"container of zone 2", [&] { cci::CContainerHandle(card, 2); }, cci::ccInvalidArgument},
        {"default container", [&] { card->SetDefaultContainer(container); }, cci::ccNotSupported},
        {"random", [&] { card->GenerateRandom(8); }, cci::ccNotSupported},
        {"space", [&] { card->FreeSpace(1); }, cci::ccNotSupported},
        {"operation 5", [&] { card->IsOperationSupported(5); }, cci::ccInvalidArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CauseOf(c.action), c.cause) << c.what;
    // With a valid number, asking for a new object gives an empty handle and raises nothing,
    // unlike the container of zone 2 above.
    EXPECT_FALSE(cci::CContainerHandle(card, 1));
    EXPECT_FALSE(cci::CCertificateHandle(card, 3));
    EXPECT_EQ(key->AccessType(), cci::atUserLogin);
    EXPECT_TRUE(key->Decrypt() && key->Unwrap() && key->Sign() && key->SignRec());
    EXPECT_FALSE(key->Derive() || key->Extractable() || key->Readable() || key->Local());
    EXPECT_TRUE(card->IsOperationSupported(cci::coRsaPrivateKey));
    EXPECT_FALSE(card->IsOperationSupported(cci::coRsaKeyGeneration));
    EXPECT_FALSE(card->IsOperationSupported(cci::coRandom));
    EXPECT_TRUE(card->IsKeyOperationSupported(3, cci::coRsaPrivateKey));
    EXPECT_FALSE(card->IsKeyOperationSupported(4, cci::coRsaPrivateKey));
    EXPECT_TRUE(card->IsWriteProtected());
    EXPECT_EQ(card->Label(), scu::CLocaleInterface::GetLocaleStringA(23064));
}

TEST_F(GscisCardTest, PinVerifyStatusAndChange)
{
    cci::CCardHandle card = Connect();
    cci::CPinHandle pin = card->Pin(0);
    EXPECT_EQ(StatusOf([&] { pin->Verify({}); }), 0x6300);
    // The last digit of 0x63C2 is the number of tries left. A wrong PIN after a successful
    // verification gives 2 again further down, so the full count is 3 and the empty PIN before
    // this line used up no try.
    EXPECT_EQ(StatusOf([&] { pin->Verify(Secure("654321")); }), 0x63C2);
    EXPECT_EQ(CauseOf([&] { pin->Verify(Secure("123456789")); }), cci::ccTooLong);
    pin->Verify(Secure("123456"));
    EXPECT_EQ(pin->Status(), 2);

    // The two adjacent literals join to "246801", the PIN verified below.
    pin->Change(Secure("123456"), Secure("24680"  "1"));
    EXPECT_EQ(StatusOf([&] { pin->Verify(Secure("123456")); }), 0x63C2);
    pin->Verify(Secure("246801"));

    struct Case {
        const char* pin;
        cci::CauseCode cause;
    };
    for (const Case& c : {Case{"12345", cci::ccTooShort}, Case{"123456789", cci::ccTooLong},
                          Case{"12345a", cci::ccBadPinCharacter}}) {
        Fault(-1, 0x6F00); // any command sent would meet this fault
        EXPECT_EQ(CauseOf([&] { pin->Change(Secure("246801"), Secure(c.pin)); }), c.cause) << c.pin;
        // Change must reject the new PIN before it sends anything. Status then meets the waiting
        // fault, which proves that no command went out and also uses the fault up before the next
        // case.
        EXPECT_EQ(StatusOf([&] { pin->Status(); }), 0x6F00) << "a command was sent for " << c.pin;
    }

    EXPECT_EQ(CauseOf([&] { pin->Set(Secure("123456"), 2); }), cci::ccNotSupported);
    EXPECT_EQ(CauseOf([&] { pin->Reset(); }), cci::ccInvalidArgument);
    EXPECT_EQ(CauseOf([&] { pin->Unblock(Secure("1"), Secure("2")); }), cci::ccPinOperationUnavailable);
    EXPECT_EQ(CauseOf([&] { pin->UnblockPolicy(); }), cci::ccPinOperationUnavailable);
}

TEST_F(GscisCardTest, APinThatMustBeChangedIsNotVerified)
{
    cardsim::CGscisPkiCard model = gscistest::PkiCard();
    cardsim::Bytes properties = model.Properties();
    // Setting this byte to 1 makes Status return 1 and Verify refuse even the right PIN. It is set
    // on the model before Connect, which stores the card in its image.
    properties[18] = 1;
    model.SetProperties(properties);
    cci::CCardHandle card = Connect(model);
    cci::CPinHandle pin = card->Pin(0);
    EXPECT_EQ(pin->Status(), 1);
    EXPECT_EQ(CauseOf([&] { pin->Verify(Secure("123456")); }), cci::ccPinExpired);
    // The change succeeds without a verification before it, and it ends the state: Status returns
    // 2 and the new PIN verifies.
    pin->Change(Secure("123456"), Secure("13579135"));
    EXPECT_EQ(pin->Status(), 2);
    pin->Verify(Secure("13579135"));
}

TEST_F(GscisCardTest, PolicyLengthsComeFromTheCardProperties)
{
    struct Case {
        std::uint8_t min, max, padded;
        std::uint32_t policyMin, policyMax;
        std::size_t policyPadded;
    };
    // Usable values are taken over, as in 7, 10, 12. Otherwise a minimum of 4 is raised to 6, a
    // padded length of 0 becomes 8, the contradictory range 8 to 7 gives 6 to 8, and a maximum of
    // 10 that exceeds the padded length 8 gives 8.
    for (const Case& c : {Case{4, 8, 0, 6, 8, 8}, Case{7, 10, 12, 7, 10, 12}, Case{8, 7, 8, 6, 8, 8},
                          Case{6, 10, 8, 6, 8, 8}}) {
        cardsim::CGscisPkiCard model = gscistest::PkiCard();
        cardsim::Bytes properties = model.Properties();
        properties[5] = c.min;
        properties[6] = c.max;
        properties[19] = c.padded;
        model.SetProperties(properties);
        cci::CCardHandle card = Connect(model);
        cci::CPinPolicyHandle policy = card->Pin(0)->Policy();
        EXPECT_EQ(policy->MinLength(), c.policyMin);
        EXPECT_EQ(policy->MaxLength(), c.policyMax);
        EXPECT_EQ(static_cast<cci::CGscisPinPolicy&>(*policy).PaddedLength(), c.policyPadded);
        EXPECT_EQ(policy->AllowedClasses(), cci::pcDigit);
        EXPECT_EQ(policy->MaxTries(), cci::kPinNotStated);
        EXPECT_TRUE(policy->ChangeAllowed());
        EXPECT_EQ(policy->UnblockLimit(), 0u);
        EXPECT_EQ(CauseOf([&] { policy->Write(); }), cci::ccReadOnly);
    }
}

TEST_F(GscisCardTest, PropertiesOfAnotherLengthAreAskedForAgain)
{
    cardsim::CGscisPkiCard model = gscistest::PkiCard();
    cardsim::Bytes properties(30, 0);
    properties[5] = 6;
    properties[6] = 6;
    properties[19] = 6;
    model.SetProperties(properties);
    // The stored PIN has six bytes and no padding, to match the padded length of 6 set above.
    // Verification succeeds only if the library takes that length from the 30-byte properties.
    model.SetPin({'1', '2', '3', '4', '5', '6'}, 3);
    cci::CCardHandle card = Connect(model);
    EXPECT_EQ(static_cast<cci::CGscisCard&>(*card).ReadProperties().size(), 30u);
    card->Pin(0)->Verify(Secure("123456"));
    // A change needs PINs padded to 8 bytes.
    EXPECT_EQ(CauseOf([&] { card->Pin(0)->Change(Secure("123456"), Secure("654321")); }), cci::ccInvalidArgument);
}

// Another connection to the card asks every format's probe again (the
// PKCS#11 module connects for its queries): the card is not reset, so the
// first connection stays logged in.
TEST_F(GscisCardTest, ConnectingAgainKeepsTheLoginOfTheFirstConnection)
{
    cci::CCardHandle card = Connect();
    cci::CPrivateKeyHandle key = card->PrivateKeys(4)[0];
    card->Pin(0)->Verify(Secure("123456"));
    // The marker is taken after the login, so an equal value later means that no card reset has
    // been counted since then.
    const iop::CMarker resets = card->Marker(iop::mtCard);

    cci::CCardHandle other(card->ReaderName());
    EXPECT_NE(dynamic_cast<cci::CGscisCard*>(other.get()), nullptr);
    EXPECT_EQ(card->Marker(iop::mtCard), resets);
    // This operation needs a verified PIN and would fail with 0x6982 if the second connection had
    // ended the login.
    EXPECT_NO_THROW(key->RawOperation(scu::Blob(128, 1)));
}

TEST_F(GscisCardTest, LogoutDropsTheVerification)
{
    cci::CCardHandle card = Connect();
    cci::CPrivateKeyHandle key = card->PrivateKeys(4)[0];
    card->Pin(0)->Verify(Secure("123456"));
    // The key works before the logout, so the refusal afterwards must come from Logout and not
    // from a failed login.
    key->RawOperation(scu::Blob(128, 1));
    card->Logout();
    EXPECT_EQ(StatusOf([&] { key->RawOperation(scu::Blob(128, 1)); }), 0x6982);
}

} // namespace
