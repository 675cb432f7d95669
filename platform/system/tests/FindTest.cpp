/*
 * Tests the file search on a small folder filled anew for each test. List runs a complete search
 * from first call to close and returns sorted results, which Names reduces to plain names for
 * comparison. Failing calls are tested directly, with their error codes.
 */
#include "win/errors.h"
#include "win/find.h"
#include "win/lasterror.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the fields a test needs, because one data structure is reused for the whole search.
struct Found {
    std::string name;
    DWORD attributes;
    DWORD size;
};

std::vector<Found> List(const std::string& pattern)
{
    std::vector<Found> found;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return found;
    // The first call has already filled data, so it is stored before asking for the next.
    do
        found.push_back({data.cFileName, data.dwFileAttributes, data.nFileSizeLow});
    while (FindNextFileA(find, &data));
    // Checked before FindClose, which could change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    // readdir promises no order, so the results are sorted to make comparisons stable.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    return found;
}

std::vector<std::string> Names(const std::vector<Found>& found)
{
    std::vector<std::string> names;
    for (const Found& f : found)
        names.push_back(f.name);
    return names;
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = videvov::testing::CurrentRoot() / "files";
        // A folder with a matching extension shows that folders are listed along with files.
        fs::create_directories(dir / "Sub.cpf");
        // Each file contains its own name, so its size equals the length of the name.
        for (const char* name : {"Alpha.CPF", "beta.cpf", "gamma.txt", ".hidden.cpf", "a1.cpf"})
            std::ofstream(dir / name) << name;
    }
    std::string Pattern(const std::string& last) const { return (dir / last).string(); }

    fs::path dir;
};

TEST_F(FindTest, WildcardsMatchWithoutCase)
{
    using V = std::vector<std::string>;
    // The expected order is by byte value: "." comes before capitals, and capitals before small
    // letters.
    EXPECT_EQ(Names(List(Pattern("*.cpf"))), (V{".hidden.cpf", "Alpha.CPF", "Sub.cpf", "a1.cpf", "beta.cpf"}));
    // "?" stands for exactly one byte, so "beta.cpf" does not match.
    EXPECT_EQ(Names(List(Pattern("?1.CPF"))), (V{"a1.cpf"}));
    EXPECT_EQ(Names(List(Pattern("ALPHA.cpf"))), (V{"Alpha.CPF"}));
    EXPECT_EQ(Names(List(Pattern("*a*.t?t"))), (V{"gamma.txt"}));
    EXPECT_EQ(Names(List(Pattern("b*"))), (V{"beta.cpf"}));
    // A backslash separates parts as well.
    EXPECT_EQ(Names(List(dir.string() + "\\gamma.txt")), (V{"gamma.txt"}));
}

TEST_F(FindTest, AttributesAndSizes)
{
    // "*" also returns the entries "." and "..", which must be folders and must not be hidden.
    for (const Found& f : List(Pattern("*"))) {
        if (f.name == "Sub.cpf" || f.name == "." || f.name == "..")
            EXPECT_TRUE(f.attributes & FILE_ATTRIBUTE_DIRECTORY) << f.name;
        else
            EXPECT_FALSE(f.attributes & FILE_ATTRIBUTE_DIRECTORY) << f.name;
        EXPECT_EQ((f.attributes & FILE_ATTRIBUTE_HIDDEN) != 0, f.name == ".hidden.cpf") << f.name;
        if (f.name == "gamma.txt") {
            // "gamma.txt" has nine characters.
            EXPECT_EQ(f.size, 9u);
        }
    }
}

TEST_F(FindTest, NothingFound)
{
    WIN32_FIND_DATAA data{};
    EXPECT_EQ(FindFirstFileA(Pattern("*.zip").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing folder is told apart from an existing folder without a match by its error code.
    EXPECT_EQ(FindFirstFileA((dir / "missing" / "*").string().c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFileA(nullptr, &data));
}

} // namespace
