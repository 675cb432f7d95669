// Outside clients see the readers of pcscd after the embedded ones: the card
// bridge plugs a simulated card into vsmartcard-vpcd's virtual reader. Needs
// the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "Cards.h"
#include "Clients.h"
#include "Processes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using iop::testing::kVirtualReader;

bool Wait(const char* state)
{
    return iop::testing::Run({VRL_PCSC_WAIT, kVirtualReader, state, "10"}) == 0;
}

class PcscClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_claim = std::make_unique<iop::testing::CVirtualReaderLock>();
        auto readers = iop::CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end())
            GTEST_SKIP() << "pcscd with the virtual reader \"" << kVirtualReader << "\" is not running";
        ASSERT_TRUE(Wait("absent")) << "another card program holds the virtual reader";
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        iop::CSimulatedReaders::RemoveCard("Reader A");

        std::filesystem::path image = videvov::RootDir() / "pcsc.card";
        cardsim::CSimulatedCard::Create(image, cards::Fixed());
        m_bridge = std::make_unique<iop::testing::CProcess>(
            std::vector<std::string>{VRL_CARD_BRIDGE, "--image", image});
        ASSERT_EQ(m_bridge->ReadLine(), "inserted");
        ASSERT_TRUE(Wait("present"));
    }

    void TearDown() override
    {
        if (m_bridge) {
            m_bridge.reset();
            Wait("absent");
        }
        m_claim.reset();
    }

    std::unique_ptr<iop::testing::CVirtualReaderLock> m_claim;
    std::unique_ptr<iop::testing::CProcess> m_bridge;
};

TEST_F(PcscClients, Pkcs11DumpListsTheVirtualReaderAfterTheEmbeddedOne)
{
    std::string output;
    ASSERT_EQ(clients::DumpSlotList(output), 0) << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "1\t"), "1\tReader A" + std::string(56, ' ') + "\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "2\t"),
              "2\t" + std::string(kVirtualReader) + std::string(64 - std::string(kVirtualReader).size(), ' ') + "\n")
        << output;
}

TEST_F(PcscClients, PyKcs11ReadsTheTokenInTheVirtualReader)
{
    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "slot 2 "),
              "slot 2 [" + std::string(kVirtualReader) +
                  "] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT\n")
        << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "token 2 "),
              "token 2 [] [Vorlent] [Videvov File Sys] [5644000012345678]\n")
        << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "token 1 "), "token 1 CKR_TOKEN_NOT_PRESENT\n") << output;
}

} // namespace
