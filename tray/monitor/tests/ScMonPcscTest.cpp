// vrlScMon through pcscd: the virtual reader's selection marker moves with no
// connection open while the monitor runs, and stays after a disconnect.
#include "BridgedCard.h"
#include "Loop.h"
#include "Markers.h"
#include "iop/testing/SimulatedCard.h"

#include <csignal>

namespace {

using iop::testing::kVirtualReader;
using namespace scmon::testing;

class ScMonPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        Install(REAL_WINSCARD, "winscard.dll");
        Insert(iop::testing::StandardFileSystemCard());
    }

    // Takes the card out (SIGUSR1) or puts it back (SIGUSR2) and waits until pcscd sees it.
    void Toggle(bool present)
    {
        Bridge().Signal(present ? SIGUSR2 : SIGUSR1);
        ASSERT_TRUE(Wait(present ? "present" : "absent"));
    }
};

TEST_F(ScMonPcscTest, TheProgramMovesTheMarkerWithNoConnectionOpen)
{
    iop::testing::CProcess program({VRL_SCMON});
    ASSERT_TRUE(WaitForAWindow());
    for (bool present : {false, true}) {
        const std::uint64_t before = SelectionMarker(kVirtualReader);
        Toggle(present);
        EXPECT_TRUE(WaitForMarker(kVirtualReader, before + 1)) << present;
    }
    ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, ActivityMessage(), acQuit, 0));
    EXPECT_EQ(program.Wait(), scmon::rcNormal);
}

class ScMonPcscLoopTest : public ScMonPcscTest {
protected:
    void SetUp() override
    {
        ScMonPcscTest::SetUp();
        if (!IsSkipped())
            m_loop = std::make_unique<CLoopRunner>();
    }
    void TearDown() override
    {
        m_loop.reset();
        ScMonPcscTest::TearDown();
    }
    std::unique_ptr<CLoopRunner> m_loop;
};

TEST_F(ScMonPcscLoopTest, AfterADisconnectTheMarkerStaysUntilTheNextConnect)
{
    m_loop->Start(0, true);
    std::uint64_t before = SelectionMarker(kVirtualReader);
    Toggle(false);
    EXPECT_TRUE(WaitForMarker(kVirtualReader, before + 1));

    m_loop->Session(WTS_CONSOLE_DISCONNECT);  // released once handled
    before = SelectionMarker(kVirtualReader);
    Toggle(true);
    Toggle(false);
    EXPECT_EQ(SelectionMarker(kVirtualReader), before);

    m_loop->Session(WTS_CONSOLE_CONNECT);
    Toggle(true);
    EXPECT_TRUE(WaitForMarker(kVirtualReader, before + 1));

    EXPECT_EQ(m_loop->Quit(), scmon::rcNormal);
}

} // namespace
