// The road of a signature on a simulated applet card through pcscd: the card
// enters vsmartcard-vpcd's virtual reader through the card bridge. Needs the
// pcscd test fixture (pcscd runs as root); skips otherwise.
#include "AppletRoad.h"
#include "BridgedCard.h"

namespace {

using iop::testing::kVirtualReader;

class AppletRoadPcsc : public iop::testing::CBridgedCardTest, public ::testing::WithParamInterface<std::uint16_t> {
protected:
    void InsertCard() override
    {
        std::filesystem::path image = videvov::RootDir() / "applet.card";
        ASSERT_EQ(0, iop::testing::Run({VRL_MAKE_CARD, "applet", Version(), image}));
        InsertImage(image);
    }

    std::string Version() const {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", GetParam());
        return text;
    }
};

TEST_P(AppletRoadPcsc, ContainerKeysAndCertificate) { road::Run(kVirtualReader, Image()); }

INSTANTIATE_TEST_SUITE_P(Versions, AppletRoadPcsc, ::testing::Values(0x0100, 0x0101, 0x0107));

} // namespace
