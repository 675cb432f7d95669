/*
 * Checks the loader with a small sample library that is linked or copied into folders under the
 * suite's root, or loaded from where it was built. The cases share no fixture: each sets up the
 * files it needs. Creating a link or copy throws when the file is already there, so a case needs a
 * root in which no earlier case has left the same files.
 */
#include "win/module.h"

#include "win/errors.h"
#include "win/folders.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A link is enough, because dlopen follows it while the loader judges only the path it is given.
// Existing folders are no error here, but an existing link is, so this runs once for a root.
void InstallSample()
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(SAMPLE_LIBRARY, win::LibraryDir() / "libvrlModuleSample.so");
}

// The suffix is dropped in either case, so all three names lead to libvrlModuleSample.so. The rest
// of the name has to match exactly.
TEST(ModuleTest, LoadsSuiteLibrariesByTheirWindowsNames)
{
    InstallSample();
    for (const char* name : {"vrlModuleSample.dll", "vrlModuleSample.DLL", "vrlModuleSample"}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr);
        auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "vrlSampleAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        // Cleared first, so that the code read below must come from the failed lookup.
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, "vrlNoSuchExport"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

// The sample lies in the current folder and not in the library folder, so any use of the current
// folder or of a path would load it and break the expectations.
TEST(ModuleTest, OnlyTheLibraryFolderIsLookedIn)
{
    // A library in the current folder or named by a path is not loaded.
    std::filesystem::path elsewhere = videvov::RootDir() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_symlink(SAMPLE_LIBRARY, elsewhere / "libvrlModuleSample.so");
    std::filesystem::path previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back once the loop is done.
    std::filesystem::current_path(elsewhere);
    std::string path = (elsewhere / "libvrlModuleSample.so").string();
    // The bare name gets as far as dlopen and finds no file. The next three hold a separator and
    // the last is empty, so LibraryFile returns no path and dlopen is not called.
    for (const char* name : {"vrlModuleSample.dll", path.c_str(), "./libvrlModuleSample.so", "..\\lib\\x.dll", ""}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    std::filesystem::current_path(previous);
    // LibraryFile only computes a path; the file named here need not exist.
    EXPECT_EQ(win::LibraryFile("vrlGscProxy.dll"), win::LibraryDir() / "libvrlGscProxy.so");
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ModuleTest, LoadLibraryExTakesBareNamesAndPathsIntoTheLibraryFolderOnly)
{
    InstallSample();
    std::filesystem::path elsewhere = videvov::RootDir() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_symlink(SAMPLE_LIBRARY, elsewhere / "libvrlModuleSample.so");
    const std::string inFolder = (win::LibraryDir() / "libvrlModuleSample.so").string();
    // Normalises to <root>/lib/libvrlModuleSample.so, so the detour through ".." is accepted.
    const std::string dotted = (win::LibraryDir() / ".." / "lib" / "libvrlModuleSample.so").string();
    for (const std::string& name : {std::string("vrlModuleSample.dll"), inFolder, dotted}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibraryExA(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(GetProcAddress(module, "vrlSampleAnswer"), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
    const std::string outside = (elsewhere / "libvrlModuleSample.so").string();
    const std::string escaping = (win::LibraryDir() / ".." / "elsewhere" / "libvrlModuleSample.so").string();
    // The first two have <root>/elsewhere as their normalised parent. The third is relative and is
    // refused by LoadLibraryA for its separator. SAMPLE_LIBRARY is the file the accepted link
    // leads to: the folder of the path as given decides, not the target of the link.
    for (const std::string& name : {outside, escaping, std::string("lib/libvrlModuleSample.so"), std::string(SAMPLE_LIBRARY)}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    // A file argument is refused as soon as it is not null, so the address of a local variable
    // will do.
    int handle = 0;
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(inFolder.c_str(), &handle, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 0x2 is left over once the one accepted flag is masked out, so the call ends before the path
    // is looked at.
    EXPECT_EQ(LoadLibraryExA(inFolder.c_str(), nullptr, 0x2), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ModuleTest, LoadLibraryExTakesPathsIntoTheSystemFolderUnderTheirOwnNames)
{
    char buffer[4096];
    ASSERT_GT(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
    const std::filesystem::path system = buffer;
    std::filesystem::copy_file(SAMPLE_LIBRARY, system / "vrlModuleSample.dll");
    std::filesystem::create_directories(system / "sub");
    std::filesystem::copy_file(SAMPLE_LIBRARY, system / "sub" / "vrlModuleSample.dll");
    std::string backslashed = buffer;
    // This mixes both separators; replacing the backslash makes it the same path as the first name
    // in the loop.
    backslashed += "\\vrlModuleSample.dll";
    const std::string dotted = (system / "sub" / ".." / "vrlModuleSample.dll").string();
    for (const std::string& name : {(system / "vrlModuleSample.dll").string(), backslashed, dotted}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibraryExA(name.c_str(), nullptr, 0);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(GetProcAddress(module, "vrlSampleAnswer"), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Neither a subfolder, nor a system-folder name given bare, nor a folder beside it.
    std::filesystem::create_directories(system.parent_path() / "system32x");
    std::filesystem::copy_file(SAMPLE_LIBRARY, system.parent_path() / "system32x" / "vrlModuleSample.dll");
    // The first two have other parents than the system folder. missing.dll passes the folder test
    // and fails in dlopen. The last path ends in a separator, so its file name is empty and it is
    // refused without dlopen.
    for (const std::string& name : {(system / "sub" / "vrlModuleSample.dll").string(),
                                    (system.parent_path() / "system32x" / "vrlModuleSample.dll").string(),
                                    (system / "missing.dll").string(), (system / "").string()}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(name.c_str(), nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
}

TEST(ModuleTest, RegisteredPathsLoadThatFile)
{
    // An absolute path outside the library folder loads; ModuleFileOf names it.
    HMODULE module = win::LoadRegisteredLibrary(SAMPLE_LIBRARY);
    ASSERT_NE(module, nullptr);
    auto answer = GetProcAddress(module, "vrlSampleAnswer");
    ASSERT_NE(answer, nullptr);
    // The function's address lies inside the loaded library, so it leads back to the file. The
    // expected path is normalised because ModuleFileOf normalises its result.
    EXPECT_EQ(win::ModuleFileOf(reinterpret_cast<const void*>(answer)),
              std::filesystem::path(SAMPLE_LIBRARY).lexically_normal());
    EXPECT_TRUE(FreeLibrary(module));

    InstallSample();
    module = win::LoadRegisteredLibrary("vrlModuleSample.dll");
    EXPECT_NE(module, nullptr);
    if (module)
        FreeLibrary(module);
    // With the library folder current, ./libvrlModuleSample.so does exist, so its refusal comes
    // from the relative form and not from a missing file.
    std::filesystem::current_path(win::LibraryDir());
    for (const char* file : {"./libvrlModuleSample.so", "lib/libvrlModuleSample.so", "", "/no/such/lib.so"}) {
        SCOPED_TRACE(file);
        SetLastError(0);
        EXPECT_EQ(win::LoadRegisteredLibrary(file), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    std::filesystem::current_path("/");
    EXPECT_TRUE(win::ModuleFileOf(nullptr).empty());
}

} // namespace
