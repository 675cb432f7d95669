/*
 * Pins the text ids of six causes, 0 and 20 among them, requires a text for every cause of a table
 * of 21, and covers a cause outside that table, which has no text but is thrown.
 */
#include "pki/Errors.h"

#include "testing/CauseTable.h"

#include <gtest/gtest.h>

namespace {

using videvov::testing::ExpectCauseOutsideTheTable;
using videvov::testing::ExpectCauseTexts;
using videvov::testing::ExpectEveryCauseHasAText;

TEST(PkiErrorsTest, CauseMapsToItsTextId)
{
    ExpectCauseTexts<pki::Exception>(pki::kCauseTexts, pki::kCauseTextCount,
                                      {{0, 16017}, {1, 16001}, {3, 16018}, {6, 16003}, {19, 16016}, {20, 16032}});
}

TEST(PkiErrorsTest, EveryCauseHasAText)
{
    ExpectEveryCauseHasAText<pki::Exception>(pki::kCauseTexts, pki::kCauseTextCount, 21);
}

TEST(PkiErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    ExpectCauseOutsideTheTable<pki::Exception>(21, 4);
}

} // namespace
