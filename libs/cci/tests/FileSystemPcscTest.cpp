// Both file-system cards through a real pcscd: the simulated card enters
// vsmartcard-vpcd's virtual reader through the card bridge. Needs the pcscd
// test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "Causes.h"
#include "FileSystemCards.h"

#include "cci/CardLock.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeCard.h"
#include "cci/FileCard.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "cci/Certificate.h"
#include "cci/Pin.h"

#include <optional>

namespace {

using fscards::Secure;
using iop::testing::kVirtualReader;

// Test methods put a simulated card into the virtual reader with Insert and then work on it
// through the library's own handles, so the commands travel through pcscd. Insert has to come
// before Connect, which opens the reader by name and verifies CHV 1. Objects and keys are written
// over one connection whose handles end with an inner block, then read and used over a second one.
// The helper sequences also get the card's image, from which they read its state.
class FileSystemPcscTest : public iop::testing::CBridgedCardTest {
protected:
    cci::CCardHandle Connect()
    {
        cci::CCardHandle card(kVirtualReader);
        card->Pin(0)->Verify(Secure("1234"));
        return card;
    }
};

// A key pair of the fixed card: found again on a fresh connection, signing;
// its certificate's check word is Python's CRC-32 of the stored bytes, and
// bytes altered behind it make the certificate corrupt; the deleted private
// key no longer signs.
TEST_F(FileSystemPcscTest, FixedCardKeepsItsKeyPairAndSigns)
{
    Insert(fscards::FixedCard());
    fscards::TestKey key = fscards::MakeTestKey(1024, "fixed");
    const scu::Blob certificate = scu::AsBlob("a certificate's bytes, gzip-coded on the card");
    {
        cci::CCardHandle card = Connect();
        // The pointer cast gives null for a card of another format, which ends the test here,
        // before the reference cast to the same type further down could throw std::bad_cast.
        ASSERT_NE(nullptr, dynamic_cast<cci::CFileCard*>(card.get()));
        cci::CContainerHandle container(card, 1);
        cci::CKeyPairHandle pair = container->KeyPair(0);
        cci::CPublicKeyHandle publicKey(card, 1);
        publicKey->SetKeyValue(key.Public);
        pair->SetPublicKey(publicKey);
        cci::CPrivateKeyHandle privateKey(card, 2);
        privateKey->SetKeyValue(key.Private);
        pair->SetPrivateKey(privateKey);
        cci::CCertificateHandle stored(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*stored).SetValue(certificate);
        pair->SetCertificate(stored);
    }
    cci::CCardHandle card = Connect();
    cci::CKeyPairHandle pair = card->DefaultContainer()->KeyPair(0);
    EXPECT_EQ(key.Public.Modulus, pair->PublicKey()->KeyValue().Modulus);
    EXPECT_EQ(certificate, dynamic_cast<cci::CCompressedValue&>(*pair->Certificate()).Value());
    scu::Blob info = fscards::DigestInfo("through pcscd");
    cci::CPrivateKeyHandle privateKey = pair->PrivateKey();
    // DoSign takes and returns little-endian bytes, while DigestInfo and openssl are big-endian,
    // so the bytes are reversed on the way in and again on the way out.
    scu::Blob signature = privateKey->DoSign(scu::Reversed(info));
    EXPECT_TRUE(fscards::OpensslVerifies(key, info, scu::Reversed(signature)));

    cci::CFileCardFile file(dynamic_cast<cci::CFileCard&>(*card), "CERT", cci::CFileCardFile::omExisting);
    std::optional<cci::CFileCardFile::Value> stored = file.ReadValue(0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(fscards::PythonCrc32(stored->Bytes), stored->CheckWord);
    // One flipped bit in the middle keeps the length, and the old check word is written back with
    // it. CRC-32 detects a single changed bit, so the stored pair no longer matches.
    stored->Bytes[stored->Bytes.size() / 2] ^= 0x01;
    file.WriteValue(0, stored->Bytes, stored->CheckWord);
    // The certificate is fetched over a fresh connection, so that the value already read through
    // pair cannot stand in for the altered bytes.
    cci::CCertificateHandle altered = Connect()->DefaultContainer()->KeyPair(0)->Certificate();
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { dynamic_cast<cci::CCompressedValue&>(*altered).Value(); }));

    privateKey->Delete();
    EXPECT_NE(0, fscards::StatusOf([&] { privateKey->DoSign(scu::Reversed(info)); }));
}

TEST_F(FileSystemPcscTest, NativeCardKeepsItsObjectsInTheKeyFiles)
{
    Insert(fscards::NativeCard());
    fscards::RunNativeRoad(kVirtualReader, Image());
}

TEST_F(FileSystemPcscTest, FixedCardPinsKeepTheirRetryCounters)
{
    Insert(fscards::FixedCard());
    fscards::RunPinRoad(kVirtualReader, Image());
}

TEST_F(FileSystemPcscTest, NativeCardPinsKeepTheirRetryCounters)
{
    Insert(fscards::NativeCard());
    fscards::RunPinRoad(kVirtualReader, Image());
}

TEST_F(FileSystemPcscTest, NativeCardSignsWithKeysOfBothSizesAfterAReconnect)
{
    Insert(fscards::NativeCard());
    fscards::TestKey keys[] = {fscards::MakeTestKey(1024, "native1024"), fscards::MakeTestKey(2048, "native2048")};
    {
        cci::CCardHandle card = Connect();
        cci::CCardLock lock(card);
        cci::CCardEdge& edge = dynamic_cast<cci::CEdgeCard&>(*card).Edge();
        // Both keys are written under number 1. They can coexist because the key's size selects
        // the key file, and Sign below names that file by its size index.
        for (const fscards::TestKey& key : keys)
            edge.WritePrivateKey(key.Private, 1);
    }
    cci::CCardHandle card = Connect();
    cci::CCardLock lock(card);
    cci::CCardEdge& edge = dynamic_cast<cci::CEdgeCard&>(*card).Edge();
    // Index 3 is the 1024-bit key file and 4 the 2048-bit one. Subtracting 3 gives positions 0 and
    // 1 in keys, so that array must stay in order of size.
    for (int sizeIndex : {3, 4}) {
        SCOPED_TRACE(sizeIndex);
        scu::Blob info = fscards::DigestInfo("through pcscd");
        scu::Blob signature = edge.Sign(sizeIndex, 1, scu::Reversed(info));
        EXPECT_TRUE(fscards::OpensslVerifies(keys[sizeIndex - 3], info, scu::Reversed(signature)));
    }
}

} // namespace
