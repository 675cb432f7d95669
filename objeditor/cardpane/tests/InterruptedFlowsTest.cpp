// The editor's card flows with the card taken out (and put back) at each of
// their dialogs: the connection's PIN check, the PIN change and the unblock
// of the PIN tab, on the card models each serves.
#include "EditorInterruption.h"

namespace {

using namespace interruption_testing;

const std::vector<std::string> kEveryModel = {"fs-morvalis", "fs-morvalis-4k", "fs-16k", "java-dev-32k", "java-32k"};

class InterruptedFlows : public EditorInterruptionTest {};

// A wrong PIN first, "try again?" Yes, then the right one.
TEST_F(InterruptedFlows, TheConnectionsPinCheck)
{
    for (const std::string& model : Models({"fs-16k", "java-32k"}, kEveryModel)) {
        SCOPED_TRACE(model);
        qttesting::CInterruptedFlow flow;
        flow.start = [&] {
            FreshCard(model);
            pins = {"9999", "1234"};
        };
        flow.run = [&] { zeph->ConnectToReader(kCardReader); };
        flow.answer = [this](QWidget* d) { return Answer(d); };
        flow.check = [&](const qttesting::CInterruptionRun& run) {
            if (run.interruption.empty()) {
                EXPECT_EQ(run.dialogs, 3) << run.shown.join(" | ").toStdString();
            }
            ExpectSoundAfter(run);
        };
        Record("connect", model, qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
    }
}

// The PIN tab's change of the user PIN and the unblock dialog; the PIN is
// the old or the new one afterwards, never another.
TEST_F(InterruptedFlows, ThePinChangeAndTheUnblock)
{
    struct Case {
        const char* flow;
        std::int16_t button;
    };
    for (const Case& c : {Case{"change PIN", 0}, Case{"unblock", 1}}) {
        for (const std::string& model : Models({"java-32k"}, kEveryModel)) {
            SCOPED_TRACE(std::string(c.flow) + " on " + model);
            qttesting::CInterruptedFlow flow;
            flow.start = [&] {
                FreshCard(model);
                Connected();
                if (c.button == 1) {
                    changePins[0] = "87654321";
                } else {
                    changePins[0] = "1234";
                    zeph->txtChange[0]->setText("1234");
                    zeph->txtChange[1]->setText("5678");
                    zeph->txtChange[2]->setText("5678");
                }
            };
            flow.run = [&] { zeph->comChange_Click(c.button); };
            flow.answer = [this](QWidget* d) { return Answer(d); };
            flow.check = [&](const qttesting::CInterruptionRun& run) { ExpectSoundAfter(run, {"1234", "5678"}); };
            Record(c.flow, model, qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
        }
    }
}

// The PIN tab's key dialogs: the transport key of the file-system cards,
// the master keys of the Java cards.
TEST_F(InterruptedFlows, TheKeyChanges)
{
    struct Case {
        const char* flow;
        std::int16_t button;
        std::string model;
    };
    std::vector<Case> cases;
    for (const std::string& model : Models({"fs-16k"}, {"fs-morvalis", "fs-morvalis-4k", "fs-16k"}))
        cases.push_back({"transport key", 3, model});
    for (const std::string& model : Models({"java-32k"}, {"java-dev-32k", "java-32k"}))
        cases.push_back({"master keys", 5, model});
    for (const Case& c : cases) {
        const std::string& model = c.model;
        SCOPED_TRACE(std::string(c.flow) + " on " + model);
        qttesting::CInterruptedFlow flow;
        flow.start = [&] {
            FreshCard(model);
            Connected();
        };
        flow.run = [&] { zeph->comChange_Click(c.button); };
        flow.answer = [this](QWidget* d) { return Answer(d); };
        flow.check = [&](const qttesting::CInterruptionRun& run) { ExpectSoundAfter(run); };
        Record(c.flow, model, qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
    }
}

} // namespace
