#include "cci/Errors.h"

#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Row {
    unsigned long cause;
    unsigned int textId;
};

TEST(CciErrorsTest, CauseMapsToItsTextId)
{
    const Row rows[] = {
    {0, 23001},
    {13, 23014},
    {34, 23035},
    {35, 23065},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(LookupCauseTextId(row.cause, cci::kCauseTexts, cci::kCauseTextCount), row.textId);
        cci::Exception e(static_cast<cci::CauseCode>(row.cause));
        ASSERT_NE(e.DescriptionA(), nullptr);
        EXPECT_STREQ(e.DescriptionA(), scu::CLocaleInterface::GetLocaleStringA(row.textId));
        EXPECT_EQ(win::ToNarrow(e.DescriptionW()), e.DescriptionA());
    }
}

TEST(CciErrorsTest, EveryCauseHasAText)
{
    ASSERT_EQ(cci::kCauseTextCount, 36u);
    for (unsigned long cause = 0; cause < 36; ++cause) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(cci::kCauseTexts[cause].cause, cause);
        EXPECT_NE(cci::Exception(static_cast<cci::CauseCode>(cause)).DescriptionA(), nullptr);
    }
}

TEST(CciErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    cci::Exception e(static_cast<cci::CauseCode>(36));
    EXPECT_EQ(e.DescriptionA(), nullptr);
    EXPECT_EQ(e.DescriptionW(), nullptr);
    std::unique_ptr<scu::Exception> clone(e.Clone());
    try {
        clone->Raise();
        FAIL();
    } catch (const cci::Exception& caught) {
        EXPECT_EQ(caught.Error(), 36u);
        EXPECT_EQ(caught.Facility(), 0u);
    }
}

} // namespace
