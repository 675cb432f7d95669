/*
 * Makes chosen crypt calls fail on request and checks which call is hit. Requests name a function,
 * an error, a number of calls to let pass and optionally a module; each is used up by one failure.
 * The tests interleave calls to show that requests for one function queue up, that different
 * functions count separately, and that a failed call leaves its handle usable.
 */
#include "crypt/crypt.h"
#include "crypt/testing.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns 0 on success, otherwise the last error, cleared beforehand so that an older one cannot
// show through.
DWORD AcquireVerify(HCRYPTPROV* handle)
{
    SetLastError(0);
    return CryptAcquireContextA(handle, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)
               ? 0
               : GetLastError();
}

TEST(FailuresTest, TheNamedCallFailsAfterTheSkippedOnesAndOnlyOnce)
{
    // The first request lets one call pass and the second waits behind it: call 1 succeeds, call 2
    // gets NTE_KEYSET_NOT_DEF, call 3 ERROR_BUSY and call 4 succeeds.
    cryptapi::testing::FailCall("CryptAcquireContext", static_cast<DWORD>(NTE_KEYSET_NOT_DEF), 1);
    cryptapi::testing::FailCall("CryptAcquireContext", ERROR_BUSY);
    HCRYPTPROV first = 0, second = 7, third = 0, fourth = 0;
    EXPECT_EQ(AcquireVerify(&first), 0u);
    EXPECT_EQ(AcquireVerify(&second), static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    EXPECT_EQ(second, 0u);
    // The W form shares the name.
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireContextW(&third, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_EQ(AcquireVerify(&fourth), 0u);

    // A failing call does nothing: the context is still there afterwards.
    cryptapi::testing::FailCall("CryptReleaseContext", ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptReleaseContext(first, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CryptReleaseContext(first, 0));
    EXPECT_TRUE(CryptReleaseContext(fourth, 0));
}

TEST(FailuresTest, EachFunctionHasItsOwnRequestsAndClearingDropsThem)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(AcquireVerify(&provider), 0u);
    cryptapi::testing::FailCall("CryptHashData", static_cast<DWORD>(NTE_BAD_LEN));
    // The skipped call is the first CryptCreateHash; the CryptHashData calls in between do not
    // count towards it.
    cryptapi::testing::FailCall("CryptCreateHash", 0x12345678u, 1);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
    const BYTE data[] = {1, 2, 3};
    EXPECT_FALSE(CryptHashData(hash, data, sizeof data, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_LEN));
    EXPECT_TRUE(CryptHashData(hash, data, sizeof data, 0));
    HCRYPTHASH other = 0;
    EXPECT_FALSE(CryptCreateHash(provider, CALG_MD5, 0, 0, &other));
    EXPECT_EQ(GetLastError(), 0x12345678u);

    // A request for another module is left to that module.
    cryptapi::testing::FailCall("CryptDestroyHash", ERROR_BUSY, 0, "libvrlOther.so");
    // CryptGenRandom does not look for injected failures, so this request has no effect on it.
    cryptapi::testing::FailCall("CryptGenRandom", ERROR_BUSY);
    BYTE random[4];
    EXPECT_TRUE(CryptGenRandom(provider, sizeof random, random));
    EXPECT_TRUE(CryptDestroyHash(hash));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
    cryptapi::testing::FailCall("CryptDestroyHash", ERROR_BUSY, 0, "crypt_tests");
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));

    cryptapi::testing::FailCall("CryptDestroyHash", ERROR_BUSY);
    cryptapi::testing::ClearFailures();
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

} // namespace
