#include "pki/Errors.h"

#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Row {
    unsigned long cause;
    unsigned int textId;
};

TEST(PkiErrorsTest, CauseMapsToItsTextId)
{
    const Row rows[] = {
    {0, 16017},
    {1, 16001},
    {3, 16018},
    {6, 16003},
    {19, 16016},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(LookupCauseTextId(row.cause, pki::kCauseTexts, pki::kCauseTextCount), row.textId);
        pki::Exception e(static_cast<pki::CauseCode>(row.cause));
        ASSERT_NE(e.DescriptionA(), nullptr);
        EXPECT_STREQ(e.DescriptionA(), scu::CLocaleInterface::GetLocaleStringA(row.textId));
        EXPECT_EQ(win::ToNarrow(e.DescriptionW()), e.DescriptionA());
    }
}

TEST(PkiErrorsTest, EveryCauseHasAText)
{
    ASSERT_EQ(pki::kCauseTextCount, 20u);
    for (unsigned long cause = 0; cause < 20; ++cause) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(pki::kCauseTexts[cause].cause, cause);
        EXPECT_NE(pki::Exception(static_cast<pki::CauseCode>(cause)).DescriptionA(), nullptr);
    }
}

TEST(PkiErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    pki::Exception e(static_cast<pki::CauseCode>(20));
    EXPECT_EQ(e.DescriptionA(), nullptr);
    EXPECT_EQ(e.DescriptionW(), nullptr);
    std::unique_ptr<scu::Exception> clone(e.Clone());
    try {
        clone->Raise();
        FAIL();
    } catch (const pki::Exception& caught) {
        EXPECT_EQ(caught.Error(), 20u);
        EXPECT_EQ(caught.Facility(), 4u);
    }
}

} // namespace
