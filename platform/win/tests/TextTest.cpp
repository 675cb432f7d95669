#include "win/errors.h"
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
    EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST)), 0x80070424u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
}

TEST(WinTextTest, RoundTripsUtf8AndUtf16)
{
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x94\x91";
    std::u16string wide = win::ToWide(text);
    EXPECT_EQ(wide.size(), 8u); // the key emoji takes a surrogate pair
    EXPECT_EQ(win::ToNarrow(wide), text);
    EXPECT_EQ(win::ToWide("\xFF"), u"\uFFFD");
}

TEST(WinTextTest, NamesCompareWithoutCase)
{
    EXPECT_TRUE(win::EqualNoCase("Software\\Vorlent", "SOFTWARE\\vorlent"));
    EXPECT_TRUE(win::EqualNoCase(u"\u00E4bc", u"\u00C4BC"));
    EXPECT_FALSE(win::EqualNoCase("abc", "abd"));
}

TEST(WinLastErrorTest, PerThread)
{
    SetLastError(ERROR_MORE_DATA);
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
