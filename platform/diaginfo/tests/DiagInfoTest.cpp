/*
 * Loads the scripted library through a link in the library folder and calls its eight entries by
 * name. Only GetCAMState has a text file under the root; the other entries must answer with a null
 * string and length 0.
 */
#include "win/module.h"
#include "win/oleauto.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using Entry = void (*)(BSTR*, UINT*);

TEST(DiagInfoTest, EachScriptedEntryAnswersItsFile)
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(DIAGINFO_SCRIPTED, win::LibraryDir() / "libvrlDiag.so");
    std::filesystem::create_directories(videvov::RootDir() / "diaginfo");
    // The temporary stream closes at the end of the statement, so the file is complete before an
    // entry reads it. Its 15 bytes of UTF-8 become 12 UTF-16 units.
    std::ofstream(videvov::RootDir() / "diaginfo" / "GetCAMState.txt") << "RAZ: l\xC3\xA4uft \xE2\x82\xAC";
    HMODULE module = LoadLibraryA("vrlDiag");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"GetSummaryInfo", "GetCAMState", "GetSCRMState", "GetSCRMReaderInfo",
                             "GetPnPSCReaderNames", "GetPnPReaderInfo", "GetMiddlewareFiles",
                             "GetBaseComponentFiles"}) {
        SCOPED_TRACE(name);
        auto entry = reinterpret_cast<Entry>(GetProcAddress(module, name));
        ASSERT_NE(entry, nullptr);
        // Neither start value is a valid answer, so an entry that leaves its outputs untouched
        // fails the checks.
        BSTR result = reinterpret_cast<BSTR>(1);
        UINT length = 99;
        entry(&result, &length);
        if (std::string(name) == "GetCAMState") {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(std::u16string(result, length), u"RAZ: l\u00E4uft \u20AC");
            EXPECT_EQ(SysStringLen(result), length);
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(length, 0u);
        }
        // The caller owns the string; freeing null does nothing.
        SysFreeString(result);
    }
    FreeLibrary(module);
}

} // namespace
