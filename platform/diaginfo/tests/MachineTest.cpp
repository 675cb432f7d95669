// The Linux information library on this machine, compared with what the
// system's own tools say. Skips without pcscd's readers.
#include "win/module.h"
#include "win/oleauto.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Entry = void (*)(BSTR*, UINT*);

std::string Shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

std::vector<std::string> Split(const std::string& text, const std::string& separators)
{
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (separators.find(c) != std::string::npos)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::string Blanked(std::string text)
{
    for (char& c : text)
        if (c == '|' || c == ',' || c == ';' || c == ':')
            c = ' ';
    return text;
}

class DiagInfoMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Other checkouts' tests drive the same virtual readers: take turns.
        m_lock = open("/tmp/videvov-vpcd.lock", O_RDWR | O_CREAT, 0666);
        if (m_lock >= 0)
            flock(m_lock, LOCK_EX);
        std::filesystem::create_directories(win::LibraryDir());
        std::filesystem::create_symlink(DIAGINFO_LIBRARY, win::LibraryDir() / "libvrlDiag.so");
        m_module = LoadLibraryA("vrlDiag");
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
        if (m_lock >= 0)
            close(m_lock);
    }

    std::string Call(const char* name)
    {
        auto entry = reinterpret_cast<Entry>(GetProcAddress(m_module, name));
        EXPECT_NE(entry, nullptr) << name;
        if (!entry)
            return {};
        BSTR result = nullptr;
        UINT length = 0;
        entry(&result, &length);
        EXPECT_EQ(SysStringLen(result), length);
        std::string text = result ? win::ToNarrow(std::u16string_view(result, length)) : std::string();
        SysFreeString(result);
        return text;
    }

    HMODULE m_module = nullptr;
    int m_lock = -1;
};

TEST_F(DiagInfoMachineTest, ReadersFilesAndVersionsAsTheSystemTellsThem)
{
    std::vector<std::string> scanned;
    const std::regex line("^[0-9]+: (.*)$");
    std::istringstream scan(Shell("timeout 10 pcsc_scan -r 2>/dev/null"));
    for (std::string text; std::getline(scan, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            scanned.push_back(match[1]);
    }
    if (scanned.empty())
        GTEST_SKIP() << "pcscd lists no readers";

    // The reader names, each with one character to drop, in pcscd's order.
    std::vector<std::string> names;
    for (const auto& field : Split(Call("GetPnPSCReaderNames"), ","))
        names.push_back(field.substr(0, field.size() - 1));
    EXPECT_EQ(names, scanned);

    // 22 fields per reader, the reader's name its second.
    const auto info = Split(Call("GetPnPReaderInfo"), "|,;:");
    ASSERT_EQ(info.size(), 22 * scanned.size());
    for (std::size_t k = 0; k < scanned.size(); ++k) {
        EXPECT_EQ(info[22 * k], "Reader Name");
        EXPECT_EQ(info[22 * k + 1], Blanked(scanned[k]));
        EXPECT_EQ(info[22 * k + 12], "Driver");
    }

    // Every file found is one that the packages installed or a driver in pcsc-lite's folder.
    const std::string packaged = Shell("dpkg -L libpcsclite1 pcscd 2>/dev/null");
    std::set<std::string> listed;
    std::istringstream files(packaged);
    for (std::string path; std::getline(files, path);)
        listed.insert(path);
    const auto base = Split(Call("GetBaseComponentFiles"), ",");
    ASSERT_GE(base.size(), 2u);
    EXPECT_TRUE(listed.count(base[0])) << base[0];
    EXPECT_TRUE(listed.count(base[1])) << base[1];
    for (const auto& file : base)
        if (file.find("cannot find file") == std::string::npos) {
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }

    // The summary's records by its caller's rule; pcsc-lite's version as dpkg has it.
    const auto summary = Split(Call("GetSummaryInfo"), ";|");
    std::vector<std::pair<std::string, std::string>> records;
    for (std::size_t i = 0; i < summary.size();) {
        const std::string data = i + 1 < summary.size() ? summary[i + 1] : std::string();
        records.emplace_back(summary[i], data);
        i += data == "Product Not Found" ? 3 : 2;
    }
    const std::string version = Blanked(Shell("dpkg-query -W -f='${Version}' libpcsclite1"));
    EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(std::string("pcsc-lite"), version)),
              records.end());
    EXPECT_EQ(records.front().first, "Operating System");
    EXPECT_FALSE(records.front().second.empty());

    // The suite's files: every entry found, named missing, or named as not
    // part of this installation (files the tree never builds).
    const auto middleware = Split(Call("GetMiddlewareFiles"), ",");
    EXPECT_EQ(middleware.size(), 30u);
    for (const auto& file : middleware)
        if (file.find("cannot find file") == std::string::npos
            && file.find("is not part of this installation") == std::string::npos) {
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }

    // Seven single fields, then a state and an ATR pair per reader.
    const auto scrm = Split(Call("GetSCRMReaderInfo"), "|:");
    ASSERT_EQ(scrm.size(), 7 + 4 * scanned.size());
    EXPECT_EQ(scrm[1], "pcscd answers");
    for (std::size_t k = 0; k < scanned.size(); ++k) {
        EXPECT_EQ(scrm[7 + 4 * k], Blanked(scanned[k]));
        EXPECT_EQ(scrm[9 + 4 * k], "ATR");
    }
    EXPECT_NE(Call("GetSCRMState").find("answers"), std::string::npos);
    EXPECT_NE(Call("GetCAMState").find("Not installed"), std::string::npos);
}

} // namespace
