/*
 * Tests the import of session keys wrapped with an RSA pair. The helpers build the wrapped blob by
 * hand: Block pads the key, Wrap encrypts the block with the public half read from an exported
 * pair, and SimpleBlob puts the header in front. Import then unwraps it, and the resulting key is
 * judged by what it encrypts, comparing EncryptBlock with Reference, which uses OpenSSL directly.
 * The tests cover which pair does the unwrapping, malformed blocks and bodies, and a pair whose
 * exponents are 1.
 */
#include "crypt/crypt.h"

#include "Context.h"

#include "scu/Strings.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes FromHex(const char* hex)
{
    scu::Blob blob = scu::BlobFromHexString(hex);
    return Bytes(blob.begin(), blob.end());
}

// 24 bytes whose last 8 repeat the first 8, so the first 16 alone carry all the key material; the
// two-key case below relies on that.
const Bytes kKey = FromHex("0123456789ABCDEFFEDCBA98765432100123456789ABCDEF");
const Bytes kPlainBlock = FromHex("1122334455667788");

// The PKCS #1 type 2 block 00 02 padding 00 key of the modulus's length,
// raised to the public exponent of the pair's blob, least significant byte first.
Bytes Wrap(const Bytes& pairBlob, Bytes block)
{
    // The bit length lies low byte first at offset 12: 00 02 gives 0x0200 = 512, so the modulus at
    // offset 20 takes 64 bytes.
    DWORD bits = pairBlob[12] | pairBlob[13] << 8;
    std::size_t length = bits / 8;
    BIGNUM* n = BN_lebin2bn(pairBlob.data() + 20, static_cast<int>(length), nullptr);
    BIGNUM* e = BN_new();
    // The public exponent is read low byte first as well: 01 00 01 gives 65537.
    BN_set_word(e, pairBlob[16] | pairBlob[17] << 8 | pairBlob[18] << 16);
    // The padded block is read most significant byte first, unlike the numbers of the blob. Its
    // leading 0 keeps the value below the modulus, which the exponentiation needs to be
    // reversible.
    BIGNUM* m = BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr);
    BIGNUM* c = BN_new();
    BN_CTX* bn = BN_CTX_new();
    BN_mod_exp(c, m, e, n, bn);
    Bytes out(length);
    // Padding to the full modulus length matters when the result happens to be small; without it
    // the body would be shorter than 64 bytes.
    BN_bn2lebinpad(c, out.data(), static_cast<int>(length));
    for (BIGNUM* number : {n, e, m, c})
        BN_free(number);
    BN_CTX_free(bn);
    return out;
}

// Lays out 00, type, padding, 00, key. With padding 0 the key ends the block: for 64 bytes and a
// 24-byte key, 64 - 3 - 24 = 37 padding bytes fill 2 to 38, the separator is at 39 and the key
// starts at 40. The caller must pass a length that holds all of it.
Bytes Block(std::size_t length, const Bytes& key, BYTE type = 2, std::size_t padding = 0)
{
    if (!padding)
        padding = length - 3 - key.size();
    // The filler 0x33 stays visible only behind a key that ends before the block does, as happens
    // with an explicit padding count.
    Bytes block(length, 0x33);
    block[0] = 0;
    block[1] = type;
    std::fill_n(block.begin() + 2, padding, 0x5A);
    block[2 + padding] = 0;
    std::copy(key.begin(), key.end(), block.begin() + 3 + static_cast<std::ptrdiff_t>(padding));
    return block;
}

// The header is 12 bytes: type, version, two zero bytes, then the key's algorithm and the wrapping
// algorithm, each as four bytes with the lowest first. The body starts at offset 12.
Bytes SimpleBlob(ALG_ID algorithm, const Bytes& body)
{
    Bytes blob{SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0};
    for (DWORD value : {static_cast<DWORD>(algorithm), static_cast<DWORD>(CALG_RSA_KEYX)})
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<BYTE>(value >> (8 * i)));
    blob.insert(blob.end(), body.begin(), body.end());
    return blob;
}

// Encrypts the plain block as a final message. Padding adds a second block, so 8 bytes of input
// need a buffer of 16; the result is cut back to the first block, the part that depends on the
// plaintext alone.
Bytes EncryptBlock(HCRYPTKEY key)
{
    Bytes data = kPlainBlock;
    data.resize(16);
    DWORD length = 8;
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, 16)) << std::hex << GetLastError();
    data.resize(8);
    return data;
}

// Encrypts the same block with OpenSSL in ECB mode. The key must hold 24 bytes, as the three-key
// cipher reads that many. A single ECB block equals the first block of a CBC message that starts
// from a zero vector.
Bytes Reference(const Bytes& key)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
    // With padding off, 8 bytes in give exactly 8 bytes out, which is all the buffer holds.
    EVP_CIPHER_CTX_set_padding(context, 0);
    Bytes out(8);
    int written = 0;
    EVP_EncryptUpdate(context, out.data(), &written, kPlainBlock.data(), 8);
    EVP_CIPHER_CTX_free(context);
    return out;
}

// Returns 0 on failure and makes no further call, so the caller can read GetLastError for the
// reason. With unwrap left at 0 the context has to find the pair itself.
HCRYPTKEY Import(HCRYPTPROV provider, const Bytes& blob, HCRYPTKEY unwrap = 0)
{
    HCRYPTKEY key = 0;
    if (!CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), unwrap, 0, &key))
        return 0;
    return key;
}

TEST(WrappedKeyTest, UnwrapsWithTheContextsExchangePairOrTheOneNamed)
{
    Context provider;
    HCRYPTKEY pair = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 512u << 16 | CRYPT_EXPORTABLE, &pair));
    Bytes pairBlob = ExportPrivateKey(pair);
    // The blob is built once and used for each import below, so the outcome depends on the pair
    // that unwraps it and not on the blob.
    Bytes blob = SimpleBlob(CALG_3DES, Wrap(pairBlob, Block(64, kKey)));

    HCRYPTKEY byContext = Import(provider, blob);
    ASSERT_NE(byContext, 0u) << std::hex << GetLastError();
    EXPECT_EQ(EncryptBlock(byContext), Reference(kKey));
    CryptDestroyKey(byContext);

    HCRYPTKEY byName = Import(provider, blob, pair);
    ASSERT_NE(byName, 0u);
    EXPECT_EQ(EncryptBlock(byName), Reference(kKey));
    CryptDestroyKey(byName);

    // The pair stays the context's after its handle is gone; a signature
    // pair made later does not replace it.
    CryptDestroyKey(pair);
    // The signature pair comes after the exchange pair on purpose: if the context kept just its
    // latest pair of either kind, the next import would fail.
    HCRYPTKEY signature = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 512u << 16, &signature));
    HCRYPTKEY again = Import(provider, blob);
    EXPECT_NE(again, 0u);
    CryptDestroyKey(again);
    // Named explicitly, a pair that did not wrap the key finds no valid block.
    EXPECT_EQ(Import(provider, blob, signature), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    CryptDestroyKey(signature);
}

// Shows that the context holds one exchange pair at a time, the latest generated or imported, and
// that contexts do not share it.
TEST(WrappedKeyTest, TheLastExchangePairOfTheContextServesAndNoneInAnother)
{
    Context provider, other;
    HCRYPTKEY first = 0, second = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 512u << 16 | CRYPT_EXPORTABLE, &first));
    Bytes firstBlob = ExportPrivateKey(first);
    // CALG_RSA_KEYX here takes the place of AT_KEYEXCHANGE and must replace the context's pair
    // just the same.
    ASSERT_TRUE(CryptGenKey(provider, CALG_RSA_KEYX, 512u << 16 | CRYPT_EXPORTABLE, &second));
    Bytes secondBlob = ExportPrivateKey(second);

    // The first pair's handle is still open, yet a key wrapped for it no longer unwraps, because
    // no handle is named and the second pair has taken over.
    EXPECT_EQ(Import(provider, SimpleBlob(CALG_3DES, Wrap(firstBlob, Block(64, kKey)))), 0u);
    HCRYPTKEY key = Import(provider, SimpleBlob(CALG_3DES, Wrap(secondBlob, Block(64, kKey))));
    EXPECT_NE(key, 0u);
    CryptDestroyKey(key);

    // An imported pair becomes the context's pair as well.
    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(provider, firstBlob.data(), static_cast<DWORD>(firstBlob.size()), 0, 0, &imported));
    // Wrapped for the first pair, like the blob refused above; it unwraps now because importing
    // that pair put it back in charge.
    key = Import(provider, SimpleBlob(CALG_3DES, Wrap(firstBlob, Block(64, kKey))));
    EXPECT_NE(key, 0u);
    CryptDestroyKey(key);

    // The other context has had no pair at all, hence NTE_NO_KEY instead of NTE_BAD_DATA.
    EXPECT_EQ(Import(other, SimpleBlob(CALG_3DES, Wrap(firstBlob, Block(64, kKey)))), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    for (HCRYPTKEY handle : {first, second, imported})
        CryptDestroyKey(handle);
}

TEST(WrappedKeyTest, RefusesBlocksThatAreNotAWellFormedKey)
{
    Context provider;
    HCRYPTKEY pair = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 512u << 16 | CRYPT_EXPORTABLE, &pair));
    Bytes pairBlob = ExportPrivateKey(pair);
    const Bytes key16(kKey.begin(), kKey.begin() + 16);
    struct Case {
        const char* name;
        Bytes blob;
        HRESULT error;
    };
    Bytes good = SimpleBlob(CALG_3DES, Wrap(pairBlob, Block(64, kKey)));
    Bytes leadingByte = Block(64, kKey);
    leadingByte[0] = 1;
    // After 00 02 the remaining 62 bytes are all 0x5A, so a search for the zero that ends the
    // padding runs off the block.
    Bytes noSeparator(64, 0x5A);
    noSeparator[0] = 0;
    noSeparator[1] = 2;
    // Type 2 padding needs at least 8 bytes, so 7 are refused. CALG_3DES needs 24 key bytes, not
    // 16. A body of 64 bytes of 0xFF is 2^512 - 1, which no 512-bit modulus exceeds.
    const Case cases[] = {
        {"block type 1", SimpleBlob(CALG_3DES, Wrap(pairBlob, Block(64, kKey, 1))), NTE_BAD_DATA},
        {"leading byte not 0", SimpleBlob(CALG_3DES, Wrap(pairBlob, leadingByte)), NTE_BAD_DATA},
        {"no separator", SimpleBlob(CALG_3DES, Wrap(pairBlob, noSeparator)), NTE_BAD_DATA},
        {"7 padding bytes", SimpleBlob(CALG_DES, Wrap(pairBlob, Block(64, Bytes(kKey.begin(), kKey.begin() + 8), 2, 7))), NTE_BAD_DATA},
        {"a 16-byte key for CALG_3DES", SimpleBlob(CALG_3DES, Wrap(pairBlob, Block(64, key16))), NTE_BAD_DATA},
        {"body one byte short", Bytes(good.begin(), good.end() - 1), NTE_BAD_DATA},
        {"body not below the modulus", SimpleBlob(CALG_3DES, Bytes(64, 0xFF)), NTE_BAD_DATA},
    };
    // The trace names the case in a failure message, since the checks share the same lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Import(provider, c.blob), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }

    // A two-key key of its own length unwraps.
    HCRYPTKEY key = Import(provider, SimpleBlob(CALG_3DES_112, Wrap(pairBlob, Block(64, key16))));
    EXPECT_NE(key, 0u);
    CryptDestroyKey(key);

    // An unwrapping handle that is no RSA pair, or a clear blob with one.
    HCRYPTKEY des = key = 0;
    Bytes clear = SimpleBlob(CALG_DES, {1, 2, 3, 4, 5, 6, 7, 8});
    // Zeroing bytes 8 to 11, the wrapping algorithm, marks the body as the key itself in clear.
    // Such a blob imports without a pair and is refused when one is named.
    std::fill(clear.begin() + 8, clear.begin() + 12, 0);
    ASSERT_TRUE(CryptImportKey(provider, clear.data(), static_cast<DWORD>(clear.size()), 0, 0, &des));
    EXPECT_FALSE(CryptImportKey(provider, good.data(), static_cast<DWORD>(good.size()), des, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    EXPECT_FALSE(CryptImportKey(provider, clear.data(), static_cast<DWORD>(clear.size()), pair, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    CryptDestroyKey(des);
    CryptDestroyKey(pair);
}

// With a public exponent of 1 encryption returns its input, so a padded block can be placed in the
// blob without any RSA step. The import must accept such a pair and export it unchanged.
TEST(WrappedKeyTest, APairWithExponentsOfOneImportsAndUnwrapsTheBodyAsItStands)
{
    Context provider;
    HCRYPTKEY generated = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 512u << 16 | CRYPT_EXPORTABLE, &generated));
    Bytes blob = ExportPrivateKey(generated);
    CryptDestroyKey(generated);
    // pubexp 1; exponent1, exponent2 and the private exponent 1.
    std::fill(blob.begin() + 16, blob.begin() + 20, 0);
    blob[16] = 1;
    // The two exponents follow the 20-byte header, the 64-byte modulus and two 32-byte primes: 84
    // + 64 = 148, then 180. The coefficient at 212 is left as generated.
    for (std::size_t offset : {148u, 180u}) {
        std::fill(blob.begin() + offset, blob.begin() + offset + 32, 0);
        blob[offset] = 1;
    }
    // The private exponent starts after the coefficient, at 212 + 32 = 244, and runs to the end of
    // the blob.
    std::fill(blob.begin() + 244, blob.end(), 0);
    blob[244] = 1;
    HCRYPTKEY one = 0;
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &one))
        << std::hex << GetLastError();
    EXPECT_EQ(ExportPrivateKey(one), blob);

    Bytes body = Block(64, kKey);
    // Block builds the most significant byte first while the blob stores the lowest first; Wrap
    // does this turn when it writes its result, and here it is done by hand.
    std::reverse(body.begin(), body.end());
    HCRYPTKEY key = Import(provider, SimpleBlob(CALG_3DES, body), one);
    ASSERT_NE(key, 0u) << std::hex << GetLastError();
    EXPECT_EQ(EncryptBlock(key), Reference(kKey));
    CryptDestroyKey(key);
    CryptDestroyKey(one);
}

} // namespace
