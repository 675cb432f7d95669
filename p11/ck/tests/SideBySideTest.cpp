// Every card model in an embedded reader with three programs side by side
// on it (see SideBySide.h).
#include "Cards.h"
#include "GscisCards.h"
#include "SideBySide.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoApplicationCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cci/GscisProxy.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace sidebyside {
namespace {

struct Case {
    Model model;
    std::function<std::unique_ptr<cardsim::CCardModel>()> make;
};

template <class Card>
std::function<std::unique_ptr<cardsim::CCardModel>()> Made(std::function<Card()> make)
{
    return [make] { return std::make_unique<Card>(make()); };
}

std::function<std::unique_ptr<cardsim::CCardModel>()> Editor(const char* name)
{
    return [name] { return cardsim::MakeEditorCard(*cardsim::FindEditorModel(name), true); };
}

const Case kCases[] = {
    {{"fixed-file-system", "1234"}, Made<cardsim::CFileSystemCard>(cards::Fixed)},
    {{"applet-0107", "1234"}, Made<cardsim::CCryptoAppletCard>([] { return cardsim::PersonalisedAppletCard(0x0107); })},
    {{"gscis-edge", "12345678"}, Made<cardsim::CGscisEdgeCard>([] { return cardsim::CGscisEdgeCard(); })},
    {{"gscis-pki", "123456"}, Made<cardsim::CGscisPkiCard>([] { return gscistest::PkiCard(); })},
    {{"iso7816-15", "1234"}, Made<cardsim::CIsoApplicationCard>([] { return cardsim::CIsoApplicationCard(); })},
    {{"iso7816-15-pki", "1234"}, Made<cardsim::CIsoPkiCard>([] { return cardsim::CIsoPkiCard(false); })},
    {{"iso7816-15-pki-sm", "1234"}, Made<cardsim::CIsoPkiCard>([] { return cardsim::CIsoPkiCard(true); })},
    {{"fs-16k", "1234"}, Editor("fs-16k")},
    {{"java-dev-32k", "1234"}, Editor("java-dev-32k")},
    {{"java-32k", "1234"}, Editor("java-32k")},
};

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
    const Outcome outcome = sidebyside::Run("Reader A", image, c.model, 1500);
    std::printf("%s side by side:\n%s", c.model.name.c_str(), Report(outcome).c_str());
    for (const auto& [op, alone] : outcome.alone) {
        if (alone.runs == 0 || alone.failures != 0)
            continue;
        const auto together = outcome.together.find(op);
        ASSERT_NE(together, outcome.together.end()) << op;
        EXPECT_EQ(together->second.failures, 0) << op << ": " << together->second.firstFailure;
    }
    EXPECT_GT(outcome.together.at("token info").runs, 0);
    if (!outcome.lastWrittenLabel.empty()) {
        EXPECT_EQ(outcome.labelSeenAfter, outcome.lastWrittenLabel) << "the poller's next query";
    }
    EXPECT_EQ(outcome.warmApdus, std::vector<std::string>{}) << "APDUs of warm queries";
}

INSTANTIATE_TEST_SUITE_P(EveryModel, SideBySide, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.model.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
} // namespace sidebyside
