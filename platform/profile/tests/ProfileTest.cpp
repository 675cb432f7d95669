/*
 * Checks the INI calls against a real file in the test's own folder. The fixture writes raw text,
 * calls the API and reads the file back whole, so the tests can compare single values as well as
 * each byte left after an edit. Besides matching and editing, they cover cutting at the buffer's
 * end, the mode of a replaced file and the last error after a failure.
 */
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/profile.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { file = (videvov::testing::CurrentRoot() / "test.ini").string(); }

    void Put(const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
    std::string Text() const
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::string Get(const char* section, const char* key, const char* fallback = "", DWORD size = 255) const
    {
        // The buffer starts full of "#", so a returned count larger than the text written would
        // show up in the result.
        std::string buffer(size, '#');
        DWORD n = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, file.c_str());
        return buffer.substr(0, n);
    }
    BOOL Write(const char* section, const char* key, const char* value) const
    {
        return WritePrivateProfileStringA(section, key, value, file.c_str());
    }

    std::string file;
};

TEST_F(ProfileTest, ReadsWithoutCaseAndBlanks)
{
    // The text mixes blanks, an empty value, a carriage return and a second Pins section in other
    // case, each matched by a row below.
    Put("; comment\n[Pins]\n  UserPIN = 1234  \nEmpty=\n[Other]\nUserPIN=9\r\n[pins]\nLate=1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        std::string expected;
    } cases[] = {
        {"Pins", "UserPIN", "", "1234"},
        {" PINS ", "userpin", "", "1234"},
        {"Other", "UserPIN", "", "9"}, // a carriage return ends the line
        {"Pins", "Empty", "x", ""},
        {"Pins", "Missing", " dflt ", "dflt"},
        {"Nowhere", "UserPIN", "d", "d"},
        {"Pins", "Late", "d", "d"}, // the first section of a name holds
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.section, c.key, c.fallback), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, CutsAValueAndAListToTheBuffer)
{
    Put("[S]\nLong=" + std::string(300, 'v') + "\nA1=1\nB22=2\nC333=3\n");
    char buffer[255];
    EXPECT_EQ(GetPrivateProfileStringA("S", "Long", "", buffer, 255, file.c_str()), 254u);
    EXPECT_EQ(std::string(buffer), std::string(254, 'v'));

    char list[32];
    DWORD n = GetPrivateProfileStringA("S", nullptr, "", list, sizeof list, file.c_str());
    // The count leaves out the final zero, so n + 1 takes it in: 5 + 3 + 4 + 5 + 1 = 18 bytes. The
    // explicit length is needed because the literal holds zeros.
    EXPECT_EQ(std::string(list, n + 1), std::string("Long\0A1\0B22\0C333\0", 18));
    n = GetPrivateProfileStringA("S", nullptr, "", list, 9, file.c_str());
    // Two of the 9 bytes go to the closing zeros, so the list is cut after "A1".
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(list, 9), std::string("Long\0A1\0\0", 9));
    EXPECT_EQ(GetPrivateProfileStringA("None", nullptr, "", list, sizeof list, file.c_str()), 0u);
    // An unknown section gives an empty list, which still ends the buffer's text.
    EXPECT_EQ(list[0], 0);
}

TEST_F(ProfileTest, ACutValueEndsBeforeASplitCharacter)
{
    // 253 ASCII bytes, then two-byte and three-byte characters across the 254-byte cut.
    const std::string two = "\xC3\xB6", three = "\xE2\x82\xAC";
    // Get passes a size of 255, so at most 254 bytes fit. In the third row the cut falls exactly
    // between the two-byte character and the z, so nothing more is dropped.
    struct Case {
        std::string value, expected;
    } cases[] = {
        {std::string(253, 'a') + two + "z", std::string(253, 'a')},
        {std::string(252, 'a') + three, std::string(252, 'a')},
        {std::string(252, 'a') + two + "z", std::string(252, 'a') + two},
        {std::string(252, 'a') + two, std::string(252, 'a') + two}, // whole: nothing cut
    };
    for (const Case& c : cases) {
        Put("[S]\nK=" + c.value + "\n");
        EXPECT_EQ(Get("S", "K"), c.expected) << c.value.size();
    }
}

TEST_F(ProfileTest, AReplacedFileKeepsItsMode)
{
    for (mode_t mode : {0600, 0640, 0666}) {
        Put("[S]\nK=1\n");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        // A left-over temporary file of other bits does not lend them.
        std::ofstream(file + ".tmp") << "stale";
        chmod((file + ".tmp").c_str(), 0644);
        // This mask would turn 0666 into 0644, so the mode survives only if it is set explicitly.
        // The mask belongs to the whole process and is put back right after the write.
        const mode_t mask = umask(022);
        EXPECT_TRUE(Write("S", "K", "2"));
        umask(mask);
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(Text(), "[S]\nK=2\n");
    }
}

TEST_F(ProfileTest, MissingFileReadsTheDefault)
{
    EXPECT_EQ(Get("S", "K", "d"), "d");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ProfileTest, WritesInPlaceAndKeepsOtherLines)
{
    // No file exists yet, so this one call creates the file, the section and the key.
    EXPECT_TRUE(Write("Personalization", "NumIDs", "1"));
    EXPECT_EQ(Text(), "[Personalization]\nNumIDs=1\n");

    Put("; kept\n[A]\nx = 1\n\n[B]\ny=2\n");
    EXPECT_TRUE(Write("a", "X", " 5 "));   // replaced where it stands
    EXPECT_TRUE(Write("A", "z", "3"));     // at the section's end, before its blank line
    EXPECT_TRUE(Write("C", "w", "4"));     // a new section at the file's end
    // The key now has the spelling of the last write, and the comment and the blank line are
    // untouched.
    EXPECT_EQ(Text(), "; kept\n[A]\nX=5\nz=3\n\n[B]\ny=2\n[C]\nw=4\n");

    EXPECT_TRUE(Write("A", "X", nullptr)); // deletes the key
    EXPECT_TRUE(Write("B", nullptr, ""));  // deletes the section
    EXPECT_TRUE(Write("Gone", nullptr, "")); // nothing to delete
    // Section B went with its key, while the blank line before it belongs to A and stays.
    EXPECT_EQ(Text(), "; kept\n[A]\nz=3\n\n[C]\nw=4\n");
    // The temporary file has been renamed over the real one, so none is left behind.
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST_F(ProfileTest, UnwritableFilesFail)
{
    std::string missing = (videvov::testing::CurrentRoot() / "no" / "x.ini").string();
    // Cleared first, so the error checked below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "V", missing.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    Put("[S]\nK=1\n");
    chmod(file.c_str(), 0444);
    if (geteuid() == 0) {
        // Root writes read-only files: the check runs as nobody, in a folder it may write.
        fs::permissions(fs::path(file).parent_path(), fs::perms::all);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit status, since a failed expectation in it would not
        // reach the parent's results. It leaves by _exit so that it does not run the exit handlers
        // copied from the parent.
        if (child == 0) {
            // The group has to change first, because after setuid the process may no longer do it.
            // Status 2 marks a failed switch, 1 a write that was not refused as expected.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            bool refused = !Write("S", "K", "2") && GetLastError() == ERROR_ACCESS_DENIED;
            _exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        EXPECT_FALSE(Write("S", "K", "2"));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // A refused write must leave the old text as it was.
    EXPECT_EQ(Text(), "[S]\nK=1\n");
}

} // namespace
