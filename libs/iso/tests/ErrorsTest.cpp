#include "iso/Errors.h"

#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Row {
    unsigned long cause;
    unsigned int textId;
};

TEST(IsoErrorsTest, CauseMapsToItsTextId)
{
    const Row rows[] = {
    {0, 33001},
    {4, 33005},
    {5, 33007},
    {6, 33006},
    {8, 33009},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(LookupCauseTextId(row.cause, iso::kCauseTexts, iso::kCauseTextCount), row.textId);
        iso::Exception e(static_cast<iso::CauseCode>(row.cause));
        ASSERT_NE(e.DescriptionA(), nullptr);
        EXPECT_STREQ(e.DescriptionA(), scu::CLocaleInterface::GetLocaleStringA(row.textId));
        EXPECT_EQ(win::ToNarrow(e.DescriptionW()), e.DescriptionA());
    }
}

TEST(IsoErrorsTest, EveryCauseHasAText)
{
    ASSERT_EQ(iso::kCauseTextCount, 9u);
    for (unsigned long cause = 0; cause < 9; ++cause) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(iso::kCauseTexts[cause].cause, cause);
        EXPECT_NE(iso::Exception(static_cast<iso::CauseCode>(cause)).DescriptionA(), nullptr);
    }
}

TEST(IsoErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    iso::Exception e(static_cast<iso::CauseCode>(9));
    EXPECT_EQ(e.DescriptionA(), nullptr);
    EXPECT_EQ(e.DescriptionW(), nullptr);
    std::unique_ptr<scu::Exception> clone(e.Clone());
    try {
        clone->Raise();
        FAIL();
    } catch (const iso::Exception& caught) {
        EXPECT_EQ(caught.Error(), 9u);
        EXPECT_EQ(caught.Facility(), 12u);
    }
}

} // namespace
