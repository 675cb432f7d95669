/*
 * Checks the version reader against sample files with a full version block, with some strings
 * absent and with nothing to load. Read calls one of the string getters, which take a buffer with
 * its size, store the length and return 0 for an absent string.
 */
#include "qtapp/FileVersionInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The value through the caller's contract: a zero-filled buffer and its size.
std::string Read(int (CFileVersionInfo::*get)(char*, unsigned&) const, const CFileVersionInfo& info,
                 unsigned size = 255, int* result = nullptr)
{
    char buffer[256] = {};
    unsigned length = size;
    int found = (info.*get)(buffer, length);
    if (result)
        *result = found;
    // Built from the returned length and not up to the first zero, so a counted terminator shows:
    // "5.02.0026.0" has 11 characters and is expected as 12.
    return found ? std::string(buffer, length) : "<none>";
}

TEST(FileVersionInfoTest, ReadsProductVersionAndSpecialBuild)
{
    CFileVersionInfo info(SAMPLE_FULL);
    EXPECT_TRUE(info.IsLoaded());
    EXPECT_EQ(Read(&CFileVersionInfo::GetProductVersion, info), std::string("5.02.0026.0\0", 12));
    EXPECT_EQ(Read(&CFileVersionInfo::GetSpecialBuild, info), std::string("Beta\0", 5));
    EXPECT_EQ(Read(&CFileVersionInfo::GetFileVersion, info), std::string("5.02.0026.0\0", 12));
    EXPECT_EQ(Read(&CFileVersionInfo::GetProductVersion, info, 4), "5.02"); // cut to the given length

    DWORD high = 0, low = 0;
    ASSERT_EQ(info.GetProductVersionNumber(high, low), 1);
    // Each DWORD packs two 16-bit parts: 5 and 2 give 0x00050002, 26 and 0 give 0x001A0000.
    EXPECT_EQ(high, (5u << 16) | 2u);
    EXPECT_EQ(low, 26u << 16);
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_EQ(info.GetFixedFileInfo(&fixed), 1);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
}

TEST(FileVersionInfoTest, AbsentStringsLeaveTheBufferAlone)
{
    CFileVersionInfo plain(SAMPLE_PLAIN); // another translation, an empty special build
    int found = 0;
    // A string that is present but empty counts as found, with length 0; an absent one returns 0.
    EXPECT_EQ(Read(&CFileVersionInfo::GetSpecialBuild, plain, 255, &found), "");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Read(&CFileVersionInfo::GetProductVersion, plain), std::string("1.0\0", 4));

    CFileVersionInfo noProduct(SAMPLE_NOPRODUCT);
    EXPECT_EQ(Read(&CFileVersionInfo::GetProductVersion, noProduct), "<none>");
    EXPECT_EQ(Read(&CFileVersionInfo::GetFileVersion, noProduct), std::string("1.0\0", 4));

    // Filled with x, so that a write by the failing getter would show.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    unsigned length = 4;
    EXPECT_EQ(noProduct.GetSpecialBuild(buffer, length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(FileVersionInfoTest, UnloadedAnswersZeroToEverything)
{
    for (const char* file : {SAMPLE_UNTRANSLATED, SAMPLE_NONE, "/nonexistent"}) {
        CFileVersionInfo info(file);
        EXPECT_FALSE(info.IsLoaded()) << file;
        EXPECT_EQ(Read(&CFileVersionInfo::GetProductVersion, info), "<none>");
        EXPECT_EQ(Read(&CFileVersionInfo::GetFileVersion, info), "<none>");
        // Starts from 7 because a value set to zero on failure would go unnoticed if it began as
        // 0.
        DWORD high = 7, low = 7;
        EXPECT_EQ(info.GetProductVersionNumber(high, low), 0);
        EXPECT_EQ(high, 7u);
    }
    CFileVersionInfo own; // this test program carries no version block
    EXPECT_FALSE(own.IsLoaded());
}

} // namespace
