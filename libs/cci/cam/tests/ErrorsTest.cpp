#include "cam/Errors.h"

#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Row {
    unsigned long cause;
    unsigned int textId;
};

TEST(CamErrorsTest, CauseMapsToItsTextId)
{
    const Row rows[] = {
    {0, 24001},
    {7, 24008},
    {10, 24011},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(LookupCauseTextId(row.cause, cam::kCauseTexts, cam::kCauseTextCount), row.textId);
        cam::Exception e(static_cast<cam::CauseCode>(row.cause));
        ASSERT_NE(e.DescriptionA(), nullptr);
        EXPECT_STREQ(e.DescriptionA(), scu::CLocaleInterface::GetLocaleStringA(row.textId));
        EXPECT_EQ(win::ToNarrow(e.DescriptionW()), e.DescriptionA());
    }
}

TEST(CamErrorsTest, EveryCauseHasAText)
{
    ASSERT_EQ(cam::kCauseTextCount, 11u);
    for (unsigned long cause = 0; cause < 11; ++cause) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(cam::kCauseTexts[cause].cause, cause);
        EXPECT_NE(cam::Exception(static_cast<cam::CauseCode>(cause)).DescriptionA(), nullptr);
    }
}

TEST(CamErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    cam::Exception e(static_cast<cam::CauseCode>(11));
    EXPECT_EQ(e.DescriptionA(), nullptr);
    EXPECT_EQ(e.DescriptionW(), nullptr);
    std::unique_ptr<scu::Exception> clone(e.Clone());
    try {
        clone->Raise();
        FAIL();
    } catch (const cam::Exception& caught) {
        EXPECT_EQ(caught.Error(), 11u);
        EXPECT_EQ(caught.Facility(), 6u);
    }
}

} // namespace
