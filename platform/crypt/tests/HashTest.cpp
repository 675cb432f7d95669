/*
 * Checks MD2, MD5 and SHA-1 against known values and follows a hash through its states. A hash
 * takes data until its value is read; after that it refuses more data but can be read again. The
 * last test covers an algorithm that is not a hash and an unknown provider.
 */
#include "crypt/crypt.h"

#include "Context.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Two digits and the terminator fill pair exactly.
std::string Hex(const BYTE* data, DWORD length)
{
    std::string hex;
    char pair[3];
    for (DWORD i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        hex += pair;
    }
    return hex;
}

// 20 bytes hold the longest value used here, SHA-1; for MD2 and MD5 the call lowers length to 16,
// and Hex prints that many.
std::string HashHex(HCRYPTPROV provider, ALG_ID algorithm, const std::string& text)
{
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(provider, algorithm, 0, 0, &hash));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<DWORD>(text.size()), 0));
    BYTE value[20];
    DWORD length = sizeof value;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
    CryptDestroyHash(hash);
    return Hex(value, length);
}

TEST(HashTest, KnownValues)
{
    Context provider;
    EXPECT_EQ(HashHex(provider, CALG_MD2, "abc"), "da853b0d3f88d99b30283a69e6ded6bb");
    EXPECT_EQ(HashHex(provider, CALG_MD5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(HashHex(provider, CALG_SHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Hashing zero bytes must succeed as well.
    EXPECT_EQ(HashHex(provider, CALG_MD2, ""), "8350e5a3e24c153df2275c9f80692773");
}

TEST(HashTest, ReadingTheValueFinishesTheHash)
{
    Context provider;
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
    DWORD length = 0;
    // A null buffer asks for the size alone.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0));
    EXPECT_EQ(length, 20u);
    BYTE first[20], second[20];
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, first, &length, 0));
    EXPECT_FALSE(CryptHashData(hash, first, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, second, &length, 0));
    EXPECT_EQ(Hex(first, 20), Hex(second, 20));
    EXPECT_TRUE(CryptDestroyHash(hash));
    // The handle died with the first call, so a second one is reported rather than ignored.
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));
}

TEST(HashTest, RefusesOtherAlgorithms)
{
    Context provider;
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, CALG_DES, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    EXPECT_FALSE(CryptCreateHash(999, CALG_MD5, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

} // namespace
