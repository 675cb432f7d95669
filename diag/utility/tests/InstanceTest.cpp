/*
 * Hands the diagnostic program's own mutex and message names to the shared check of a second
 * start.
 */
#include "Start.h"

#include "qtapp/testing/SecondInstance.h"

namespace {

TEST(InstanceTest, SecondStartEndsWithOneAndActivatesTheFirst)
{
    qtapp::testing::ExpectSecondStartActivatesTheFirst(diag::kInstanceMutex, diag::kInstanceMessageName, VRLDIAG);
}

} // namespace
