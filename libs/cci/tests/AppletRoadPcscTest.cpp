// The road of a signature on a simulated applet card through pcscd: the card
// enters vsmartcard-vpcd's virtual reader through the card bridge. Needs the
// pcscd test fixture (pcscd runs as root); skips otherwise.
#include "AppletRoad.h"
#include "Processes.h"

#include "iop/IOP.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <algorithm>

namespace {

using iop::testing::kVirtualReader;

bool Wait(const char* state) { return iop::testing::Run({VRL_PCSC_WAIT, kVirtualReader, state, "10"}) == 0; }

class AppletRoadPcsc : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override {
        m_claim = std::make_unique<iop::testing::CVirtualReaderLock>();
        auto readers = iop::CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end())
            GTEST_SKIP() << "pcscd with the virtual reader \"" << kVirtualReader << "\" is not running";
        ASSERT_TRUE(Wait("absent")) << "another card program holds the virtual reader";
        m_image = videvov::RootDir() / "applet.card";
        ASSERT_EQ(0, iop::testing::Run({VRL_MAKE_CARD, "applet", Version(), m_image}));
        m_bridge = std::make_unique<iop::testing::CProcess>(std::vector<std::string>{VRL_CARD_BRIDGE, "--image", m_image});
        ASSERT_EQ(m_bridge->ReadLine(), "inserted");
        ASSERT_TRUE(Wait("present"));
    }

    void TearDown() override {
        if (m_bridge) {
            m_bridge.reset();
            Wait("absent");
        }
        m_claim.reset();
    }

    std::string Version() const {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", GetParam());
        return text;
    }

    std::unique_ptr<iop::testing::CVirtualReaderLock> m_claim;
    std::unique_ptr<iop::testing::CProcess> m_bridge;
    std::filesystem::path m_image;
};

TEST_P(AppletRoadPcsc, ContainerKeysAndCertificate) { road::Run(kVirtualReader, m_image); }

INSTANTIATE_TEST_SUITE_P(Versions, AppletRoadPcsc, ::testing::Values(0x0100, 0x0101, 0x0107));

} // namespace
