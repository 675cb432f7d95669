/*
 * Hands the program's path, mutex name and message name to the shared second-start check.
 */
#include "Start.h"

#include "qtapp/testing/SecondInstance.h"

namespace {

TEST(InstanceTest, SecondStartEndsWithOneAndActivatesTheFirst)
{
    qtapp::testing::ExpectSecondStartActivatesTheFirst(config::kInstanceMutex, config::kInstanceMessageName, VRLCONFIG);
}

} // namespace
