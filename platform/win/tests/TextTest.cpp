/*
 * Checks the Windows base types, the text conversions, the per-thread last error and the fresh
 * root that each test starts with.
 */
#include "win/errors.h"
#include "win/latin1.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WinTypesTest, WindowsWidths)
{
    static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);
    static_assert(sizeof(WCHAR) == 2);
    // The code 1060 is 0x424, placed under the 0x8007 prefix; success must stay S_OK instead of
    // gaining that prefix.
    EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST)), 0x80070424u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
}

TEST(WinTextTest, RoundTripsUtf8AndUtf16)
{
    // The literal is split before "e" because a hex escape takes every hex digit that follows, so
    // \x9Fe would be one escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x94\x91";
    std::u16string wide = win::ToWide(text);
    EXPECT_EQ(wide.size(), 8u); // the key emoji takes a surrogate pair
    EXPECT_EQ(win::ToNarrow(wide), text);
    // A byte that is not valid UTF-8 becomes the replacement character.
    EXPECT_EQ(win::ToWide("\xFF"), u"\uFFFD");
}

TEST(WinTextTest, NamesCompareWithoutCase)
{
    EXPECT_TRUE(win::EqualNoCase("Software\\Vorlent", "SOFTWARE\\vorlent"));
    EXPECT_TRUE(win::EqualNoCase(u"\u00E4bc", u"\u00C4BC"));
    EXPECT_FALSE(win::EqualNoCase("abc", "abd"));
}

TEST(WinTextTest, ByteForByteConversions)
{
    // Units up to U+00FF keep their value; anything above, surrogates too, is "?".
    EXPECT_EQ(win::NarrowLatin1(u"Z\u00FCrich\u00FF\u0100\u20AC\U0001F511"), "Z\xFCrich\xFF????");
    // The explicit length keeps the embedded null, which would otherwise end the string.
    EXPECT_EQ(win::NarrowLatin1(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    // UTF-8 is not decoded here: C3 BC gives two units, not one.
    EXPECT_EQ(win::WidenLatin1("Z\xC3\xBC\x80"), u"Z\u00C3\u00BC\u0080");
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<char>(i);
    EXPECT_EQ(win::NarrowLatin1(win::WidenLatin1(every)), every);
}

TEST(WinLastErrorTest, PerThread)
{
    SetLastError(ERROR_MORE_DATA);
    // Joined before the last check, so the other thread's error has certainly been set by then.
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST(WinRootTest, EveryTestHasAFreshRoot)
{
    EXPECT_EQ(videvov::RootDir(), videvov::testing::CurrentRoot());
    EXPECT_TRUE(std::filesystem::is_empty(videvov::RootDir()));
}

} // namespace
