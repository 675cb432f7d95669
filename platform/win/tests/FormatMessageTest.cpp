/*
 * Checks system message lookup through FormatMessageA and FormatMessageW: the length returned, the
 * text written and the last error after a refusal. Successful lookups go through a fixed buffer or
 * one that the call allocates. A final table ties provider error constants to their numeric values
 * and requires a text for each.
 */
#include "win/formatmessage.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD kLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

TEST(FormatMessageTest, GivesTheSystemTextWithItsLineBreak)
{
    char narrow[128];
    const std::string expected = "The system cannot find the file specified.\n";
    // The result counts characters without the terminator but with the line break, 43 here; the
    // maximum width flag below makes it 42.
    EXPECT_EQ(FormatMessageA(kSystem, nullptr, ERROR_FILE_NOT_FOUND, kLanguage, narrow, sizeof narrow, nullptr),
              expected.size());
    EXPECT_EQ(narrow, expected);
    WCHAR wide[128];
    // The wide size is given in WCHARs, not bytes. The 17 is the 16 characters of the sentence
    // plus its line break.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, static_cast<DWORD>(E_POINTER), 0, wide, 128, nullptr), 17u);
    EXPECT_EQ(std::u16string(wide), u"Invalid pointer.\n");

    // A maximum width drops the line break; an allocated buffer holds the same text.
    EXPECT_EQ(FormatMessageA(kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, ERROR_FILE_NOT_FOUND, 0, narrow,
                             sizeof narrow, nullptr),
              expected.size() - 1);
    char* block = nullptr;
    // With this flag the buffer argument carries the address of a pointer, hence the cast. The
    // assertion stops the test before a null block could be read, and the caller releases the
    // block with free.
    ASSERT_EQ(FormatMessageA(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND, 0,
                             reinterpret_cast<LPSTR>(&block), 0, nullptr),
              expected.size());
    EXPECT_EQ(block, expected);
    std::free(block);
}

TEST(FormatMessageTest, RefusesWhatItCannotGive)
{
    // Deliberately too small for the 43-character file-not-found text, which gives the second case
    // its ERROR_INSUFFICIENT_BUFFER.
    char narrow[16];
    struct Case {
        DWORD flags;
        DWORD code;
        DWORD size;
        DWORD error;
    };
    // In order: a code without a text, a buffer too short, a module source even when combined with
    // the system one, a string source with a null string, and no source at all.
    const Case cases[] = {
        {kSystem, 0x80100000u, sizeof narrow, ERROR_MR_MID_NOT_FOUND},
        {kSystem, ERROR_FILE_NOT_FOUND, sizeof narrow, ERROR_INSUFFICIENT_BUFFER},
        {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, ERROR_SUCCESS, sizeof narrow, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING, ERROR_SUCCESS, sizeof narrow, ERROR_INVALID_PARAMETER},
        {0, ERROR_SUCCESS, sizeof narrow, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Cleared for each case, since neighbouring cases expect the same error and a leftover
        // value would hide a call that sets none.
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, 0, narrow, c.size, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(FormatMessageTest, ProviderLoadingCodesHaveTheirValuesAndTexts)
{
    const std::pair<HRESULT, DWORD> codes[] = {
        {NTE_PROV_TYPE_ENTRY_BAD, 0x80090018u}, {NTE_KEYSET_ENTRY_BAD, 0x8009001Au},
        {NTE_PROV_TYPE_NO_MATCH, 0x8009001Bu},  {NTE_SIGNATURE_FILE_BAD, 0x8009001Cu},
        {NTE_PROVIDER_DLL_FAIL, 0x8009001Du},   {NTE_PROV_DLL_NOT_FOUND, 0x8009001Eu},
        {NTE_BAD_KEYSET_PARAM, 0x8009001Fu},
    };
    for (const auto& [code, value] : codes) {
        SCOPED_TRACE(value);
        EXPECT_EQ(static_cast<DWORD>(code), value);
        char text[256];
        const DWORD length = FormatMessageA(kSystem, nullptr, value, kLanguage, text, sizeof text, nullptr);
        // Asserted rather than expected because a length of 0 would make the index below wrap
        // around; above 1 means there is text besides the line break.
        ASSERT_GT(length, 1u);
        EXPECT_EQ(text[length - 1], '\n');
    }
}

} // namespace
