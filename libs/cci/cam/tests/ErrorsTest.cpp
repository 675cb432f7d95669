/*
 * Runs the shared cause-table checks on cam::Exception: 11 causes have texts, the sampled causes
 * 0, 7 and 10 map to 24001 plus the cause, and cause 11 lies just outside the table.
 */
#include "cam/Errors.h"

#include "testing/CauseTable.h"

#include <gtest/gtest.h>

namespace {

using videvov::testing::ExpectCauseOutsideTheTable;
using videvov::testing::ExpectCauseTexts;
using videvov::testing::ExpectEveryCauseHasAText;

TEST(CamErrorsTest, CauseMapsToItsTextId)
{
    ExpectCauseTexts<cam::Exception>(cam::kCauseTexts, cam::kCauseTextCount,
                                      {{0, 24001}, {7, 24008}, {10, 24011}});
}

TEST(CamErrorsTest, EveryCauseHasAText)
{
    ExpectEveryCauseHasAText<cam::Exception>(cam::kCauseTexts, cam::kCauseTextCount, 11);
}

TEST(CamErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    ExpectCauseOutsideTheTable<cam::Exception>(11, 6);
}

} // namespace
