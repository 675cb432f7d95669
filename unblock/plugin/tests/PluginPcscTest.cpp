// vrlCmPC on a simulated personalised GSC-IS card in pcscd's virtual reader.
#include "BridgedCard.h"
#include "PluginFixture.h"

#include "win/errors.h"

namespace {

using iop::testing::kVirtualReader;
using namespace plugintest;

// Runs the unblocking sequence through pcscd, with the keyed card supplied by the InsertCard
// override.
class PluginPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(PersonalisedCard()); }
};

TEST_F(PluginPcscTest, BlockedUnblockableAndUnblockedThroughPcscd)
{
    std::unique_ptr<unblock::CCardModule> module = LoadPlugin();
    HANDLE session = nullptr;
    ASSERT_EQ(module->ConnectA(kVirtualReader, &session), S_OK);
    // The PIN is blocked over a separate connection while the plug-in's session stays open, so the
    // session has to notice a change it did not make.
    BlockUserPin(kVirtualReader);
    BOOL blocked = FALSE, unblockable = FALSE;
    EXPECT_EQ(module->IsBlocked(session, &blocked), S_OK);
    EXPECT_EQ(module->IsUnblockable(session, &unblockable), S_OK);
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(unblockable);

    cardsim::Bytes challenge(8);
    DWORD length = 8;
    ASSERT_EQ(module->GetChallenge(session, challenge.data(), &length), S_OK);
    // Eight zero bytes stand for a wrong response; it costs one X-auth try, 3 to 2, and the next
    // attempt answers a new challenge.
    EXPECT_EQ(module->Unblock(session, cardsim::Bytes(8, 0).data(), 8, "4321"), 13);
    EXPECT_EQ(XAuthTries(kVirtualReader), 2);

    ASSERT_EQ(module->GetChallenge(session, challenge.data(), &length), S_OK);
    EXPECT_EQ(module->Unblock(session, Response(challenge).data(), 8, "4321"), S_OK);
    EXPECT_EQ(module->Disconnect(session), S_OK);
    // Checked after the disconnect, so the new PIN must be held by the card and not just by the
    // session.
    EXPECT_TRUE(PkvVerifies(kVirtualReader, "4321"));
}

} // namespace
