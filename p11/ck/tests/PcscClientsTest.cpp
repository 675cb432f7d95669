// Outside clients see the readers of pcscd after the embedded ones: the card
// bridge plugs a simulated card into vsmartcard-vpcd's virtual reader. Needs
// the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "Cards.h"
#include "Clients.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

namespace {

using iop::testing::kVirtualReader;

class PcscClients : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        iop::CSimulatedReaders::RemoveCard("Reader A");
        Insert(cards::Fixed());
    }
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
