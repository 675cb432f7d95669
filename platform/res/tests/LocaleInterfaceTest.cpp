/*
 * Checks lookups against the suite's own text file, so a changed wording of text 16017 or another
 * language there makes these tests fail.
 */
#include "scu/LocaleInterface.h"

#include "win/text.h"

#include <gtest/gtest.h>

namespace {

TEST(LocaleInterfaceTest, TextById)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(16017);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The cryptographic operation failed.");
    EXPECT_EQ(win::ToNarrow(scu::CLocaleInterface::GetLocaleStringW(16017)), text);
    // Compares addresses, not characters: a second lookup must return the same stored string.
    EXPECT_EQ(scu::CLocaleInterface::GetLocaleStringA(16017), text);
}

TEST(LocaleInterfaceTest, UnknownIdIsNull)
{
    EXPECT_EQ(scu::CLocaleInterface::GetLocaleStringA(1), nullptr);
    EXPECT_EQ(scu::CLocaleInterface::GetLocaleStringW(99999), nullptr);
}

TEST(LocaleInterfaceTest, LanguageAbbreviationOfTheSuiteTable)
{
    EXPECT_STREQ(scu::CLocaleInterface::LanguageAbbreviation(), "ENU");
    // The keyword line is no text.
    EXPECT_EQ(scu::CLocaleInterface::GetLocaleStringA(0), nullptr);
}

} // namespace
