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
                                      {{0, 16017}, {1, 16001}, {3, 16018}, {6, 16003}, {19, 16016}});
}

TEST(PkiErrorsTest, EveryCauseHasAText)
{
    ExpectEveryCauseHasAText<pki::Exception>(pki::kCauseTexts, pki::kCauseTextCount, 20);
}

TEST(PkiErrorsTest, CauseOutsideTheTableHasNoTextButIsThrown)
{
    ExpectCauseOutsideTheTable<pki::Exception>(20, 4);
}

} // namespace
