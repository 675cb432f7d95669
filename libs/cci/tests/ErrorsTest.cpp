/*
 * Checks, through the helpers of CauseTable.h, that the cause table of cci::Exception gives the
 * right text ids and covers causes 0 to 35.
 */
#include "cci/Errors.h"

#include "testing/CauseTable.h"

#include <gtest/gtest.h>

namespace {

using videvov::testing::ExpectCauseOutsideTheTable;
using videvov::testing::ExpectCauseTexts;
using videvov::testing::ExpectEveryCauseHasAText;

TEST(CciErrorsTest, CauseMapsToItsTextId)
{
    // The first three pairs are 23001 plus the cause; cause 35 breaks that pattern.
    ExpectCauseTexts<cci::Exception>(cci::kCauseTexts, cci::kCauseTextCount,
                                      {{0, 23001}, {13, 23014}, {34, 23035}, {35, 23065}});
}

TEST(CciErrorsTest, EveryCauseHasAText)
{
    ExpectEveryCauseHasAText<cci::Exception>(cci::kCauseTexts, cci::kCauseTextCount, 36);
}

TEST(CciErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    ExpectCauseOutsideTheTable<cci::Exception>(36, 0);
}

} // namespace
