// The file-card personalisation under the interruption harness, with the real
// message box: at each dialog of the run (the erase question, the PIN entry,
// the error and completion boxes) the card is taken out (and put back); then
// the reader is free, the editor connects again and never shows an
// unfinished card as personalised.
#include "PersoInterruption.h"
#include "PersonalizeCardFixture.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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

// One page's run under the harness on each model: the page made ready after
// the connection, its button, the PIN the finished run leaves; a card shown
// as personalised must take that PIN and pass the layout check.
struct PageRun {
    const char* name;
    std::vector<const char*> models;
    std::function<void(vrlZeph::Zeph&)> prepare;
    std::function<void(vrlZeph::Zeph&)> click;
    editorinterruption::Answers answers;
};

TEST_F(FileRunInterruptionTest, EachDialogOfTheRunWithTheCardTakenOut)
{
    std::vector<PageRun> pages{
        {"file-card personalisation", {"fs-morvalis"}, [](vrlZeph::Zeph&) {},
         [](vrlZeph::Zeph& editor) { editor.cmdPersonalizeFile->click(); }, {"5678", "5678"}},
        // The older small card's page, with its transport key and the PINs of the settings' defaults.
        {"older small card personalisation", {"fs-morvalis-4k"},
         [](vrlZeph::Zeph& editor) {
             editor.vsTabMain->SetTabEnabled(3, true);
             editor.optAsciiHex4K[1]->SetValue(true);
             editor.txtTransportKey4K->SetText("0102030405060708");
         },
         [](vrlZeph::Zeph& editor) { editor.cmdPersonalize4K_Click(); }, {"48261537", "48261537"}}};
    if (qttesting::WideInterruptionMatrix())
        pages[0].models.push_back("fs-16k");
    int flows = 0, interrupted = 0;
    for (const PageRun& page : pages)
        for (const char* model : page.models) {
            SCOPED_TRACE(std::string(page.name) + " on " + model);
            cardobjects::testing::FakeSystem* monitor = nullptr;
            qttesting::CInterruptedFlow flow;
            flow.start = [&] {
                Connect(model);
                monitor = system.get();
                // The completion notice shown as the erase question is.
                zeph->SetMsgStandardMsg(0);
                zeph->SetMsgPersoMsg(0);
                page.prepare(*zeph);
            };
            flow.run = [&] { page.click(*zeph); };
            flow.answer = editorinterruption::PersonAnswers(page.answers);
            flow.check = [&](const qttesting::CInterruptionRun& run) {
                const std::string where = run.Describe();
                editorinterruption::ExpectReaderFreeAndConnectsAgain(*zeph, *system, page.answers, where);
                // Shown as personalised only when the run got to its end.
                if (zeph->m_CardState == 2) {
                    EXPECT_EQ(zeph->frmTab[vrlZeph::Zeph::TabPIN]->text(), "\r\n   personalized") << where;
                    EXPECT_TRUE(zeph->m_cciCard->VerifyPin(page.answers.pin, 0)) << where;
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
            EXPECT_GE(counts.dialogs, 1);
            std::printf("interrupted editor %s on %s: %d dialogs, %d runs\n", page.name, model, counts.dialogs, counts.runs);
            ++flows;
            interrupted += counts.runs;
        }
    std::printf("interrupted %d runs over %d flows\n", interrupted, flows);
}

} // namespace
} // namespace fileperso
