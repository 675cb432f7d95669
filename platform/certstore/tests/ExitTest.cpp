#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace {

// Handles given back by objects of static storage while the program exits reach
// the registry, provider and store tables intact.
TEST(ExitTest, HandlesReleasedAtExitFindTheirTables)
{
    int status = std::system(EXIT_PROBE);
    ASSERT_TRUE(WIFEXITED(status)) << "the probe died with status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
