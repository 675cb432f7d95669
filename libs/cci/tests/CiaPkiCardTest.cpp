// The ISO 7816-15 format on the simulated PKI card with two RSA keys:
// storage classes from its files, signatures and decipherments checked with
// openssl, two threads signing at once, and the card variant that takes PIN
// and key commands only under secure messaging.
#include "CiaCards.h"
#include "FileSystemCards.h"
#include "Causes.h"

#include "cci/Certificate.h"
#include "cci/CiaCard.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeHelpers.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "cardsim/IsoPkiCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

using ciacards::CTracedReader;
using ciacards::OpensslVerifies;
using iop::testing::kReader;

const scu::Blob kUserId = {0x45};
const scu::Blob kSignerId = {0x46};
// Pairs a key's iD with the PEM file of the same key, so a signature made with the wrong card key
// fails the openssl check.
const std::map<scu::Blob, std::string> kKeyFiles = {{kUserId, "user-key.pem"}, {kSignerId, "signer-key.pem"}};

scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
using fscards::DigestInfo;

// The signature of the message, most significant byte first: the caller
// pads, the card signs the block.
scu::Blob Sign(cci::CPrivateKey& key, const std::string& message)
{
    // DoSign works least significant byte first on both sides. The DigestInfo is therefore
    // reversed before padding, and the result is reversed again into the order openssl expects.
    return scu::Reversed(key.DoSign(cci::PadPkcs1Type1Reversed(3, scu::Reversed(DigestInfo(message)))));
}

// Inherits the traced reader so that tests can call Trace and Sent directly. Its Insert hides the
// base one and also connects to the card.
class CiaPkiCardTest : public ::testing::Test, protected CTracedReader {
protected:
    cci::CCardHandle Insert(bool secureMessaging)
    {
        CTracedReader::Insert(cardsim::CIsoPkiCard(secureMessaging));
        cci::CCardHandle card(kReader);
        // Drops the commands sent while connecting, so the next Trace holds only what the test
        // itself caused.
        Trace();
        return card;
    }

    // The private keys of the containers by iD.
    static std::map<scu::Blob, cci::CPrivateKeyHandle> PrivateKeys(const cci::CCardHandle& card)
    {
        // Goes through the containers and leaves out those without a private key. The tests verify
        // PIN 0 before calling this, as the PrKDF can be read only then.
        std::map<scu::Blob, cci::CPrivateKeyHandle> keys;
        for (const cci::CContainerHandle& container : card->Containers(3))
            if (cci::CPrivateKeyHandle key = container->ExchangeKeyPair()->PrivateKey())
                keys[key->ID()] = key;
        return keys;
    }
};

TEST_F(CiaPkiCardTest, ObjectsLiveInTheClassesOfTheirFiles)
{
    cci::CCardHandle card = Insert(false);
    // The cast succeeds only if connecting by reader name picked the ISO 7816-15 format.
    ASSERT_NE(dynamic_cast<cci::CCiaCard*>(card.get()), nullptr);
    EXPECT_EQ(card->Label(), "Videvov PKI card");
    EXPECT_EQ(card->Certificates(1).size(), 2u);
    EXPECT_EQ(card->PublicKeys(3).size(), 2u);
    EXPECT_TRUE(card->PublicKeys(1).empty());
    EXPECT_EQ(card->Containers(3).size(), 2u);
    EXPECT_TRUE(card->IsKeyOperationSupported(3, cci::coRsaPrivateKey));
    EXPECT_TRUE(card->IsOperationSupported(cci::coRandom));

    // The certificates by Path: the whole file, and an index and length.
    for (const cci::CContainerHandle& container : card->Containers(3)) {
        cci::CKeyPairHandle pair = container->ExchangeKeyPair();
        cci::CCertificateHandle certificate = pair->Certificate();
        ASSERT_TRUE(certificate);
        cci::CCertificateInfo info(dynamic_cast<cci::CCompressedValue&>(*certificate).Value());
        // The key value holds its modulus in the opposite byte order to the certificate, hence the
        // reversal. Equal moduli show that the container joined the right certificate and key.
        EXPECT_EQ(info.Modulus(), scu::Reversed(pair->PublicKey()->KeyValue().Modulus));
        EXPECT_EQ(container->Name(), info.KeyGuidText());
    }
    // The user's certificate has the logon usage.
    cci::CContainerHandle preferred = card->DefaultContainer();
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->ExchangeKeyPair()->PublicKey()->ID(), kUserId);

    // The PrKDF is read after the PIN.
    EXPECT_ANY_THROW(card->PrivateKeys(4));
    // The same call that just failed must now find both keys, so the earlier failure must not have
    // been remembered as a result.
    card->Pin(0)->Verify(Secure("1234"));
    EXPECT_EQ(card->PrivateKeys(4).size(), 2u);
}

TEST_F(CiaPkiCardTest, SignaturesAndDeciphermentsVerifyWithOpenssl)
{
    cci::CCardHandle card = Insert(false);
    card->Pin(0)->Verify(Secure("1234"));
    auto keys = PrivateKeys(card);
    ASSERT_EQ(keys.size(), 2u);
    for (const auto& [id, key] : keys)
        EXPECT_TRUE(OpensslVerifies(kKeyFiles.at(id), DigestInfo("signed text"), Sign(*key, "signed text")));

    const scu::Blob message = scu::AsBlob("a session key of 24 bytes");
    cci::CPrivateKey& user = *keys.at(kUserId);
    // The cryptogram from openssl is most significant byte first and DoDecrypt wants the reverse.
    // Its result is also reversed, but already without padding, so turning it round gives the
    // message itself.
    scu::SecureBytes plain = user.DoDecrypt(scu::Reversed(ciacards::OpensslEncrypt("user-key.pem", message)));
    EXPECT_EQ(scu::Reversed(scu::Blob(plain.data(), plain.size())), message);
    // A cryptogram of no PKCS #1 block: the card refuses its data.
    Trace();
    EXPECT_EQ(CauseOf([&] { user.DoDecrypt(scu::Blob(128, 0x5A)); }), cci::ccBadData);
    // The first command expected below carries nine data bytes, three objects of three bytes each:
    // 95 01 40, 84 01 02 and 80 01 1A. The second has length 81, that is 129: one leading byte 81
    // and the 128 bytes of the cryptogram.
    std::vector<std::string> trace = Trace();
    EXPECT_TRUE(Sent(trace, "002241B809950140840102800" "11A"));
    EXPECT_TRUE(Sent(trace, "002A80868181"));
}

TEST_F(CiaPkiCardTest, BlockedPinIsUnblockedAndChanged)
{
    cci::CCardHandle card = Insert(false);
    cci::CPinHandle pin = card->Pin(0);
    // Three wrong values use up the tries, so the right PIN is refused as well afterwards.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_ANY_THROW(pin->Verify(Secure("9999")));
    EXPECT_ANY_THROW(pin->Verify(Secure("1234")));

    // Taken before the unblocking, which has to change it; otherwise whoever compares markers
    // would not notice the new PIN state.
    iop::CMarker marker = card->Marker(iop::mtPin);
    pin->Unblock(Secure("87654321"), Secure("2468"));
    EXPECT_NE(card->Marker(iop::mtPin), marker);
    pin->Verify(Secure("2468"));
    pin->Change(Secure("2468"), Secure("1357"));
    // The command data is the new PIN alone, "1357" as 31 33 35 37 filled with FF to 8 bytes. The
    // old PIN does not appear in it.
    EXPECT_TRUE(Sent(Trace(), "002401010831333537FFFFFFFF"));
    // A fresh connection knows the new PIN alone.
    cci::CCardHandle again(kReader);
    EXPECT_ANY_THROW(again->Pin(0)->Verify(Secure("2468")));
    again->Pin(0)->Verify(Secure("1357"));
    EXPECT_EQ(card->Pin(2)->Status(), 2);
}

TEST_F(CiaPkiCardTest, TwoThreadsSigningWithDifferentKeysEachGetTheirOwnSignatures)
{
    cci::CCardHandle card = Insert(false);
    card->Pin(0)->Verify(Secure("1234"));
    auto keys = PrivateKeys(card);
    ASSERT_EQ(keys.size(), 2u);
    constexpr int kRounds = 30;
    std::map<scu::Blob, std::vector<scu::Blob>> signatures;
    std::vector<std::thread> threads;
    for (auto& [id, key] : keys) {
        // Inserting another key does not move the elements of a std::map, so this reference stays
        // valid while the loop starts the second thread. Each thread appends to its own vector and
        // needs no lock for it.
        std::vector<scu::Blob>& made = signatures[id];
        cci::CPrivateKey* signer = key.get();
        threads.emplace_back([signer, &made] {
            for (int round = 0; round < kRounds; ++round)
                made.push_back(Sign(*signer, "round " + std::to_string(round)));
        });
    }
    // The vectors may be read only after the joins. The openssl checks also wait until then, since
    // they share an unguarded file counter.
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& [id, made] : signatures) {
        ASSERT_EQ(made.size(), static_cast<std::size_t>(kRounds));
        // Had the threads' commands mixed on the card, a block would have been signed with the
        // other key and would fail against this iD's PEM file.
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(OpensslVerifies(kKeyFiles.at(id), DigestInfo("round " + std::to_string(round)), made[round]));
    }
}

TEST_F(CiaPkiCardTest, PinAndKeyCommandsTravelUnderSecureMessaging)
{
    cci::CCardHandle card = Insert(true);
    EXPECT_EQ(card->PublicKeys(3).size(), 2u);
    card->Pin(0)->Verify(Secure("1234"));
    cci::CPrivateKeyHandle user = PrivateKeys(card).at(kUserId);
    EXPECT_TRUE(OpensslVerifies("user-key.pem", DigestInfo("protected"), Sign(*user, "protected")));
    std::vector<std::string> trace = Trace();
    // Without this check an empty trace would let the loop below pass without testing anything.
    ASSERT_FALSE(trace.empty());
    // Class byte 0C marks a command as protected by secure messaging. Insert has already dropped
    // the commands of connecting, so the rule covers reading, PIN and signing.
    for (const std::string& line : trace)
        EXPECT_EQ(line.substr(0, 2), "0C") << line;
}

} // namespace
