/*
 * Opens and releases provider contexts and checks the names, flags and error codes accepted on the
 * way. Key sets are folders under the test root, so several tests look at the file system as well
 * as at the returned handle. The Acquire and Container helpers turn the API's BOOL and two-call
 * conventions into plain values. Later tests cover parameters, missing user keys, random bytes and
 * the scu wrapper that opens a keyless context.
 */
#include "crypt/crypt.h"

#include "scu/AuxProvider.h"
#include "scu/OsException.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Returns 0 on success, otherwise the last error, so a single comparison checks both outcome and
// reason.
DWORD Acquire(HCRYPTPROV* handle, const char* container, const char* name, DWORD flags,
              DWORD type = PROV_RSA_FULL)
{
    SetLastError(0);
    return CryptAcquireContextA(handle, container, name, type, flags) ? 0 : GetLastError();
}

// Asks for the size first, then for the bytes. The length counts the terminator, which the resize
// drops: "Cards" is reported as 6 and comes back as 5 characters.
std::string Container(HCRYPTPROV handle)
{
    DWORD length = 0;
    EXPECT_TRUE(CryptGetProvParam(handle, PP_CONTAINER, nullptr, &length, 0));
    std::string name(length, '\0');
    EXPECT_TRUE(CryptGetProvParam(handle, PP_CONTAINER, reinterpret_cast<BYTE*>(name.data()), &length, 0));
    name.resize(length - 1);
    return name;
}

fs::path KeySets() { return videvov::testing::CurrentRoot() / "crypt" / "keysets"; }

TEST(ProviderTest, AnswersToBothNamesAndTheDefault)
{
    // The lower-case entry shows that case is ignored, and the null one selects the default
    // provider.
    for (const char* name : {MS_ENHANCED_PROV_A, MS_DEF_PROV_A,
                             "microsoft enhanced cryptographic provider v1.0", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "(default)");
        HCRYPTPROV handle = 0;
        ASSERT_EQ(Acquire(&handle, nullptr, name, CRYPT_VERIFYCONTEXT), 0u);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(Container(handle), "");
        EXPECT_TRUE(CryptReleaseContext(handle, 0));
    }
}

TEST(ProviderTest, RefusesUnknownProvidersTypesAndFlags)
{
    // Starts nonzero so that the check for 0 below proves the failing call cleared it.
    HCRYPTPROV handle = 1;
    // A name missing from the installed list is looked up in the registry; without a registration
    // there the result is NTE_KEYSET_NOT_DEF.
    EXPECT_EQ(Acquire(&handle, nullptr, "Other Provider", CRYPT_VERIFYCONTEXT),
              static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Acquire(&handle, nullptr, MS_DEF_PROV_A, CRYPT_VERIFYCONTEXT, 24),
              static_cast<DWORD>(NTE_BAD_PROV_TYPE));
    // Each flag is valid alone, but a keyless context cannot also create a key set.
    EXPECT_EQ(Acquire(&handle, nullptr, MS_DEF_PROV_A, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET),
              static_cast<DWORD>(NTE_BAD_FLAGS));
    EXPECT_FALSE(CryptReleaseContext(12345, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

TEST(ProviderTest, InstalledProvidersComeFromTheSetting)
{
    fs::create_directories(videvov::testing::CurrentRoot() / "crypt");
    // The temporary stream closes at the end of the statement, so the list is on disk before the
    // next acquire reads it.
    std::ofstream(videvov::testing::CurrentRoot() / "crypt" / "providers") << MS_DEF_PROV_A << "\n";
    HCRYPTPROV handle = 0;
    // The file replaces the built-in list, so a name it leaves out is no longer installed.
    EXPECT_EQ(Acquire(&handle, nullptr, MS_ENHANCED_PROV_A, CRYPT_VERIFYCONTEXT),
              static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    ASSERT_EQ(Acquire(&handle, nullptr, MS_DEF_PROV_A, CRYPT_VERIFYCONTEXT), 0u);
    CryptReleaseContext(handle, 0);
}

TEST(ProviderTest, KeySetLifecycle)
{
    HCRYPTPROV handle = 0;
    // Flags of 0 open an existing key set and do not create one.
    EXPECT_EQ(Acquire(&handle, "Cards", MS_DEF_PROV_A, 0), static_cast<DWORD>(NTE_BAD_KEYSET));

    ASSERT_EQ(Acquire(&handle, "Cards", MS_DEF_PROV_A, CRYPT_NEWKEYSET), 0u);
    EXPECT_EQ(Container(handle), "Cards");
    EXPECT_TRUE(fs::is_directory(KeySets() / "Cards"));
    CryptReleaseContext(handle, 0);

    // Both providers share the key sets.
    EXPECT_EQ(Acquire(&handle, "Cards", MS_ENHANCED_PROV_A, CRYPT_NEWKEYSET), static_cast<DWORD>(NTE_EXISTS));
    ASSERT_EQ(Acquire(&handle, "Cards", MS_ENHANCED_PROV_A, 0), 0u);
    CryptReleaseContext(handle, 0);

    // Deleting succeeds without opening a context; the 7 shows that the handle is really set to 0.
    handle = 7;
    ASSERT_EQ(Acquire(&handle, "Cards", MS_DEF_PROV_A, CRYPT_DELETEKEYSET), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(fs::exists(KeySets() / "Cards"));
    EXPECT_EQ(Acquire(&handle, "Cards", MS_DEF_PROV_A, CRYPT_DELETEKEYSET), static_cast<DWORD>(NTE_BAD_KEYSET));
}

TEST(ProviderTest, ContainerNamesStayInsideTheKeySetFolder)
{
    HCRYPTPROV handle = 0;
    // The context keeps the name as given. On disk '.' becomes %2E and '/' becomes %2F, so the
    // name is one folder rather than a path leading upwards.
    ASSERT_EQ(Acquire(&handle, "../../escape", MS_DEF_PROV_A, CRYPT_NEWKEYSET), 0u);
    EXPECT_EQ(Container(handle), "../../escape");
    CryptReleaseContext(handle, 0);
    EXPECT_TRUE(fs::is_directory(KeySets() / "%2E%2E%2F%2E%2E%2Fescape"));
    EXPECT_FALSE(fs::exists(videvov::testing::CurrentRoot() / "escape"));
}

TEST(ProviderTest, ParameterBuffersFollowTheLengthRule)
{
    HCRYPTPROV handle = 0;
    ASSERT_EQ(Acquire(&handle, "Box", MS_DEF_PROV_A, CRYPT_NEWKEYSET), 0u);
    BYTE small[2];
    DWORD length = sizeof small;
    EXPECT_FALSE(CryptGetProvParam(handle, PP_CONTAINER, small, &length, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // "Box" and its terminator: the failing call replaces the 2 with the size needed.
    EXPECT_EQ(length, 4u);
    EXPECT_FALSE(CryptGetProvParam(handle, 99, nullptr, &length, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_TYPE));
    CryptReleaseContext(handle, 0);
}

TEST(ProviderTest, SilentContextsHaveNoUserKeysToSignWith)
{
    HCRYPTPROV handle = 0;
    // CRYPT_SILENT must not hide CRYPT_VERIFYCONTEXT: the context stays keyless and opens no key
    // set.
    ASSERT_EQ(Acquire(&handle, nullptr, MS_DEF_PROV_A, CRYPT_VERIFYCONTEXT | CRYPT_SILENT), 0u);
    // Nonzero so that the failing call can be seen to clear it.
    HCRYPTKEY key = 5;
    EXPECT_FALSE(CryptGetUserKey(handle, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    EXPECT_EQ(key, 0u);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(handle, CALG_SHA1, 0, 0, &hash));
    DWORD length = 0;
    EXPECT_FALSE(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    CryptDestroyHash(hash);

    // The upper 16 bits of the flags hold the key length, here 512 bits. A generated key works
    // without user keys, but has no certificate to return.
    ASSERT_TRUE(CryptGenKey(handle, AT_SIGNATURE, 512 << 16, &key));
    EXPECT_FALSE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_TYPE));
    CryptDestroyKey(key);
    CryptReleaseContext(handle, 0);

    ASSERT_EQ(Acquire(&handle, "Quiet", MS_DEF_PROV_A, CRYPT_NEWKEYSET | CRYPT_SILENT), 0u);
    EXPECT_EQ(Container(handle), "Quiet");
    CryptReleaseContext(handle, 0);
}

TEST(ProviderTest, GeneratesRandomBytes)
{
    HCRYPTPROV handle = 0;
    ASSERT_EQ(Acquire(&handle, nullptr, MS_DEF_PROV_A, CRYPT_VERIFYCONTEXT), 0u);
    BYTE a[32] = {}, b[32] = {};
    ASSERT_TRUE(CryptGenRandom(handle, sizeof a, a));
    ASSERT_TRUE(CryptGenRandom(handle, sizeof b, b));
    // Two equal runs of 32 random bytes are too unlikely to matter, so equality would mean the
    // buffers were not filled.
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    CryptReleaseContext(handle, 0);
    // The handle is checked first, so a released context gives no bytes although the generator
    // does not depend on it.
    EXPECT_FALSE(CryptGenRandom(handle, sizeof a, a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

TEST(ProviderTest, SelectAuxProviderOpensAKeylessContextOrThrows)
{
    HCRYPTPROV handle = 0;
    // The empty container name shows that the wrapper opened a context without a key set.
    scu::SelectAuxProvider(&handle, MS_ENHANCED_PROV_A, 0);
    EXPECT_EQ(Container(handle), "");
    EXPECT_TRUE(CryptReleaseContext(handle, 0));
    try {
        scu::SelectAuxProvider(&handle, "Other Provider", 0);
        // Reached only if nothing was thrown; without it, a call that wrongly succeeded would pass
        // the test.
        FAIL() << "an unknown provider opened";
    } catch (const scu::OsException& e) {
        EXPECT_EQ(e.Cause(), static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    }
}

} // namespace
