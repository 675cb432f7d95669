/*
 * Checks how a command line is split into words and how CreateProcessA turns its inputs into a
 * launch. One test replaces the launch with a recording hook, one checks the last error for bad
 * input, and one really starts a shell and watches for the files it writes. The hook is global
 * state, so the test that sets it also clears it.
 */
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/process.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLineTest, WindowsRules)
{
    // Backslashes count only before a quote: each pair gives one backslash, and an odd one left
    // over makes the quote literal. Three and a quote give a\"b, while two and a quote give one
    // backslash and open a quoted part.
    struct Case {
        const char* line;
        Words words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {R"("C:\Program Files\x.exe" -p)", {R"(C:\Program Files\x.exe)", "-p"}},
        {R"(C:\dir\ "a b" c)", {R"(C:\dir\)", "a b", "c"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {R"(p a\\"b c")", {"p", R"(a\b c)"}},
        {R"(p a\b\c)", {"p", R"(a\b\c)"}},
        {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
        {R"(p "" x)", {"p", "", "x"}},
        {"p trailing\\", {"p", "trailing\\"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::SplitCommandLine(c.line), c.words) << c.line;
}

TEST(CreateProcessTest, HookSeesProgramArgumentsAndFolder)
{
    auto folder = videvov::testing::CurrentRoot();
    std::vector<win::ProcessLaunch> seen;
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        seen.push_back(launch);
        return true;
    });
    // With no program name given, the program must come from the first word of the line, with its
    // quotes removed.
    std::string line = "\"/opt/my tool\" -a \"b c\"";
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), nullptr, &info));
    EXPECT_TRUE(CreateProcessA("/bin/x", nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               nullptr, &info));
    // Cleared before the assertions, since the hook refers to the local vector and a failed ASSERT
    // leaves the test at once.
    win::SetProcessHook({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].program, "/opt/my tool");
    EXPECT_EQ(seen[0].arguments, (Words{"/opt/my tool", "-a", "b c"}));
    EXPECT_EQ(seen[0].directory, folder.string());
    EXPECT_EQ(seen[1].arguments, (Words{"/bin/x"}));
    EXPECT_EQ(seen[1].directory, "");
}

TEST(CreateProcessTest, BadInputFailsWithItsCause)
{
    // Blanks alone split into no words, so there is no program to start.
    std::string empty = "  ";
    EXPECT_FALSE(CreateProcessA(nullptr, empty.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The program is one that exists, so that the failure can only come from the folder.
    std::string line = "/bin/true";
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                "/no/such/folder", nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    std::string missing = "/no/such/program";
    EXPECT_FALSE(CreateProcessA(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(CreateProcessTest, StartsInTheGivenFolder)
{
    auto folder = videvov::testing::CurrentRoot() / "work";
    std::filesystem::create_directories(folder);
    // The quoted part reaches sh as one argument. The file arg is written after out, so once arg
    // exists, out is complete.
    std::string line = "/bin/sh -c \"pwd > out; echo done > arg\"";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), nullptr, &info));
    EXPECT_GT(info.dwProcessId, 0u);
    EXPECT_EQ(info.hProcess, nullptr);
    auto arg = folder / "arg";
    // Waits up to 10 seconds, 1000 rounds of 10 ms. If the file never comes, the comparison of the
    // folder below fails.
    for (int i = 0; i < 1000 && !std::filesystem::exists(arg); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string pwd;
    std::getline(std::ifstream(folder / "out"), pwd);
    EXPECT_EQ(std::filesystem::path(pwd), folder);
    // The folder change must happen in the child only; the test's own working folder stays.
    EXPECT_NE(std::filesystem::current_path(), folder);
}

} // namespace
