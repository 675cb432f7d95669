/*
 * Reads the version blocks of sample programs the way a caller would: size, fetch, then queries by
 * path. The samples cover a full description, declared type fields, a number that does not read,
 * an empty string and a program with no block. Failures are checked by their last error as well.
 */
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/verres.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Empty when the file has no version block.
std::vector<char> BlockOf(const char* file)
{
    DWORD size = GetFileVersionInfoSizeA(file, nullptr);
    std::vector<char> block(size);
    if (size) {
        EXPECT_TRUE(GetFileVersionInfoA(file, 0, size, block.data()));
    }
    return block;
}

TEST(VersionResourceTest, ReadsTheEmbeddedBlock)
{
    auto block = BlockOf(SAMPLE_FULL);
    ASSERT_FALSE(block.empty());

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Version 5, 2, 26, 0: two 16-bit parts to a DWORD, and 26 is 0x1A.
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x001A0000u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<WORD*>(value)[1], 0x04b0);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
    // Eleven characters and the terminating zero.
    EXPECT_EQ(length, 12u);
    EXPECT_STREQ(static_cast<char*>(value), "5.02.0026.0");
    // Path and name differ in case from the stored ones and must still match.
    EXPECT_TRUE(VerQueryValueA(block.data(), "\\stringfileinfo\\040904B0\\specialbuild", &value, &length));
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Comments", &value, &length));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(VersionResourceTest, DeclaredOsTypeAndSubtype)
{
    auto block = BlockOf(SAMPLE_TYPED);
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    // Stays 0 without a FILEVERSION line, while the three fields below differ from Parse's
    // defaults and so must come from the text.
    EXPECT_EQ(fixed->dwFileVersionMS, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x40000u);
    EXPECT_EQ(fixed->dwFileType, 3u);
    EXPECT_EQ(fixed->dwFileSubtype, 8u);
    // A number that does not read spoils the whole description.
    EXPECT_EQ(GetFileVersionInfoSizeA(SAMPLE_BADTYPE, nullptr), 0u);
}

TEST(VersionResourceTest, EmptyStringHasLengthZero)
{
    auto block = BlockOf(SAMPLE_PLAIN);
    void* value = nullptr;
    // Starts at 99 so that the 0 must have been written by the call.
    UINT length = 99;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040704e4\\SpecialBuild", &value, &length));
    EXPECT_EQ(length, 0u);
}

TEST(VersionResourceTest, FilesWithoutABlock)
{
    // An existing program without the section, a missing file and a file that is no ELF all give
    // the same error.
    for (const char* file : {SAMPLE_NONE, "/nonexistent/file", "/etc/hostname"}) {
        EXPECT_EQ(GetFileVersionInfoSizeA(file, nullptr), 0u) << file;
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    // Smaller than the block's 16-byte header alone, so no block can fit.
    char small[8];
    EXPECT_FALSE(GetFileVersionInfoA(SAMPLE_FULL, 0, sizeof small, small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

} // namespace
