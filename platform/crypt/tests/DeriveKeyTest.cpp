/*
 * Derives 3DES keys from a SHA-1 hash and checks them against known key bytes. The derived key is
 * not read back: a second key is imported from the expected bytes, and both must encrypt the same
 * text alike. The other test covers refusals by algorithm, flag and hash handle.
 */
#include "Context.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <array>
#include <cstring>

namespace {

HCRYPTHASH Sha1Of(HCRYPTPROV provider, const char* text)
{
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)), 0));
    return hash;
}

// The derived key of SHA-1("abc") is d6149aa6dc73c57f300e5e86175c3c3e731024ad6dcd8a68:
// a key imported with those bytes encrypts the same.
TEST(DeriveKeyTest, ThreeDesKeyFromSha1Hash)
{
    Context provider;
    HCRYPTHASH hash = Sha1Of(provider, "abc");
    HCRYPTKEY derived = 0;
    ASSERT_TRUE(CryptDeriveKey(provider, CALG_3DES, hash, 0, &derived));
    CryptDestroyHash(hash);

    const BYTE expected[24] = {0xd6, 0x14, 0x9a, 0xa6, 0xdc, 0x73, 0xc5, 0x7f, 0x30, 0x0e, 0x5e, 0x86,
                               0x17, 0x5c, 0x3c, 0x3e, 0x73, 0x10, 0x24, 0xad, 0x6d, 0xcd, 0x8a, 0x68};
    // A 12-byte header, then 24 key bytes. 0x03, 0x66 is CALG_3DES, 0x6603, in little-endian
    // order.
    std::array<BYTE, 12 + 24> blob{SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0, 0x03, 0x66, 0, 0};
    // The blob holds the key back to front: blob[12] gets expected[23], 0x68.
    for (int i = 0; i < 24; ++i)
        blob[12 + i] = expected[23 - i];
    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported));

    std::array<BYTE, 16> a{'p', 'l', 'a', 'i', 'n', ' ', 't', 'x'}, b = a;
    DWORD length = 8;
    // A final call pads 8 bytes to 16, hence the buffer size.
    ASSERT_TRUE(CryptEncrypt(derived, 0, TRUE, 0, a.data(), &length, 16));
    length = 8;
    ASSERT_TRUE(CryptEncrypt(imported, 0, TRUE, 0, b.data(), &length, 16));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(a, b);
    CryptDestroyKey(derived);
    CryptDestroyKey(imported);
}

TEST(DeriveKeyTest, OnlyThreeDesWithoutFlags)
{
    Context provider;
    HCRYPTHASH hash = Sha1Of(provider, "abc");
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_DES, hash, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_3DES, hash, CRYPT_EXPORTABLE, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
    CryptDestroyHash(hash);
    // The hash handle was destroyed above, so even acceptable arguments fail.
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_3DES, hash, 0, &key));
}

} // namespace
