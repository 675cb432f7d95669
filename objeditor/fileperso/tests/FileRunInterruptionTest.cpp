// The file-card personalisation under the interruption harness, with the real
// message box: at each dialog of the run (the erase question, the PIN entry,
// the error and completion boxes) the card is taken out (and put back); then
// the reader is free, the editor connects again and never shows an
// unfinished card as personalised.
#include "PersoInterruption.h"
#include "PersonalizeCardFixture.h"

#include <cstdio>
#include <cstdlib>

namespace fileperso {
namespace {

class FileRunInterruptionTest : public PersonalizeCardTest {
protected:
    void SetUp() override
    {
        PersonalizeCardTest::SetUp();
        dialogs.Stop();
        setenv("VIDEVOV_CONTROL_PATH", CONTROL_PATH, 1);
        vrlZeph::SetMsgBoxFactory({});
    }
};

TEST_F(FileRunInterruptionTest, EachDialogOfTheRunWithTheCardTakenOut)
{
    std::vector<const char*> models{"fs-morvalis"};
    if (qttesting::WideInterruptionMatrix())
        models.push_back("fs-16k");
    int flows = 0, interrupted = 0;
    for (const char* model : models) {
        SCOPED_TRACE(model);
        cardobjects::testing::FakeSystem* monitor = nullptr;
        const editorinterruption::Answers answers{"5678", "5678"};
        qttesting::CInterruptedFlow flow;
        flow.start = [&] {
            Connect(model);
            monitor = system.get();
            // The completion notice shown as the erase question is.
            zeph->SetMsgStandardMsg(0);
            zeph->SetMsgPersoMsg(0);
        };
        flow.run = [&] { Click(); };
        flow.answer = editorinterruption::PersonAnswers(answers);
        flow.check = [&](const qttesting::CInterruptionRun& run) {
            const std::string where = run.Describe();
            editorinterruption::ExpectReaderFreeAndConnectsAgain(*zeph, *system, answers, where);
            // Shown as personalised only when the run got to its end.
            if (zeph->m_CardState == 2) {
                EXPECT_EQ(zeph->frmTab[vrlZeph::Zeph::TabPIN]->text(), "\r\n   personalized") << where;
                EXPECT_TRUE(zeph->m_cciCard->VerifyPin("5678", 0)) << where;
                EXPECT_EQ(zeph->m_cciCard->PersoCheck(), 0) << where;
            }
            if (run.dialog == 0) {
                EXPECT_EQ(zeph->m_CardState, 2) << where << run.shown.join(" | ").toStdString();
            }
            zeph->DisconnectFromReader();
            trapped.clear();
        };
        const qttesting::CInterruptionCounts counts =
            qttesting::RunInterrupted(flow, editorinterruption::CardInterruptions(monitor, zeph));
        EXPECT_GE(counts.dialogs, 2);
        std::printf("interrupted editor %s on %s: %d dialogs, %d runs\n", "file-card personalisation", model, counts.dialogs, counts.runs);
        ++flows;
        interrupted += counts.runs;
    }
    std::printf("interrupted %d runs over %d flows\n", interrupted, flows);
}

} // namespace
} // namespace fileperso
