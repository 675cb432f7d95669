// The native format on the simulated GSC-IS card-edge card, reached by
// reader name, in process or through pcscd: a container with a key pair
// generated on the card and one set from openssl genrsa, checked with
// openssl pkeyutl, the set key's certificate mirrored in its GSC-IS
// container and read back on a fresh connection, then deleted; the user PIN
// and its policy.
#pragma once

#include "AppletRoad.h"
#include "Causes.h"

#include "cci/EdgeCard.h"
#include "cci/PinPolicy.h"

#include "cardsim/CardImage.h"
#include "cardsim/GscisEdgeCard.h"

namespace gscisroad {

const scu::SecureBytes kUserPin = road::Secure({'1', '2', '3', '4', '5', '6', '7', '8'});
const scu::SecureBytes kUnblockPin = road::Secure({'8', '7', '6', '5', '4', '3', '2', '1'});

// The text stays unpadded, because the length checks exercised in Pins() count these bytes.
inline scu::SecureBytes Pin(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The card as its image holds it now.
inline cardsim::CGscisEdgeCard Model(const std::filesystem::path& image)
{
    // The image is loaded afresh on each call, so a check sees what the card last stored. The cast
    // to a reference throws if the image holds another kind of card, and the caller receives a
    // copy, since the loaded model dies on return.
    auto model = cardsim::MakeModel(cardsim::CCardImage::Load(image), image.string());
    return dynamic_cast<cardsim::CGscisEdgeCard&>(*model);
}

// An empty modulus stands for a container without a key.
inline bool HasKey(const std::filesystem::path& image, std::uint16_t container)
{
    return !Model(image).ContainerAt(container).n.empty();
}

// Tag 70 in the container's tag buffer (after its 2-byte length).
inline bool HasCertificate(const std::filesystem::path& image, std::uint16_t container)
{
    // The tags are copied out because Model() returns a temporary that is gone at the end of this
    // statement.
    const cardsim::Bytes tags = Model(image).ContainerAt(container).tags;
    // The length is stored low byte first, so 05 00 means 5. Checking it first keeps a 0x70 left
    // behind in an emptied buffer from counting; tag 70 is looked for in the first place only.
    return (tags[0] | tags[1] << 8) > 0 && tags[2] == 0x70;
}

inline void Keys(const std::string& reader, const std::filesystem::path& image)
{
    const cci::CRsaPrivateKeyValue imported = openssl::GenerateKey(1024);
    ASSERT_FALSE(imported.Modulus.empty());
    const auto importedPublic = openssl::PublicKeyFile(imported.Modulus, imported.PublicExponent, "imported.pem");
    const auto der = openssl::File("gscis.der");
    // The certificate is made from genrsa.pem, the file of the imported key, so it belongs to the
    // key set on the card below.
    ASSERT_EQ(0, openssl::Run("openssl req -x509 -new -key " + openssl::File("genrsa.pem").string() +
                              " -subj /CN=GSC-IS -days 30 -outform DER -out " + der.string()));
    const scu::Blob certificateBytes = openssl::Read(der);

    {
        // The card and its objects live in this block alone. They are released before the second
        // connection, which then has to find everything on the card itself.
        cci::CCardHandle card(reader);
        ASSERT_EQ(dynamic_cast<cci::CEdgeCard&>(*card).Type(), cci::etGscis);
        EXPECT_TRUE(card->ContainerList().empty());
        EXPECT_EQ(card->Label(), "GSC-IS edge card");
        card->Pin(0)->Verify(kUserPin);
        cci::CContainerHandle container(card, 1);
        container->SetName("gscis");

        cci::CPrivateKeyHandle generated = road::NewKey(card);
        const scu::Blob modulus = generated->GenerateKeyPair(3, {0x01, 0x00, 0x01});
        // The first key lands in container 0x0101 and the second, set below, in 0x0102; the checks
        // after the deletion rely on this order.
        EXPECT_TRUE(HasKey(image, 0x0101));
        cci::CPublicKeyHandle generatedPublic(card, 1);
        generatedPublic->SetKeyValue(road::PublicValue(modulus, {0x01, 0x00, 0x01}));
        // The generated key and its public half are separate objects until they are put in the
        // container's key pair, which is how the second connection finds the private key again.
        container->SignatureKeyPair()->SetPrivateKey(generated);
        container->SignatureKeyPair()->SetPublicKey(generatedPublic);
        const auto generatedFile = openssl::PublicKeyFile(modulus, {0x01, 0x00, 0x01});
        EXPECT_TRUE(road::Signs(generated, generatedFile));
        EXPECT_TRUE(road::Decrypts(generated, generatedFile));

        cci::CPrivateKeyHandle set = road::NewKey(card);
        set->SetKeyValue(imported);
        EXPECT_TRUE(HasKey(image, 0x0102));
        cci::CCertificateHandle certificate(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(certificateBytes);
        // The key enters the pair before the certificate, so the certificate's GSC-IS container is
        // already settled when it arrives: 0x0102, where the set key lies.
        container->ExchangeKeyPair()->SetPrivateKey(set);
        container->ExchangeKeyPair()->SetCertificate(certificate);
        EXPECT_TRUE(HasCertificate(image, 0x0102)) << "the certificate goes to its key's container";
        EXPECT_TRUE(road::Signs(set, importedPublic));
        EXPECT_TRUE(road::Decrypts(set, importedPublic));
    }

    cci::CCardHandle again(reader);
    std::vector<cci::CContainerHandle> containers = again->ContainerList();
    ASSERT_EQ(1u, containers.size());
    // The name, the key pairs and the certificate are read before the PIN is verified; the new
    // connection logs in just before it signs.
    EXPECT_EQ("gscis", containers[0]->Name());
    cci::CKeyPairHandle exchange = containers[0]->ExchangeKeyPair();
    cci::CKeyPairHandle signature = containers[0]->SignatureKeyPair();
    ASSERT_TRUE(exchange->PrivateKey() && exchange->Certificate() && signature->PrivateKey());
    EXPECT_EQ(certificateBytes, dynamic_cast<cci::CCompressedValue&>(*exchange->Certificate()).Value());
    again->Pin(0)->Verify(kUserPin);
    EXPECT_TRUE(road::Signs(exchange->PrivateKey(), importedPublic));

    // Deleting the container takes both key pairs with it, and the GSC-IS containers 0x0101 and
    // 0x0102 lose their keys and the mirrored certificate.
    containers[0]->Delete();
    EXPECT_TRUE(again->ContainerList().empty());
    EXPECT_FALSE(HasKey(image, 0x0101));
    EXPECT_FALSE(HasKey(image, 0x0102));
    EXPECT_FALSE(HasCertificate(image, 0x0102));

    // The freed slot's container is free again.
    cci::CPrivateKeyHandle next = road::NewKey(again);
    next->GenerateKeyPair(3, {0x01, 0x00, 0x01});
    EXPECT_TRUE(HasKey(image, 0x0101));
}

inline void Pins(const std::string& reader)
{
    cci::CCardHandle card(reader);
    cci::CPinHandle pin = card->Pin(0);
    cci::CPinPolicyHandle policy = pin->Policy();
    EXPECT_EQ(policy->MinLength(), 4u);
    EXPECT_EQ(policy->MaxLength(), 8u);
    EXPECT_EQ(policy->MaxTries(), 3u);
    EXPECT_EQ(policy->UnblockLimit(), 5u);
    EXPECT_EQ(policy->Limits().MaxLength, 8u);

    pin->Verify(kUserPin);
    // Nine digits exceed the policy's 8. A PIN of wrong length ends in a library cause, whereas a
    // wrong PIN of proper length, further down, ends in the card's own exception.
    EXPECT_EQ(CauseOf([&] { pin->Verify(Pin("123456789")); }), cci::ccTooLong);
    EXPECT_EQ(CauseOf([&] { pin->Change(kUserPin, Pin("12")); }), cci::ccTooShort);
    pin->Change(kUserPin, Pin("2468"));
    pin->Verify(Pin("2468"));
    EXPECT_EQ(pin->Status(), 2);

    policy->SetMinLength(5);
    // Write is what carries the new minimum to the card; the next line reads it back through a
    // fresh PIN and policy handle.
    policy->Write();
    EXPECT_EQ(card->Pin(0)->Policy()->MinLength(), 5u);
    // The new minimum of 5 refuses the four digits of the new PIN, while the current "2468", also
    // four digits, remains in force.
    EXPECT_EQ(CauseOf([&] { pin->Change(Pin("2468"), Pin("1357")); }), cci::ccTooShort);

    // Three wrong tries use up MaxTries, so the right PIN is refused afterwards.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(pin->Verify(Pin("0000")), iop::CSmartCard::Exception);
    EXPECT_THROW(pin->Verify(Pin("2468")), iop::CSmartCard::Exception) << "blocked";
    // The replacement has five digits to satisfy the minimum written above.
    pin->Unblock(kUnblockPin, Pin("13579"));
    pin->Verify(Pin("13579"));

    pin->SetUnblockPin(Pin("99999999"));
    // Index 2 is the unblock PIN as an object of its own. It can be verified but can't unblock
    // anything, and index 1 does not exist.
    cci::CPinHandle unblock = card->Pin(2);
    unblock->Verify(Pin("99999999"));
    EXPECT_EQ(CauseOf([&] { unblock->Unblock(Pin("1"), Pin("2")); }), cci::ccPinOperationUnavailable);
    EXPECT_EQ(CauseOf([&] { card->Pin(1); }), cci::ccBadIndex);
    EXPECT_EQ(CauseOf([&] { pin->Set(Pin("123456789"), 2); }), cci::ccTooLong);
    // The test never learns the new PIN, so it can just show that the old one no longer works. For
    // the same reason this comes after the steps that need a login.
    pin->Reset(); // a PIN the policy's generator makes
    EXPECT_THROW(pin->Verify(Pin("13579")), iop::CSmartCard::Exception);

    // Containers still answer after the PIN commands left the other applet selected.
    EXPECT_TRUE(card->ContainerList().empty());
}

} // namespace gscisroad
