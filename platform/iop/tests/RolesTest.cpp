// The card operations by role against the simulated file-system card.
#include "iop/testing/SimulatedCard.h"

#include "scu/OsException.h"

#include "Outcome.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <functional>

namespace iop {
namespace {

using testing::OsCodeOf;
using testing::StatusOf;

// x^e mod n for least-significant-first numbers, as big-endian BIGNUMs.
scu::SecureBytes PublicOperation(const CRsaPublicKeyBlob& key, const BYTE* x, std::size_t size)
{
    // The card's numbers come least significant byte first and BN_bin2bn reads the most
    // significant first, so a reversed copy is converted and the caller's key stays as it was.
    auto bn = [](const scu::SecureBytes& lsbFirst) {
        scu::SecureBytes be = lsbFirst;
        std::reverse(be.begin(), be.end());
        return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
    };
    BIGNUM *n = bn(key.bModulus), *e = bn(key.bExponent), *v = bn(scu::SecureBytes(x, size)), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(r, v, e, n, ctx);
    scu::SecureBytes out(size);
    // Padded to the full size: a result with leading zero bytes would otherwise come out shorter
    // and fail the comparison with the input.
    BN_bn2binpad(r, out.data(), static_cast<int>(size));
    std::reverse(out.begin(), out.end());
    BN_free(n), BN_free(e), BN_free(v), BN_free(r), BN_CTX_free(ctx);
    return out;
}

class RolesTest : public ::testing::Test {
protected:
    void Login() { card->VerifyCHV(1, testing::kChv1.data()); }

    std::unique_ptr<CSmartCard> card = testing::ConnectFileSystemCard();
};

TEST_F(RolesTest, GeneratedKeySignsAndReadsBack)
{
    const BYTE e[] = {0x01, 0x00, 0x01};
    CRsaPublicKeyBlob publicKey;
    card->SelectFile("/3F00/3F11/3F03");
    EXPECT_EQ(StatusOf([&] { card->GenerateKeyPair(0, 128, e, 3, publicKey); }), 0x6982);
    Login();
    // Taken after the refused attempt and the login, so the change below can only come from the
    // generation that succeeded.
    CMarker content = card->Marker(mtContent);
    card->GenerateKeyPair(0, 128, e, 3, publicKey);
    EXPECT_NE(card->Marker(mtContent), content);
    ASSERT_EQ(publicKey.ModulusLength(), 128u);
    EXPECT_EQ(publicKey.bExponent[0], 0x01);
    EXPECT_EQ(publicKey.bExponent[2], 0x01);

    // The first byte is the lowest, so this is 0x1742, or 5954. RSA needs an input below the
    // modulus, and the zero bytes above guarantee it.
    BYTE input[128] = {0x42, 0x17};  // least significant first, well below n
    BYTE output[128];
    card->RsaOperation(3, 0, 128, input, output);
    // Raising the card's result to the public exponent undoes the private operation, so the input
    // must come back.
    EXPECT_EQ(PublicOperation(publicKey, output, 128), scu::SecureBytes(input, 128));

    card->RsaOperationEx(3, 0, 128, input, output, publicKey);
    EXPECT_EQ(PublicOperation(publicKey, output, 128), scu::SecureBytes(input, 128));
    CRsaPublicKeyBlob other = publicKey;
    // One flipped bit makes the modulus a stranger to the key in the slot; the operation must then
    // fail instead of returning a result that does not fit the public key it was given.
    other.bModulus[5] ^= 1;
    try {
        card->RsaOperationEx(3, 0, 128, input, output, other);
        FAIL();
    } catch (const CSmartCard::Exception& error) {
        EXPECT_EQ(error.Cause(), scInvalidData);  // cause 23
    }
    EXPECT_EQ(StatusOf([&] { card->RsaOperation(3, 7, 128, input, output); }), 0x6A88);  // empty slot
}

TEST_F(RolesTest, WrittenKeysAreUsedAndRead)
{
    // A 2048-bit pair made on the card is written into another key file.
    Login();
    const BYTE e[] = {0x03};
    CRsaPublicKeyBlob made;
    card->SelectFile("/3F00/3F11/3F04");
    card->GenerateKeyPair(1, 256, e, 1, made);  // the public key comes in two parts (61 04)
    ASSERT_EQ(made.ModulusLength(), 256u);
    card->SelectFile("/3F00/3F11/3F01");
    // The public key goes into slot 2 of a different key file and must come back unchanged, in the
    // same byte order.
    card->WritePublicKey(2, made);
    CRsaPublicKeyBlob read;
    card->ReadPublicKey(2, read);
    EXPECT_EQ(read.bModulus, made.bModulus);
    EXPECT_EQ(read.bExponent, made.bExponent);

    // A private key blob of a 512-bit software key.
    BIGNUM* p = BN_new();
    BIGNUM* q = BN_new();
    // Two 256-bit primes give a 512-bit modulus, which fills the 64 bytes of the blob below.
    BN_generate_prime_ex(p, 256, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q, 256, 0, nullptr, nullptr, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = BN_new(), *phi = BN_new(), *pm = BN_dup(p), *qm = BN_dup(q), *exp = BN_new(), *d = BN_new();
    BN_mul(n, p, q, ctx);
    BN_sub_word(pm, 1);
    BN_sub_word(qm, 1);
    BN_mul(phi, pm, qm, ctx);
    BN_set_word(exp, 65537);
    ASSERT_TRUE(BN_mod_inverse(d, exp, phi, ctx));
    // Fills the whole of a field the blob has already sized, padding at the high end: 65537
    // becomes 01 00 01 followed by zeros for any bytes left.
    auto lsb = [](const BIGNUM* v, scu::SecureBytes& out) {
        BN_bn2binpad(v, out.data(), static_cast<int>(out.size()));
        std::reverse(out.begin(), out.end());
    };
    CRsaPrivateKeyBlob blob(64);
    lsb(n, blob.bModulus);
    lsb(exp, blob.bPublicExponent);
    lsb(d, blob.bPrivateExponent);
    lsb(p, blob.bPrime1);
    lsb(q, blob.bPrime2);
    card->SelectFile("/3F00/3F11/0012");
    card->WritePrivateKey(1, blob);
    card->SelectFile("/3F00/3F11");  // key number 1 of the DF's key file 0012
    BYTE input[64] = {9, 8, 7};
    BYTE output[64];
    card->RsaOperation(3, 1, 64, input, output);
    // The card did not make this key, so the public half for the check is put together from the
    // software key.
    CRsaPublicKeyBlob publicKey(64);
    publicKey.bModulus = blob.bModulus;
    publicKey.bExponent = blob.bPublicExponent;
    EXPECT_EQ(PublicOperation(publicKey, output, 64), scu::SecureBytes(input, 64));
    // BN_clear_free wipes the numbers before freeing them, since the primes and d are private.
    for (BIGNUM* v : {p, q, n, phi, pm, qm, exp, d})
        BN_clear_free(v);
    BN_CTX_free(ctx);
}

TEST_F(RolesTest, ChvRetryCountersUnblockAndSet)
{
    // A PIN of four digits is filled up with FF to the eight bytes a CHV takes.
    const BYTE wrong[8] = {'0', '0', '0', '0', 0xFF, 0xFF, 0xFF, 0xFF};
    const BYTE other[8] = {'5', '5', '5', '5', 0xFF, 0xFF, 0xFF, 0xFF};
    const BYTE* chv = testing::kChv1.data();
    const BYTE* puk = testing::kUnblockKey1.data();

    // The last digit of 63Cx is the number of tries left: 2, then 1. The third wrong PIN blocks
    // the CHV and gives 6983 instead of 63C0.
    EXPECT_EQ(StatusOf([&] { card->VerifyCHV(1, wrong); }), 0x63C2);
    EXPECT_EQ(StatusOf([&] { card->VerifyCHV(1, wrong); }), 0x63C1);
    EXPECT_EQ(StatusOf([&] { card->VerifyCHV(1, wrong); }), 0x6983);
    EXPECT_EQ(StatusOf([&] { card->VerifyCHV(1, chv); }), 0x6983);  // blocked: even the right PIN

    CMarker pinMarker = card->Marker(mtPin);
    // Unblocking sets the new PIN in the same step, so other verifies right after it.
    card->UnblockCHV(1, puk, other);
    EXPECT_NE(card->Marker(mtPin), pinMarker);
    card->VerifyCHV(1, other);
    card->ChangeCHV(1, other, chv);
    card->VerifyCHV(1, chv);

    // Setting needs an earlier verification, of the unblocking key for example.
    card->ResetCard();
    // The reset dropped the verification, so SetCHV is refused until the unblocking key has been
    // verified.
    EXPECT_EQ(StatusOf([&] { card->SetCHV(1, other); }), 0x6982);
    card->VerifyUnblockKey(1, puk);
    card->SetCHV(1, other);
    card->VerifyCHV(1, other);

    const BYTE newPuk[8] = {'1', '1', '1', '1', '2', '2', '2', '2'};
    card->ChangeUnblockKey(1, puk, newPuk);
    card->VerifyUnblockKey(1, newPuk);
    // SetUnblockKey does not ask for the old key; the verification of newPuk just above is what
    // permits it.
    card->SetUnblockKey(1, puk);
    // Nine tries left after one miss: the unblocking key starts with ten, against three for the
    // PIN.
    EXPECT_EQ(StatusOf([&] { card->VerifyUnblockKey(1, newPuk); }), 0x63C9);

    const BYTE badTransport[8] = {};
    EXPECT_EQ(StatusOf([&] { card->VerifyTransportKey(badTransport); }), 0x63C9);
    card->VerifyTransportKey(testing::kTransportKey.data());
}

TEST_F(RolesTest, LogoutDropsVerificationAndSerialNumberReads)
{
    BYTE buffer[64];
    card->SelectFile("/3F00/3F11/0031");
    EXPECT_EQ(StatusOf([&] { card->ReadBinary(0, 4, buffer); }), 0x6982);
    card->VerifyCHV(1, testing::kChv1.data());
    card->ReadBinary(0, 4, buffer);
    card->LogoutAll();
    // The file is still selected, so 6982 comes from the lost verification and not from a lost
    // selection.
    EXPECT_EQ(StatusOf([&] { card->ReadBinary(0, 4, buffer); }), 0x6982);

    DWORD length = 0;
    // A null buffer asks for the length. The next call takes that length as the room in the
    // buffer, and a room of 4 is refused further down.
    card->GetSerialNumber(nullptr, length);
    EXPECT_EQ(length, testing::kSerialNumber.size());
    card->GetSerialNumber(buffer, length);
    EXPECT_TRUE(std::equal(testing::kSerialNumber.begin(), testing::kSerialNumber.end(), buffer));
    length = 4;
    EXPECT_THROW(card->GetSerialNumber(buffer, length), scu::OsException);

    BYTE random[300], again[300];
    // One short answer carries at most 256 bytes, so 300 takes more than one command.
    card->GetChallenge(300, random);
    card->GetChallenge(300, again);
    EXPECT_FALSE(std::equal(random, random + 300, again));
}

TEST_F(RolesTest, BadArgumentsFailBeforeAnyCommand)
{
    BYTE buffer[8];
    // In turn: empty, a file id of two digits instead of four, a path that does not start at the
    // MF 3F00, and a digit that is not hexadecimal.
    for (const char* path : {"", "3F00/12", "/3F01/0000", "/3F00/00G0"})
        EXPECT_THROW(card->SelectFile(path), Exception) << path;
    // The read would end at 0x8010, beyond the 15-bit offsets READ BINARY can address.
    EXPECT_THROW(card->ReadBinary(0x7FF0, 0x20, buffer), Exception);
    EXPECT_THROW(card->ReadBinary(0, 4, nullptr), Exception);
    EXPECT_THROW(card->VerifyCHV(1, nullptr), Exception);
    // The buffer has 8 bytes, so the lengths here and in the next call must be refused before
    // anything is read from it. An AID has at most 16 bytes.
    EXPECT_THROW(card->RsaOperation(3, 0, 300, buffer, buffer), Exception);
    EXPECT_THROW(card->VisaOP().SelectAIDEx(buffer, 17), Exception);
    // The card marker follows removal and reset; a connection may not move it by hand.
    EXPECT_THROW(card->UpdateMarker(mtCard), Exception);
    DWORD length = 4;
    WORD status = 0;
    // Four bytes are expected with no buffer to put them in.
    EXPECT_THROW(card->SendCardAPDUEx(0, 0xB0, 0, 0, 0, nullptr, length, nullptr, 4, status), Exception);
}

} // namespace
} // namespace iop
