/*
 * Tells which file the search picked by the number its library returns: 42 from SAMPLE_LIBRARY, 7
 * from OTHER_LIBRARY. Link places either of them under a chosen name, and Answer loads, calls and
 * unloads what is found. The links go below the root, so they stand for the second folder of the
 * search or for places it must ignore.
 */
#include "win/module.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Gives -1 when nothing loads and -2 when the export is missing, so neither looks like 42 or 7.
// The call has to come before FreeLibrary, which may unmap the function.
int Answer(const char* name)
{
    HMODULE module = win::LoadProgramLibrary(name);
    if (!module)
        return -1;
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "vrlSampleAnswer"));
    int result = answer ? answer() : -2;
    FreeLibrary(module);
    return result;
}

void Link(const char* target, const std::filesystem::path& folder, const char* file)
{
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(target, folder / file);
}

// libvrlModuleSample.so (42) and libvrlModuleOther.so (7) lie beside the test program.
TEST(ProgramSearchTest, BareNamesInAnyCaseBesideTheProgramFirst)
{
    for (const char* name : {"vrlModuleSample", "vrlModuleSample.dll", "VRLMODULESAMPLE", "vrlmodulesample.DLL"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Answer(name), 42);
    }
    // The program's folder wins over the library folder.
    Link(OTHER_LIBRARY, win::LibraryDir(), "libvrlModuleSample.so");
    // A 7 here would mean that the link just made in the library folder was taken.
    EXPECT_EQ(Answer("vrlModuleSample"), 42);
    // A name found only under the root.
    Link(OTHER_LIBRARY, win::LibraryDir(), "libvrlRootOnly.so");
    EXPECT_EQ(Answer("VRLROOTONLY"), 7);
    EXPECT_EQ(win::FindProgramLibrary("vrlRootOnly.dll"), win::LibraryDir() / "libvrlRootOnly.so");
}

TEST(ProgramSearchTest, AnExactSpellingWins)
{
    // The two names differ only in case, so this needs a file system that tells them apart.
    Link(OTHER_LIBRARY, win::LibraryDir(), "libvrlCase.so");
    Link(SAMPLE_LIBRARY, win::LibraryDir(), "libVRLCASE.so");
    EXPECT_EQ(Answer("vrlCase"), 7);
    EXPECT_EQ(Answer("VRLCASE"), 42);
    EXPECT_EQ(Answer("VrlCase"), 42); // another spelling: the first in name order
}

TEST(ProgramSearchTest, NeitherTheCurrentFolderNorPaths)
{
    const std::filesystem::path elsewhere = videvov::RootDir() / "elsewhere";
    Link(OTHER_LIBRARY, elsewhere, "libvrlNearby.so");
    std::filesystem::create_directories(win::LibraryDir());
    // This file is found but cannot be opened as a library; the result is the same as for a
    // missing one.
    std::ofstream(win::LibraryDir() / "libvrlBroken.so") << "not a library";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere);
    const std::string path = (elsewhere / "libvrlNearby.so").string();
    for (const char* name : {"vrlNearby", path.c_str(), "./libvrlNearby.so", "..\\elsewhere\\vrlNearby", "", "vrlBroken"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(win::LoadProgramLibrary(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    EXPECT_EQ(win::LoadProgramLibrary(nullptr), nullptr);
    std::filesystem::current_path(previous);
}

} // namespace
