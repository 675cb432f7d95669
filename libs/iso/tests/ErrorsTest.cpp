/*
 * Runs the shared cause-table checks on the iso exception: sampled causes must give their text
 * ids, the table must hold a text for every cause, and causes outside it must still be throwable
 * without one.
 */
#include "iso/Errors.h"

#include "testing/CauseTable.h"

#include <gtest/gtest.h>

namespace {

using videvov::testing::ExpectCauseOutsideTheTable;
using videvov::testing::ExpectCauseTexts;
using videvov::testing::ExpectEveryCauseHasAText;

TEST(IsoErrorsTest, CauseMapsToItsTextId)
{
    ExpectCauseTexts<iso::Exception>(iso::kCauseTexts, iso::kCauseTextCount,
                                      {{0, 33001}, {4, 33005}, {5, 33007}, {6, 33006}, {8, 33009}});
}

TEST(IsoErrorsTest, EveryCauseHasAText)
{
    ExpectEveryCauseHasAText<iso::Exception>(iso::kCauseTexts, iso::kCauseTextCount, 9);
}

TEST(IsoErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    ExpectCauseOutsideTheTable<iso::Exception>(9, 12);
}

} // namespace
