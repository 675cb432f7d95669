// Every card model in an embedded reader with three programs side by side
// on it (see SideBySide.h).
#include "GscisCards.h"
#include "SideBySide.h"

#include "cci/GscisProxy.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sidebyside {
namespace {

class SideBySide : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
    void SetUp() override { gscistest::InstallGscProxy(); }
    void TearDown() override { cci::UnloadGscProxy(); }
};

TEST_P(SideBySide, NothingFailsThatSucceedsAloneAndEveryWriteIsSeen)
{
    const Case& c = GetParam();
    const auto image = iop::testing::AddSimulatedCard(*c.make(), "Reader A");
    Expect(sidebyside::Run("Reader A", image, c.model, 1500), c.model);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, SideBySide, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return TestName(info.param); });

} // namespace
} // namespace sidebyside
