// The Java-card personalisation of each applet generation under the
// interruption harness, with the real message box: at each dialog of the run
// (the erase question, the PIN retry, the error and completion boxes) the
// card is taken out (and put back); then the reader is free, the editor
// connects again, and the built-in personalisation PIN verifies on the card
// neither as the personalisation PIN nor as the user PIN.
#include "PersoInterruption.h"
#include "JavaCardRun.h"

#include "vrlZeph/JavaPerso.h"

#include <cstdlib>

namespace {

using vrlZeph::javaperso::kDefaultPersoPin;

class PersonalisationInterruptionTest : public CardRunTest {
protected:
    void SetUp() override
    {
        CardRunTest::SetUp();
        dialogs.Stop();
        setenv("VIDEVOV_CONTROL_PATH", CONTROL_PATH, 1);
        vrlZeph::SetMsgBoxFactory({});
    }
};

TEST_F(PersonalisationInterruptionTest, EachDialogOfTheRunWithTheCardTakenOut)
{
    int flows = 0, interrupted = 0;
    for (const char* model : {"java-32k", "java-dev-32k"}) {
        SCOPED_TRACE(model);
        cardobjects::testing::FakeSystem* monitor = nullptr;
        qttesting::CInterruptedFlow flow;
        flow.start = [&] {
            Connect(model);
            monitor = system.get();
            // A first PIN the card's stored policy refuses: the retry dialog shows.
            zeph->m_MinPIN = "6";
        };
        flow.run = [&] { zeph->cmdPersonalize->click(); };
        const editorinterruption::Answers answers{"123456", "123456"};
        flow.answer = editorinterruption::PersonAnswers(answers);
        flow.check = [&](const qttesting::CInterruptionRun& run) {
            const std::string where = run.Describe();
            editorinterruption::ExpectReaderFreeAndConnectsAgain(*zeph, *system, answers, where);
            zeph->DisconnectFromReader();
            EXPECT_FALSE(VerifiesOnCard(1, kDefaultPersoPin)) << where;
            EXPECT_FALSE(VerifiesOnCard(0, kDefaultPersoPin)) << where;
            if (run.dialog == 0) {
                EXPECT_TRUE(VerifiesOnCard(0, "123456")) << where;
                EXPECT_EQ(run.shown.size(), 3) << where << run.shown.join(" | ").toStdString();
            }
            trapped.clear();
        };
        const qttesting::CInterruptionCounts counts =
            qttesting::RunInterrupted(flow, editorinterruption::CardInterruptions(monitor, zeph));
        EXPECT_GE(counts.dialogs, 3);
        std::printf("interrupted editor %s on %s: %d dialogs, %d runs\n", "Java personalisation", model, counts.dialogs, counts.runs);
        ++flows;
        interrupted += counts.runs;
    }
    std::printf("interrupted %d runs over %d flows\n", interrupted, flows);
}

} // namespace
