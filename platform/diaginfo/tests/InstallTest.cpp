// The Linux information library over an installation of the suite's own
// build: every deliverable found under the name the build gives it, with its
// version block, and the product's version in the summary.
#include "testing/root.h"
#include "win/module.h"
#include "win/oleauto.h"
#include "win/text.h"
#include "win/verres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Entry = void (*)(BSTR*, UINT*);

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);)
        fields.push_back(field);
    return fields;
}

class DiagInfoInstallTest : public ::testing::Test {
protected:
    void Install(const std::vector<std::string>& files)
    {
        fs::create_directories(win::LibraryDir());
        fs::create_symlink(DIAGINFO_LIBRARY, win::LibraryDir() / "libvrlDiag.so");
        for (const auto& file : files)
            fs::create_symlink(file, win::LibraryDir() / fs::path(file).filename());
        m_module = LoadLibraryA("vrlDiag");
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    std::string Call(const char* name)
    {
        auto entry = reinterpret_cast<Entry>(GetProcAddress(m_module, name));
        if (!entry)
            return "(no entry)";
        BSTR result = nullptr;
        UINT length = 0;
        entry(&result, &length);
        std::string text = result ? win::ToNarrow(std::u16string_view(result, length)) : std::string();
        SysFreeString(result);
        return text;
    }

    HMODULE m_module = nullptr;
};

TEST_F(DiagInfoInstallTest, EveryBuiltDeliverableIsFoundWithItsVersionBlock)
{
    const auto built = Split(SUITE_DELIVERABLES, ':');
    ASSERT_GT(built.size(), 20u);
    Install(built);
    const auto listed = Split(Call("GetMiddlewareFiles"), ',');
    const std::set<std::string> found(listed.begin(), listed.end());
    for (const auto& file : built) {
        const std::string installed = (win::LibraryDir() / fs::path(file).filename()).string();
        EXPECT_TRUE(found.count(installed)) << installed << " is not found";
        DWORD handle = 0;
        EXPECT_GT(GetFileVersionInfoSizeA(installed.c_str(), &handle), 0u) << installed << " has no version block";
    }
}

// The layout cmake --install makes: programs and controls in <prefix>/bin,
// the other libraries (this one among them, a real file there) in
// <prefix>/lib/videvov, linked into <root>/lib by the setup. Every built
// deliverable is found where it lies; those the suite does not make say so.
TEST_F(DiagInfoInstallTest, FindsTheDeliverablesWhereAnInstallationLaysThemOut)
{
    const fs::path prefix = videvov::testing::CurrentRoot() / "prefix";
    const fs::path bin = prefix / "bin", lib = prefix / "lib" / "videvov";
    fs::create_directories(bin);
    fs::create_directories(lib);
    fs::create_directories(win::LibraryDir());
    fs::copy_file(DIAGINFO_LIBRARY, lib / "libvrlDiag.so");
    fs::create_symlink(lib / "libvrlDiag.so", win::LibraryDir() / "libvrlDiag.so");
    const std::set<std::string> controls{"libvrlCB.so", "libvrlCMB.so", "libvrlZeph.so"};
    std::set<std::string> expected;
    for (const auto& file : Split(SUITE_DELIVERABLES, ':')) {
        const std::string name = fs::path(file).filename().string();
        const bool inBin = name.find(".so") == std::string::npos || controls.count(name);
        const fs::path installed = (inBin ? bin : lib) / name;
        fs::create_symlink(file, installed);
        expected.insert(installed.string());
    }
    m_module = LoadLibraryA("vrlDiag");
    ASSERT_NE(m_module, nullptr);

    const auto listed = Split(Call("GetMiddlewareFiles"), ',');
    std::set<std::string> found, missing;
    for (const auto& row : listed)
        (expected.count(row) ? found : missing).insert(row);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(missing, (std::set<std::string>{"libvrlScUnblock.so is not part of this installation",
                                              "libvrlGina.so is not part of this installation",
                                              "vrlCCam is not part of this installation",
                                              "libvrlCamNotify.so is not part of this installation"}));
}

// With the PKCS#11 module alone installed the summary names the product's version.
TEST_F(DiagInfoInstallTest, TheSummaryTellsTheVersionOfTheModuleAlone)
{
    Install({VRL_CK});
    const std::string summary = Call("GetSummaryInfo");
    EXPECT_NE(summary.find("Videvov Client;" PRODUCT_VERSION ";"), std::string::npos) << summary;
}

} // namespace
