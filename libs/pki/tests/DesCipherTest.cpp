/*
 * Checks DES and triple DES with their chaining modes, paddings, key generation and errors. Known
 * cipher texts pin down the algorithm, and comparing ciphers with related keys pins down how the
 * key's parts are used. A cipher needs SetKey before it can encrypt or decrypt, while mode,
 * padding and IV are passed with each call. The padding functions are tested alone first and then
 * through Decrypt, and errors are told apart by the cause they carry.
 */
#include "pki/DesCipher.h"

#include "Support.h"

#include "scu/OsException.h"
#include "scu/Strings.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

using Bytes = pki::CBlockCipher::Bytes;
using pki::testing::ExpectCause;
using pki::testing::operator+;

Bytes Hex(const std::string& hex)
{
    scu::Blob blob = scu::BlobFromHexString(hex);
    return Bytes(blob.data(), blob.size());
}

std::string Hex(const Bytes& bytes) { return scu::AsHexString(scu::Blob(bytes.data(), bytes.size())); }

// The text is 24 bytes long, three whole blocks, so it can be encrypted without padding.
const std::string kPlain = "54686520717566636B2062726F776E20666F78206A756D70";
const std::string kIv = "1234567890ABCDEF";

TEST(DesCipherTest, MatchesKnownCipherTexts)
{
    struct Case {
        const char* key;
        int mode;
        std::string plain;
        const char* cipher;
    };
    // FIPS 81, and openssl enc -des-cbc / -des-ede-cbc / -des-ede3-cbc -nopad
    // with the IV 1234567890ABCDEF.
    const Case cases[] = {
        {"0123456789ABCDEF", pki::kModeEcb, "4E6F772069732074", "3FA40E8A984D4815"},
        {"0123456789ABCDEF", pki::kModeCbc, kPlain, "6126136E77F27F53B132C523D7E8EA5F14B9DBB57F7788B3"},
        {"0123456789ABCDEFFEDCBA9876543210", pki::kModeCbc, kPlain,
         "12E5682034F16C50DBF0C5DE8DE7377C0DF952D877169174"},
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", pki::kModeCbc, kPlain,
         "38413D4BA2325CF1141F707471AC2CED57DB530F0123B5AC"},
    };
    // One object serves all rows, so each SetKey must fully replace the key before it, also when
    // the length changes. The length selects the algorithm: 8 bytes for single DES, 16 and 24 for
    // triple DES with two or three keys.
    pki::CDesCipher cipher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        cipher.SetKey(Hex(c.key));
        // The ECB row is handed the IV as well, and its known cipher text shows that ECB ignores
        // it.
        EXPECT_EQ(Hex(cipher.Encrypt(Hex(c.plain), c.mode, pki::kPaddingNone, Hex(kIv))), c.cipher);
        EXPECT_EQ(Hex(cipher.Decrypt(Hex(c.cipher), c.mode, pki::kPaddingNone, Hex(kIv))), c.plain);
    }
}

TEST(DesCipherTest, TwoKeyTripleDesIsK1K2K1AndEqualHalvesAreSingleDes)
{
    const Bytes k1 = Hex("0123456789ABCDEF"), k2 = Hex("FEDCBA9876543210");
    pki::CDesCipher twoKey, threeKey;
    twoKey.SetKey(k1 + k2);
    threeKey.SetKey(k1 + k2 + k1);
    EXPECT_EQ(twoKey.Encrypt(Hex(kPlain), pki::kModeCbc, pki::kPaddingNone, Hex(kIv)),
              threeKey.Encrypt(Hex(kPlain), pki::kModeCbc, pki::kPaddingNone, Hex(kIv)));

    pki::CDesCipher single;
    single.SetKey(k1);
    // Triple DES encrypts, decrypts and encrypts again. With equal halves the first two steps
    // cancel out and one single DES encryption remains.
    twoKey.SetKey(k1 + k1);
    EXPECT_EQ(twoKey.Encrypt(Hex(kPlain), pki::kModeEcb, pki::kPaddingNone),
              single.Encrypt(Hex(kPlain), pki::kModeEcb, pki::kPaddingNone));
}

TEST(DesCipherTest, EveryCallStartsFromItsIv)
{
    pki::CDesCipher cipher;
    cipher.SetKey(Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
    // If the chaining value were kept from one call to the next, the second result would differ.
    // The same goes for the two decryptions below.
    Bytes first = cipher.Encrypt(Hex(kPlain), pki::kModeCbc, pki::kPaddingCount, Hex(kIv));
    Bytes second = cipher.Encrypt(Hex(kPlain), pki::kModeCbc, pki::kPaddingCount, Hex(kIv));
    EXPECT_EQ(first, second);
    // openssl enc -des-ede3-cbc (with its PKCS #5 padding) gives the same.
    EXPECT_EQ(Hex(first), "38413D4BA2325CF1141F707471AC2CED57DB530F0123B5ACDDA77EBDE0C63614");
    EXPECT_EQ(cipher.Decrypt(first, pki::kModeCbc, pki::kPaddingCount, Hex(kIv)), Hex(kPlain));
    EXPECT_EQ(cipher.Decrypt(first, pki::kModeCbc, pki::kPaddingCount, Hex(kIv)), Hex(kPlain));
    // The default IV is all zeros.
    EXPECT_EQ(cipher.Encrypt(Hex(kPlain), pki::kModeCbc, pki::kPaddingNone),
              cipher.Encrypt(Hex(kPlain), pki::kModeCbc, pki::kPaddingNone, Bytes(8, 0)));
}

TEST(DesCipherTest, Paddings)
{
    // Counting padding is always added, so that it can be removed without doubt: a full block
    // gains eight bytes of 08, five bytes gain three of 03.
    EXPECT_EQ(pki::PadBlockData(Bytes(8, 1), pki::kPaddingCount), Bytes(8, 1) + Bytes(8, 8));
    EXPECT_EQ(pki::PadBlockData(Bytes(5, 1), pki::kPaddingCount), Bytes(5, 1) + Bytes(3, 3));
    // ISO 9797 padding is a byte 80 followed by zeros up to the block's end. Seven bytes leave
    // room for just the 80, and eight need a whole new block.
    EXPECT_EQ(pki::PadBlockData(Bytes(7, 1), pki::kPaddingIso9797), Bytes(7, 1) + Bytes{0x80});
    EXPECT_EQ(pki::PadBlockData(Bytes(8, 1), pki::kPaddingIso9797), Bytes(8, 1) + Bytes{0x80} + Bytes(7, 0));
    EXPECT_EQ(pki::PadBlockData(Bytes(16, 1), pki::kPaddingNone), Bytes(16, 1));
    // Without padding the length must already be a multiple of 8, so 16 bytes pass and 9 do not.
    ExpectCause(pki::ccDataTooLong, [] { pki::PadBlockData(Bytes(9, 1), pki::kPaddingNone); });
    ExpectCause(pki::ccOperationFailed, [] { pki::PadBlockData(Bytes(8, 1), 3); });

    EXPECT_EQ(pki::UnpadBlockData(Bytes(5, 1) + Bytes(3, 3), pki::kPaddingCount), Bytes(5, 1));
    // A block that is all padding leaves empty data, which is a valid result and no error.
    EXPECT_EQ(pki::UnpadBlockData(Bytes(8, 8), pki::kPaddingCount), Bytes());
    EXPECT_EQ(pki::UnpadBlockData(Bytes(1, 1) + Bytes{0x80} + Bytes(6, 0), pki::kPaddingIso9797), Bytes(1, 1));
    EXPECT_EQ(pki::UnpadBlockData(Bytes{0x80} + Bytes(7, 0), pki::kPaddingIso9797), Bytes());
    // For counting padding: an incomplete block, a count of 0, a count above the block size, and a
    // count of 2 whose other byte is 03. For ISO 9797: zeros without the 80 in front, an
    // incomplete block, and a last byte that is neither 80 nor zero.
    const std::pair<Bytes, int> bad[] = {
        {Bytes(7, 1), pki::kPaddingCount},
        {Bytes(7, 1) + Bytes{0x00}, pki::kPaddingCount},
        {Bytes(7, 1) + Bytes{0x09}, pki::kPaddingCount},
        {Bytes(6, 1) + Bytes{0x03, 0x02}, pki::kPaddingCount},
        {Bytes(8, 0), pki::kPaddingIso9797},
        {Bytes(7, 0x80), pki::kPaddingIso9797},
        {Bytes(7, 1) + Bytes{0x01}, pki::kPaddingIso9797},
    };
    for (const auto& row : bad)
        ExpectCause(pki::ccBadPadding, [&] { pki::UnpadBlockData(row.first, row.second); });
    ExpectCause(pki::ccOperationFailed, [] { pki::UnpadBlockData(Bytes(8, 1), 7); });
}

TEST(DesCipherTest, Failures)
{
    pki::CDesCipher cipher;
    // The data is a whole block, so the missing key is the one thing left to fail.
    ExpectCause(pki::ccOperationFailed, [&] { cipher.Encrypt(Bytes(8, 1), pki::kModeEcb, pki::kPaddingNone); });
    ExpectCause(pki::ccOperationFailed, [&] { cipher.Decrypt(Bytes(8, 1), pki::kModeEcb, pki::kPaddingNone); });
    // Padding comes before the key check, the length check before both.
    ExpectCause(pki::ccDataTooLong, [&] { cipher.Encrypt(Bytes(9, 1), pki::kModeEcb, pki::kPaddingNone); });
    ExpectCause(pki::ccBadDataLength, [&] { cipher.Decrypt(Bytes(12, 1), pki::kModeEcb, pki::kPaddingNone); });

    const Bytes key = Hex("0123456789ABCDEF");
    cipher.SetKey(key);
    ExpectCause(pki::ccOperationFailed, [&] { cipher.SetKey(Bytes(12, 1)); });
    // The refused key left the previous one in place.
    EXPECT_EQ(Hex(cipher.Encrypt(Hex("4E6F772069732074"), pki::kModeEcb, pki::kPaddingNone)), "3FA40E8A984D4815");
    // A CBC IV must be one full block of 8 bytes, and 2 is not a known mode.
    ExpectCause(pki::ccOperationFailed, [&] { cipher.Encrypt(Bytes(8, 1), pki::kModeCbc, pki::kPaddingNone, Bytes(7, 0)); });
    ExpectCause(pki::ccOperationFailed, [&] { cipher.Encrypt(Bytes(8, 1), 2, pki::kPaddingNone); });

    // Wrong padding after decryption: a last block ending in 00 or 09.
    for (unsigned char last : {0x00, 0x09}) {
        // Encrypting without padding puts the bad count into the cipher text unchecked, so that it
        // is Decrypt that has to notice it.
        Bytes plain = Bytes(7, 1) + Bytes(1, last);
        Bytes encrypted = cipher.Encrypt(plain, pki::kModeCbc, pki::kPaddingNone);
        ExpectCause(pki::ccBadPadding, [&] { cipher.Decrypt(encrypted, pki::kModeCbc, pki::kPaddingCount); });
    }
    // Decrypted, the block is all zeros and has no 80 to mark where the padding starts.
    Bytes zeros = cipher.Encrypt(Bytes(8, 0), pki::kModeEcb, pki::kPaddingNone);
    ExpectCause(pki::ccBadPadding, [&] { cipher.Decrypt(zeros, pki::kModeEcb, pki::kPaddingIso9797); });
}

TEST(DesCipherTest, GeneratedKeysHaveOddParity)
{
    for (std::size_t length : {8u, 16u, 24u}) {
        Bytes key = pki::GenerateDesKey(length);
        ASSERT_EQ(key.size(), length);
        // Every byte of a DES key has an odd number of one bits, the lowest bit being there to
        // make it so.
        for (unsigned char b : key)
            EXPECT_EQ(std::popcount(b) % 2, 1) << int(b);
    }
    ExpectCause(pki::ccInvalidParameter, [] { pki::GenerateDesKey(12); });

    // The lowest bit flips when the count is even: 00 becomes 01 and FF, with eight ones, becomes
    // FE. The others stay, such as 13 with its three ones.
    Bytes key{0x00, 0x01, 0xFE, 0xFF, 0x80, 0x13};
    pki::SetDesKeyParity(key);
    EXPECT_EQ(key, (Bytes{0x01, 0x01, 0xFE, 0xFE, 0x80, 0x13}));
}

} // namespace
