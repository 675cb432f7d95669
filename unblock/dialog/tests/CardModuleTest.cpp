// The card-module record: where a plug-in is loaded from, its entry points,
// and E_POINTER for those it lacks.
#include "unblock/CardModule.h"

#include "win/errors.h"
#include "win/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace unblock {
namespace {

std::filesystem::path SystemFolder()
{
    char buffer[4096];
    EXPECT_GT(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
    return buffer;
}

// Expects a module with no entry points. The length of 8 and the non-null arguments leave the
// missing entry point as the reason for E_POINTER.
void ExpectEveryWrapperFails(const CCardModule& module)
{
    HANDLE session = nullptr;
    BOOL flag = TRUE;
    BYTE buffer[8];
    DWORD length = 8;
    EXPECT_EQ(module.ConnectA("reader", &session), E_POINTER);
    EXPECT_EQ(module.Disconnect(session), E_POINTER);
    EXPECT_EQ(module.GetChallenge(session, buffer, &length), E_POINTER);
    EXPECT_EQ(module.IsBlocked(session, &flag), E_POINTER);
    EXPECT_EQ(module.IsUnblockable(session, &flag), E_POINTER);
    EXPECT_EQ(module.Unblock(session, buffer, 8, "1234"), E_POINTER);
}

TEST(CardModuleTest, ThePluginInTheSystemFolderHasAllTenEntryPoints)
{
    const std::filesystem::path plugin = SystemFolder() / "vrlCmPC.dll";
    // copy_file throws when the target exists, so the system folder must not hold this name yet.
    std::filesystem::copy_file(VRL_CARD_MODULE, plugin);
    const CCardModule module(plugin.c_str());
    // The entry points say nothing unless the library loaded, so the test stops here if it did
    // not.
    ASSERT_TRUE(module.IsLoaded());
    // The function pointers have different types; cast to plain addresses they fit one array and
    // one loop.
    const void* entries[] = {reinterpret_cast<const void*>(module.m_connectA),
                             reinterpret_cast<const void*>(module.m_connectW),
                             reinterpret_cast<const void*>(module.m_disconnect),
                             reinterpret_cast<const void*>(module.m_getChallenge),
                             reinterpret_cast<const void*>(module.m_isBlocked),
                             reinterpret_cast<const void*>(module.m_isUnblockable),
                             reinterpret_cast<const void*>(module.m_matchPinPolicy),
                             reinterpret_cast<const void*>(module.m_unblock),
                             reinterpret_cast<const void*>(module.m_pinPolicyDescriptionA),
                             reinterpret_cast<const void*>(module.m_pinPolicyDescriptionW)};
    for (const void* entry : entries)
        EXPECT_NE(entry, nullptr);
    // A handle the plug-in never handed out.
    BOOL blocked = FALSE;
    // The plug-in numbers its sessions from 0x1000, so 0x42 is never a live one. E_HANDLE also
    // shows that the call reached the plug-in, since a missing entry point would give E_POINTER.
    EXPECT_EQ(module.IsBlocked(reinterpret_cast<HANDLE>(0x42), &blocked), E_HANDLE);
}

TEST(CardModuleTest, ALibraryWithoutTheEntryPointsAnswersEPointer)
{
    const std::filesystem::path other = SystemFolder() / "other.dll";
    std::filesystem::copy_file(VRL_SAMPLE_LIBRARY, other);
    const CCardModule module(other.c_str());
    // Being loaded speaks of the library alone: it holds here although the lookups found nothing.
    EXPECT_TRUE(module.IsLoaded());
    EXPECT_EQ(module.m_connectA, nullptr);
    ExpectEveryWrapperFails(module);
}

TEST(CardModuleTest, NoLibraryFromTheCurrentFolderOrElsewhere)
{
    // The bare default name is looked for in the suite's library folder only.
    const std::filesystem::path here = SystemFolder().parent_path() / "here";
    // A sibling of the system folder, so a copy found here cannot have come from the library
    // search there.
    std::filesystem::create_directories(here);
    std::filesystem::copy_file(VRL_CARD_MODULE, here / "vrlCmPC.dll");
    // The second copy has the platform's own form of library name, so a lookup that translates the
    // DLL name would have a file to find here too.
    std::filesystem::copy_file(VRL_CARD_MODULE, here / "libvrlCmPC.so");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back after the loop for the
    // tests that follow.
    std::filesystem::current_path(here);
    // A bare name, a relative path, a full path outside the system folder and an empty path must
    // all be refused.
    for (const std::string& path : {std::string("vrlCmPC.dll"), std::string("./vrlCmPC.dll"),
                                    (here / "vrlCmPC.dll").string(), std::string()}) {
        SCOPED_TRACE(path);
        const CCardModule module(path.c_str());
        EXPECT_FALSE(module.IsLoaded());
        ExpectEveryWrapperFails(module);
    }
    std::filesystem::current_path(previous);
    // Null is tried apart from the loop because a std::string cannot be made from it.
    const CCardModule none(nullptr);
    EXPECT_FALSE(none.IsLoaded());
}

} // namespace
} // namespace unblock
