// The road of a signature on a personalised applet card, reached by reader
// name: a container with a key pair generated on the card and one set from
// openssl genrsa, signatures checked with openssl, decryption, a certificate
// from openssl req -x509; found again on a fresh connection; deleted with its
// key slots freed.
#pragma once

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "OpenSslTool.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/CardModel.h"

#include <gtest/gtest.h>

#include <bit>

namespace road {

// The prefix ends in 04 14, the DER header of a 20-byte octet string, so exactly 20 bytes must
// follow. The whole is 35 bytes, in big-endian order.
inline const scu::Blob kDigestInfo =
    scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 0x5C);

inline scu::SecureBytes Secure(const cardsim::Bytes& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

inline cci::CRsaPublicKeyValue PublicValue(const scu::Blob& modulus, const scu::Blob& exponent) {
    cci::CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    return value;
}

// The card key slots in use on the card's image: the slot allocations of
// later applets, the header bitmaps of the first.
inline std::size_t SlotsInUse(const std::filesystem::path& image) {
    // Loads a model of its own from the image file, so it sees what has been saved there and not
    // the state of an open connection.
    auto model = cardsim::MakeModel(cardsim::CCardImage::Load(image), image.string());
    // Throws std::bad_cast if the image is of another kind of card.
    auto& applet = dynamic_cast<cardsim::CCryptoAppletCard&>(*model);
    if (applet.Version() == 0x0100) {
        const cardsim::Bytes& header = applet.File(0x20);
        std::size_t used = 0;
        // Each set bit in header bytes 42 to 45 is one used slot, so the bits are counted across
        // all four bitmaps.
        for (std::size_t i = 42; i < 46; ++i)
            used += static_cast<std::size_t>(std::popcount(header[i]));
        return used;
    }
    std::size_t used = 0;
    // Later applets keep slots by key kind, 1 to 4, and the counts are added up.
    for (int k = 1; k <= 4; ++k)
        used += applet.SlotsInUse(k).size();
    return used;
}

inline bool Signs(const cci::CPrivateKeyHandle& key, const std::filesystem::path& publicKey) {
    // The key takes its input little-endian, hence the reversal, while openssl checks against the
    // digest in its usual order.
    return openssl::Verifies(publicKey, kDigestInfo, key->DoSign(scu::Reversed(kDigestInfo)));
}

inline bool Decrypts(const cci::CPrivateKeyHandle& key, const std::filesystem::path& publicKey) {
    const scu::Blob secret = scu::AsBlob("the session key");
    // The ciphertext goes in as openssl wrote it, but the plaintext comes back reversed, so it is
    // compared with the reversed secret.
    scu::SecureBytes plain = key->DoDecrypt(openssl::Encrypt(publicKey, secret));
    return scu::Blob(plain.data(), plain.size()) == scu::Reversed(secret);
}

inline cci::CPrivateKeyHandle NewKey(const cci::CCardHandle& card) {
    // Zone 2 suits every applet version here, since the first applet gives out key slots for that
    // zone alone. Usage is set before a key value exists, because allocating a slot takes the sign
    // and decipher flags.
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    key->SetDecrypt(true);
    key->SetLabel("road key");
    return key;
}

// The ASSERT macros return from this function only, so a caller with further steps has to check
// for a fatal failure itself.
inline void Run(const std::string& reader, const std::filesystem::path& image) {
    // Has to come before the openssl req below, which reads the key from genrsa.pem.
    const cci::CRsaPrivateKeyValue imported = openssl::GenerateKey(1024);
    ASSERT_FALSE(imported.Modulus.empty());
    const auto importedPublic = openssl::PublicKeyFile(imported.Modulus, imported.PublicExponent, "imported.pem");
    const auto der = openssl::File("road.der");
    ASSERT_EQ(0, openssl::Run("openssl req -x509 -new -key " + openssl::File("genrsa.pem").string() +
                              " -subj /CN=Road -days 30 -outform DER -out " + der.string()));
    const scu::Blob certificateBytes = openssl::Read(der);

    {
        // The block ends this connection's handles before the card is opened again, so the second
        // half depends on what was stored.
        cci::CCardHandle card(reader);
        card->Pin(0)->Verify(Secure(cardsim::kAppletUserPin));
        cci::CContainerHandle container(card, 1);
        container->SetName("road");

        cci::CPrivateKeyHandle generated = NewKey(card);
        // Kind 3 is a 1024-bit key. The call returns only the modulus, so the public key object is
        // filled separately with the same exponent.
        const scu::Blob modulus = generated->GenerateKeyPair(3, {0x01, 0x00, 0x01});
        cci::CPublicKeyHandle generatedPublic(card, 1);
        generatedPublic->SetKeyValue(PublicValue(modulus, {0x01, 0x00, 0x01}));
        container->SignatureKeyPair()->SetPrivateKey(generated);
        container->SignatureKeyPair()->SetPublicKey(generatedPublic);
        const auto generatedFile = openssl::PublicKeyFile(modulus, {0x01, 0x00, 0x01});
        EXPECT_TRUE(Signs(generated, generatedFile));
        EXPECT_TRUE(Decrypts(generated, generatedFile));

        cci::CPrivateKeyHandle set = NewKey(card);
        set->SetKeyValue(imported);
        cci::CCertificateHandle certificate(card, 1);
        // The value is set through the CCompressedValue side of the certificate; the reference
        // cast throws if the object has none.
        dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(certificateBytes);
        certificate->SetLabel("Road");
        container->ExchangeKeyPair()->SetPrivateKey(set);
        container->ExchangeKeyPair()->SetCertificate(certificate);
        EXPECT_TRUE(Signs(set, importedPublic));
        EXPECT_TRUE(Decrypts(set, importedPublic));
        // One slot for the generated key and one for the imported key; public keys and the
        // certificate take none.
        EXPECT_EQ(2u, SlotsInUse(image));
    }

    cci::CCardHandle again(reader);
    std::vector<cci::CContainerHandle> containers = again->ContainerList();
    // Fatal, because the lines below index the first container.
    ASSERT_EQ(1u, containers.size());
    EXPECT_EQ("road", containers[0]->Name());
    cci::CKeyPairHandle exchange = containers[0]->ExchangeKeyPair();
    cci::CKeyPairHandle signature = containers[0]->SignatureKeyPair();
    // Stops here if a part is missing, before the handles are dereferenced.
    ASSERT_TRUE(exchange->PrivateKey() && exchange->Certificate() && signature->PrivateKey() &&
                signature->PublicKey());
    EXPECT_EQ(certificateBytes, dynamic_cast<cci::CCompressedValue&>(*exchange->Certificate()).Value());
    EXPECT_EQ("road key", signature->PrivateKey()->Label());
    // Name, label and certificate were read without a PIN; the private key operations that follow
    // come after a new verify.
    again->Pin(0)->Verify(Secure(cardsim::kAppletUserPin));
    EXPECT_TRUE(Signs(exchange->PrivateKey(), importedPublic));
    // Takes the public key from the card instead of the modulus kept from generation, so the
    // stored copy is checked too.
    const cci::CRsaPublicKeyValue found = signature->PublicKey()->KeyValue();
    EXPECT_TRUE(Signs(signature->PrivateKey(), openssl::PublicKeyFile(found.Modulus, found.PublicExponent)));

    containers[0]->Delete();
    EXPECT_TRUE(again->ContainerList().empty());
    // Goes through all four zones, since the objects were created in different ones.
    for (int zone = 1; zone <= 4; ++zone) {
        EXPECT_TRUE(again->PrivateKeys(zone).empty());
        EXPECT_TRUE(again->Certificates(zone).empty());
        EXPECT_TRUE(again->PublicKeys(zone).empty());
    }
    // Deleting the container must also free both key slots on the card, not just remove the
    // objects that pointed to them.
    EXPECT_EQ(0u, SlotsInUse(image));
}

} // namespace road
