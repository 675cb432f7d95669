// A second process's BeginTransaction waits for the first one's end.
#include "Processes.h"

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// The child connects and reports it before this process takes the card, so a later delay comes
// from BeginTransaction and not from Connect. Its exit code names the step that failed: 1 connect,
// 2 go byte, 3 begin, 4 end.
TEST(Transactions, ASecondProcessWaitsForTheFirstOnesEnd)
{
    iop::testing::AddSimulatedCard();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    iop::testing::CChild child([go](const std::function<void(const std::string&)>& send) {
        // While the child held its own write end open, its read below could never see end of file.
        close(go[1]);
        RUDEdi::CardPtr other = RUDEdi::CreateRealCard();
        if (!other->Connect(iop::testing::kReader))
            return 1;
        IOPLib::CardPtr otherIop = other->GetIOPCard();
        send("connected");
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) // the parent holds its transaction now
            return 2;
        if (!otherIop->BeginTransaction())
            return 3;
        send("began");
        return otherIop->EndTransaction() ? 0 : 4;
    });
    close(go[0]);
    ASSERT_EQ(child.ReadLine(), "connected");

    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(iop::testing::kReader));
    IOPLib::CardPtr iop = card->GetIOPCard();
    ASSERT_TRUE(iop->BeginTransaction());
    // Sent only once the transaction is held; earlier, the child could begin first.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);

    // While this process holds the card, the child's transaction does not begin.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    bool began = false;
    while (!began && std::chrono::steady_clock::now() < until) {
        began = child.HasLine();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(began);
    ASSERT_TRUE(iop->EndTransaction());
    // A quiet 300 ms would also fit a child whose BeginTransaction failed; this line shows that it
    // waited and then succeeded.
    EXPECT_EQ(child.ReadLine(), "began");
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
