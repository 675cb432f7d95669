// Outside clients see the embedded simulated readers as slots.
#include "Cards.h"
#include "Clients.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class EmbeddedClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
    void SetUp() override
    {
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader B");
        iop::CSimulatedReaders::RemoveCard("Reader B");
        iop::testing::AddSimulatedCard(cards::Fixed(), "Reader C");
    }
};

// A reader with a card of no known format and an empty one: two slots
// without a token; a third one with a token.
TEST_F(EmbeddedClients, Pkcs11DumpListsEverySlot)
{
    std::string output;
    ASSERT_EQ(clients::DumpSlotList(output), 0) << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "1\t"), "1\tReader A" + std::string(56, ' ') + "\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "2\t"), "2\tReader B" + std::string(56, ' ') + "\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "3\t"), "3\tReader C" + std::string(56, ' ') + "\n") << output;
}

TEST_F(EmbeddedClients, PyKcs11ReadsSlotsAndTheToken)
{
    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    EXPECT_EQ(output, "slots 1 2 3\n"
                      "tokens 3\n"
                      "slot 1 [Reader A] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE\n"
                      "token 1 CKR_TOKEN_NOT_RECOGNIZED\n"
                      "slot 2 [Reader B] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE\n"
                      "token 2 CKR_TOKEN_NOT_PRESENT\n"
                      "slot 3 [Reader C] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT\n"
                      "token 3 [] [Vorlent] [Videvov File Sys] [5644000012345678]\n"
                      "session CKR_FUNCTION_NOT_SUPPORTED\n");
}

} // namespace
