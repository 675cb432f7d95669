/*
 * Builds simulated file-system cards, makes RSA test keys and checks results with tools
 * independent of the library under test. Cards travel as image files: a test loads one to look at
 * counters and contents while the library talks to the same image through a reader. Keys are kept
 * low byte first as the library wants them, and a PEM file of the public half lets the openssl
 * command verify signatures. The two Run functions are whole scenarios shared by several tests;
 * each expects a fresh card, and their steps depend on order.
 */
#include "FileSystemCards.h"
#include "OpenSslTool.h"

#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeKeys.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace fscards {
namespace {

// Applies the layout and then gives the card its PIN with 3 tries and its unblocking and transport
// keys with 10 each. The scenarios below count on these numbers.
cardsim::CFileSystemCard WithSecrets(void (*layout)(cardsim::CFileSystemCard&))
{
    cardsim::CFileSystemCard card;
    layout(card);
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetUnblockKey(1, iop::testing::kUnblockKey1, 10);
    card.SetTransportKey(iop::testing::kTransportKey, 10);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

// Writes one RSA parameter into out, low byte first and padded with zeros to the given length. It
// is a template because key parts live in different byte containers. A failed ASSERT leaves only
// this function, so the caller carries on with an incomplete key and a failed test.
template <class Bytes>
void LittleEndian(EVP_PKEY* key, const char* name, std::size_t length, Bytes& out)
{
    // Must start as null: OpenSSL then allocates the number, and it has to be freed below.
    BIGNUM* number = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, name, &number)) << name;
    out = Bytes(length, 0);
    // Fails when the number needs more bytes than length, so an oversized parameter is not cut
    // short.
    ASSERT_GT(BN_bn2lebinpad(number, out.data(), static_cast<int>(length)), 0) << name;
    BN_clear_free(number);
}

constexpr const char* kRoadName = "file-system road";
// 65537, whose three bytes read the same in either order.
const scu::Blob kExponent = {0x01, 0x00, 0x01};

// Marks the key for signing before the caller sets or generates its value.
cci::CPrivateKeyHandle SigningKey(const cci::CCardHandle& card)
{
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    return key;
}

cci::CPublicKeyHandle PublicKey(const cci::CCardHandle& card, const cci::CRsaPublicKeyValue& value)
{
    cci::CPublicKeyHandle key(card, 1);
    key->SetKeyValue(value);
    return key;
}

::testing::AssertionResult Signs(const cci::CPrivateKeyHandle& key, const TestKey& publicKey)
{
    scu::Blob info = DigestInfo("signed over the file-system edge");
    return OpensslVerifies(publicKey, info, scu::Reversed(key->DoSign(scu::Reversed(info))));
}

} // namespace

cardsim::CFileSystemCard FixedCard() { return WithSecrets(cardsim::AddFixedLayout); }

cardsim::CFileSystemCard NativeCard() { return WithSecrets(cardsim::AddNativeLayout); }

// Returns a snapshot: later changes to the image are not seen, so counters need a new call each
// time. An image of another kind of card throws std::bad_cast.
cardsim::CFileSystemCard LoadCard(const std::filesystem::path& image)
{
    auto model = cardsim::MakeModel(cardsim::CCardImage::Load(image), image.string());
    return std::move(dynamic_cast<cardsim::CFileSystemCard&>(*model));
}

// Replaces the whole card in the image with the given one.
void SaveCard(const std::filesystem::path& image, const cardsim::CFileSystemCard& card)
{
    cardsim::CSimulatedCard::Create(image, card);
}

// Takes the characters without the closing zero, so an empty string gives empty bytes.
scu::SecureBytes Secure(const char* text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text), std::char_traits<char>::length(text));
}

// Generates a key and converts it for the library. If generation fails, the test is marked failed
// and an empty key comes back, because ASSERT cannot be used in a function that returns a value.
TestKey MakeTestKey(unsigned bits, const std::string& name)
{
    TestKey key;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(EVP_RSA_gen(bits), EVP_PKEY_free);
    EXPECT_TRUE(pkey);
    if (!pkey)
        return key;
    // The primes and the values derived from them have half the modulus length: for 1024 bits that
    // is 128 and 64 bytes.
    std::size_t length = bits / 8, half = length / 2;
    cci::CRsaPrivateKeyValue& value = key.Private;
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_N, length, value.Modulus);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_E, 3, value.PublicExponent);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_D, length, value.PrivateExponent);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, half, value.Prime1);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, half, value.Prime2);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, half, value.Exponent1);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, half, value.Exponent2);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half, value.Coefficient);
    value.Check();
    key.Public.Modulus = value.Modulus;
    key.Public.PublicExponent = value.PublicExponent;
    key.Public.Check();
    // The PEM file is made from the converted bytes, not from the OpenSSL key, so a wrong
    // conversion would show up as a failed verification.
    key.PublicPem = PublicTestKey(key.Public.Modulus, key.Public.PublicExponent, name).PublicPem;
    return key;
}

// The name becomes the file name, so keys in use at the same time need different names.
TestKey PublicTestKey(const scu::Blob& modulus, const scu::Blob& exponent, const std::string& name)
{
    TestKey key;
    key.Public.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    key.PublicPem = openssl::PublicKeyFile(modulus, exponent, name + ".pem");
    return key;
}

// Returns the status word of the card exception the action throws; exceptions of other types pass
// through. Without one the test is marked failed and the result is 0, which is why callers that
// expect some refusal compare with 0.
std::uint16_t StatusOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const iop::CSmartCard::Exception& e) {
        return e.Status();
    }
    ADD_FAILURE() << "no card exception";
    return 0;
}

bool Traced(const std::filesystem::path& image, const std::string& apdu)
{
    std::vector<std::string> trace = cardsim::ReadTrace(image);
    // The whole command must match, in the spelling of the trace. Where it stands in the trace
    // does not matter, so start a new trace right before the step of interest.
    return std::find(trace.begin(), trace.end(), apdu) != trace.end();
}

scu::Blob DigestInfo(const std::string& message)
{
    // The DER header of a SHA-1 DigestInfo. Its outer length 0x21 is 33: 11 bytes for the
    // algorithm, 2 for the header of the digest and 20 for the digest. With the 2 bytes in front
    // the result has 35.
    scu::Blob info = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    info.append(digest, sizeof digest);
    return info;
}

::testing::AssertionResult OpensslVerifies(const TestKey& key, const scu::Blob& data, const scu::Blob& signature)
{
    // The file names are fixed and each call overwrites them, so two checks must not run at once
    // on the same files.
    openssl::Write(openssl::File("signed.bin"), data);
    openssl::Write(openssl::File("signature.bin"), signature);
    std::string output;
    // No digest is named, so the data is compared as given with what the signature holds. It must
    // therefore be the complete DigestInfo and not the message.
    int status = openssl::Run("openssl pkeyutl -verify -pubin -inkey " + key.PublicPem.string() + " -in " +
                                  openssl::File("signed.bin").string() + " -sigfile " +
                                  openssl::File("signature.bin").string(),
                              output);
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openssl pkeyutl: " << output;
}

std::uint32_t PythonCrc32(const scu::Blob& bytes)
{
    std::string output;
    int status =
        openssl::Run("/usr/bin/python3 -c 'import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.argv[1])))' " +
                         scu::AsHexString(bytes),
                     output);
    EXPECT_EQ(0, status) << output;
    // Throws if Python printed no number, so a failed run cannot pass as a check word.
    return static_cast<std::uint32_t>(std::stoul(output));
}

// Walks the user PIN (0) and its unblocking PIN (2) through failure, blocking, unblocking and
// change. After each step that matters the counters are read from the image: reference 1 is the
// user PIN's, 0x81 the unblocking key's.
void RunPinRoad(const std::string& reader, const std::filesystem::path& image)
{
    auto triesLeft = [&](std::uint8_t reference) { return LoadCard(image).TriesLeft(reference); };
    cci::CCardHandle card(reader);
    cci::CPinHandle pin = card->Pin(0);
    cci::CPinHandle unblockPin = card->Pin(2);
    // The last digit of 0x63C2 is the number of tries left, 2 of 3; the correct PIN then restores
    // all three.
    EXPECT_EQ(0x63C2, StatusOf([&] { pin->Verify(Secure("9999")); }));
    EXPECT_EQ(2, triesLeft(1));
    pin->Verify(Secure("1234"));
    EXPECT_EQ(3, triesLeft(1));
    pin->Change(Secure("1234"), Secure("56785678"));
    // The old PIN is wrong since the change, so three attempts use up the counter. After that even
    // the right PIN is refused with 0x6983.
    for (int i = 0; i < 3; ++i)
        StatusOf([&] { pin->Verify(Secure("1234")); });
    EXPECT_EQ(0x6983, StatusOf([&] { pin->Verify(Secure("56785678")); }));

    // A wrong unblocking PIN costs one of its own 10 tries. A correct one refills that counter and
    // makes the user PIN usable again.
    EXPECT_EQ(0x63C9, StatusOf([&] { pin->Unblock(Secure("00000000"), Secure("1111")); }));
    EXPECT_EQ(9, triesLeft(0x81));
    pin->Unblock(Secure("87654321"), Secure("1111"));
    pin->Verify(Secure("1111"));
    EXPECT_EQ(10, triesLeft(0x81));

    unblockPin->Change(Secure("87654321"), Secure("abcdefgh"));
    EXPECT_EQ(0x63C9, StatusOf([&] { unblockPin->Verify(Secure("87654321")); }));
    EXPECT_EQ(3, triesLeft(1)) << "the unblocking key's checks leave CHV 1 alone";
    pin->Unblock(Secure("abcdefgh"), Secure("2222"));
    pin->Verify(Secure("2222"));
    EXPECT_EQ(2, pin->Status());
}

// Stores one imported and one generated key pair over a first connection, then finds and uses them
// over a second, so that nothing remembered by the first can help. ASSERT leaves only this
// function; the calling test goes on.
void RunNativeRoad(const std::string& reader, const std::filesystem::path& image)
{
    const TestKey exchangeKey = MakeTestKey(1024, "exchange");
    const scu::Blob certificate = scu::AsBlob("the exchange key's certificate");
    TestKey generatedKey;
    {
        cci::CCardHandle card(reader);
        card->Pin(0)->Verify(Secure("1234"));
        cci::CContainerHandle container(card, 1);
        container->SetName(kRoadName);

        // Started anew before each key, so that the selection found belongs to that key.
        cardsim::StartTrace(image);
        cci::CPrivateKeyHandle set = SigningKey(card);
        set->SetKeyValue(exchangeKey.Private);
        // The value reaches the key file when it is set, before the key is attached to a pair.
        EXPECT_TRUE(Traced(image, kSelect1024BitKeyFile));
        cci::CKeyPairHandle exchange = container->ExchangeKeyPair();
        exchange->SetPrivateKey(set);
        exchange->SetPublicKey(PublicKey(card, exchangeKey.Public));
        cci::CCertificateHandle stored(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*stored).SetValue(certificate);
        exchange->SetCertificate(stored);

        cardsim::StartTrace(image);
        cci::CPrivateKeyHandle generated = SigningKey(card);
        // Generation returns only the modulus. Together with the exponent it makes the public key
        // that signatures are verified against later.
        generatedKey = PublicTestKey(generated->GenerateKeyPair(4, kExponent), kExponent, "generated");
        EXPECT_TRUE(Traced(image, kSelect2048BitKeyFile));
        cci::CKeyPairHandle signature = container->SignatureKeyPair();
        signature->SetPrivateKey(generated);
        signature->SetPublicKey(PublicKey(card, generatedKey.Public));
    }

    cci::CCardHandle card(reader);
    card->Pin(0)->Verify(Secure("1234"));
    std::vector<cci::CContainerHandle> containers = card->ContainerList();
    ASSERT_EQ(1u, containers.size());
    EXPECT_EQ(kRoadName, containers[0]->Name());
    cci::CKeyPairHandle exchange = containers[0]->ExchangeKeyPair();
    cci::CKeyPairHandle signature = containers[0]->SignatureKeyPair();
    ASSERT_TRUE(exchange->PrivateKey() && exchange->PublicKey() && exchange->Certificate());
    ASSERT_TRUE(signature->PrivateKey() && signature->PublicKey());
    EXPECT_EQ(certificate, dynamic_cast<cci::CCompressedValue&>(*exchange->Certificate()).Value());
    EXPECT_EQ(exchangeKey.Public.Modulus, exchange->PublicKey()->KeyValue().Modulus);
    EXPECT_EQ(generatedKey.Public.Modulus, signature->PublicKey()->KeyValue().Modulus);

    cardsim::StartTrace(image);
    // The 1024-bit key signs first: only then can the trace show that the other key file was left
    // alone.
    EXPECT_TRUE(Signs(exchange->PrivateKey(), exchangeKey));
    EXPECT_TRUE(Traced(image, kSelect1024BitKeyFile));
    EXPECT_FALSE(Traced(image, kSelect2048BitKeyFile));
    EXPECT_TRUE(Signs(signature->PrivateKey(), generatedKey));
    EXPECT_TRUE(Traced(image, kSelect2048BitKeyFile));

    cci::CPrivateKeyHandle deleted = exchange->PrivateKey();
    // Read before the deletion, as the slot is needed afterwards to try the key directly on the
    // edge.
    const std::uint8_t slot = dynamic_cast<cci::CEdgePrivateKey&>(*deleted).KeySlot();
    deleted->Delete();
    EXPECT_EQ(1u, card->PrivateKeys(2).size());
    // Working on the edge directly bypasses the objects, so the card is locked here by hand.
    cci::CCardLock lock(card);
    cci::CCardEdge& edge = dynamic_cast<cci::CEdgeCard&>(*card).Edge();
    EXPECT_NE(0, StatusOf([&] { edge.Sign(3, slot, scu::Reversed(DigestInfo("after the delete"))); }))
        << "the deleted key's slot holds zeros";
    EXPECT_TRUE(Signs(signature->PrivateKey(), generatedKey));
}

} // namespace fscards
