/*
 * Checks which key set CCryptProvider opens on older and newer Windows, which provider it settles
 * on and what it throws when there is none. The tests steer it through state outside the object, a
 * simulated version and a providers file under the test root, so that state must be set before the
 * constructor runs. The effect is read back from the folders under crypt/keysets.
 */
#include "p11/CryptProvider.h"

#include "scu/OsException.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

fs::path KeySets() { return videvov::testing::CurrentRoot() / "crypt" / "keysets"; }

std::vector<fs::path> KeySetFolders()
{
    std::vector<fs::path> folders;
    // With an error code the iterator does not throw on a missing folder but yields no entries, so
    // no key sets and no folder look the same.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(KeySets(), ignored))
        folders.push_back(entry.path());
    return folders;
}

void InstallProviders(std::initializer_list<const char*> names)
{
    fs::create_directories(videvov::testing::CurrentRoot() / "crypt");
    std::ofstream out(videvov::testing::CurrentRoot() / "crypt" / "providers");
    for (const char* name : names)
        out << name << '\n';
}

TEST(CryptProviderTest, LaterWindowsOpenNoKeySet)
{
    for (DWORD major : {5u, 6u}) {
        win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, major, 0, 0);
        CCryptProvider provider;
        EXPECT_NE(provider.Handle(), 0u);
        EXPECT_EQ(provider.ProviderName(), MS_ENHANCED_PROV_A);
        EXPECT_FALSE(provider.HasTemporaryKeySet());
        // Looked at while the provider is still alive, so an empty list means no folder was made,
        // not that one was made and deleted.
        EXPECT_TRUE(KeySetFolders().empty());
    }
}

TEST(CryptProviderTest, OldWindowsOpenATemporaryKeySetAndDeleteIt)
{
    struct Version {
        DWORD major, minor, platform;
    };
    for (Version v : {Version{4, 10, VER_PLATFORM_WIN32_WINDOWS}, Version{4, 90, VER_PLATFORM_WIN32_WINDOWS},
                      Version{4, 0, VER_PLATFORM_WIN32_NT}}) {
        win::SetWindowsVersion(v.platform, v.major, v.minor, 0);
        {
            // The inner block ends the provider's life before the folders are counted again.
            CCryptProvider provider;
            EXPECT_TRUE(provider.HasTemporaryKeySet());
            std::vector<fs::path> folders = KeySetFolders();
            ASSERT_EQ(folders.size(), 1u);
            std::string name = folders[0].filename().string();
            EXPECT_EQ(name.substr(0, 7), "KSMSCU-");
            EXPECT_EQ(name.size(), 7u + 36);

            BYTE random[8];
            EXPECT_TRUE(CryptGenRandom(provider, sizeof random, random));
        }
        EXPECT_TRUE(KeySetFolders().empty());
    }
}

TEST(CryptProviderTest, FallsBackToTheBaseProvider)
{
    InstallProviders({MS_DEF_PROV_A});
    CCryptProvider provider;
    EXPECT_EQ(provider.ProviderName(), MS_DEF_PROV_A);
}

TEST(CryptProviderTest, NoProviderRaisesAnOsException)
{
    InstallProviders({});
    try {
        CCryptProvider provider;
        FAIL() << "no provider is installed";
    } catch (const scu::OsException& e) {
        // NTE_KEYSET_NOT_DEF is a negative 32-bit value; going through DWORD first keeps
        // 0x80090019 from being sign-extended where unsigned long has 64 bits.
        EXPECT_EQ(e.Cause(), static_cast<unsigned long>(static_cast<DWORD>(NTE_KEYSET_NOT_DEF)));
    }
}

} // namespace
