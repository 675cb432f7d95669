/*
 * Runs the shared second-start check with the console's own mutex and message names.
 */
#include "MyApp.h"

#include "qtapp/testing/SecondInstance.h"

namespace {

TEST(InstanceTest, SecondStartEndsWithOneAndActivatesTheFirst)
{
    qtapp::testing::ExpectSecondStartActivatesTheFirst(ksv::kInstanceMutex, ksv::kInstanceMessageName, VRLKSV);
}

} // namespace
