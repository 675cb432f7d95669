/*
 * Tests the RSA key pairs of the crypt library through its CryptoAPI-style calls. One test
 * generates a 512-bit pair, exports it as a private key blob, checks the blob's layout and
 * arithmetic with OpenSSL big numbers, and then sends the blob back through import. The other
 * feeds generation sizes, flags and an algorithm it must refuse.
 */
#include "crypt/crypt.h"

#include "Context.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Blob numbers are stored least significant byte first, hence the little-endian reader. The caller
// owns the result and frees it with BN_free.
BIGNUM* Field(const std::vector<BYTE>& blob, std::size_t offset, std::size_t length)
{
    return BN_lebin2bn(blob.data() + offset, static_cast<int>(length), nullptr);
}

TEST(RsaKeyTest, ExportsAPrivateKeyBlobThatImportsAgain)
{
    Context provider;
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags carry the key length in bits, so 512u << 16 asks for a
    // 512-bit modulus.
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 512u << 16 | CRYPT_EXPORTABLE, &key));
    std::vector<BYTE> blob = ExportPrivateKey(key);
    // For 512 bits that is a 20-byte header, a 64-byte modulus, five 32-byte numbers and a 64-byte
    // private exponent: 308 bytes.
    ASSERT_EQ(blob.size(), 20u + 64 + 5 * 32 + 64);
    EXPECT_EQ(blob[0], PRIVATEKEYBLOB);
    EXPECT_EQ(blob[1], CUR_BLOB_VERSION);
    const BYTE header[] = {0x00, 0x24, 0, 0, 'R', 'S', 'A', '2', 0x00, 0x02, 0, 0, 0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::vector<BYTE>(blob.begin() + 4, blob.begin() + 20), std::vector<BYTE>(std::begin(header), std::end(header)));

    // modulus = prime1 * prime2
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* n = Field(blob, 20, 64);
    // The first prime follows the modulus at 20 + 64 = 84, the second at 84 + 32 = 116.
    BIGNUM* p = Field(blob, 84, 32);
    BIGNUM* q = Field(blob, 116, 32);
    BIGNUM* product = BN_new();
    BN_mul(product, p, q, bn);
    EXPECT_EQ(BN_cmp(product, n), 0);
    for (BIGNUM* number : {n, p, q, product})
        BN_free(number);
    BN_CTX_free(bn);

    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &imported));
    EXPECT_EQ(ExportPrivateKey(imported), blob);
    CryptDestroyKey(imported);

    // Imported without CRYPT_EXPORTABLE, the same key must refuse even the size query with a null
    // buffer.
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported));
    DWORD length = 0;
    EXPECT_FALSE(CryptExportKey(imported, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
    CryptDestroyKey(imported);

    // One byte short, 307 instead of 308, no longer fits the length the header calls for.
    EXPECT_FALSE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size() - 1), 0, 0, &imported));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    CryptDestroyKey(key);
}

TEST(RsaKeyTest, RefusesBadSizesAndAlgorithms)
{
    Context provider;
    HCRYPTKEY key = 0;
    // 1020 is no multiple of 8, 256 is below the 512 used above, and 0x4000 comes with a size that
    // is accepted without it.
    for (DWORD flags : {1020u << 16, 256u << 16, 512u << 16 | 0x4000u}) {
        EXPECT_FALSE(CryptGenKey(provider, AT_KEYEXCHANGE, flags, &key));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
    }
    EXPECT_FALSE(CryptGenKey(provider, CALG_DES, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
}

} // namespace
