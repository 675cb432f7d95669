// The logon tab's Add and Edit of a logon identity with the card taken out
// (and put back) at each of their dialogs, through the logon helper loaded by
// name, on the logon cards vrlMakeCard writes of each model the tab serves.
#include "EditorInterruption.h"
#include "LogonHelperPlace.h"

#include "vrlZeph/frmAddGina.h"

#include "cardsim/FileSystemCard.h"
#include "cardsim/LogonStore.h"
#include "gina/Records.h"

#include <cstdlib>

namespace {

using namespace interruption_testing;

const QStringList kStored{"WORK\\alice", "HOME\\bob"};

class InterruptedLogon : public EditorInterruptionTest {
protected:
    void SetUp() override
    {
        EditorInterruptionTest::SetUp();
        MarkLogonModule();
        PlaceLogonHelper();
    }

    // A logon card of the model holding kStored, made once; each run gets a copy.
    static std::filesystem::path Made(const std::string& model)
    {
        const std::filesystem::path made = videvov::RootDir() / (model + ".logon.card");
        if (!std::filesystem::exists(made)) {
            const std::string command = std::string("'") + VRL_MAKE_CARD + "' logon " + model + " '" + made.string() +
                                        "' --user alice WORK a-secret --user bob HOME b-secret";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        return made;
    }

    void ShowLogonTab()
    {
        std::int16_t tab = vrlZeph::Zeph::TabGINA;
        zeph->SetTab(tab);
    }

    // The person's answer to the identity dialog: a new identity, or the second one changed.
    bool Fill(QWidget* d, bool add)
    {
        if (auto* dialog = qobject_cast<vrlZeph::frmAddGina*>(d)) {
            dialog->txtMain[0]->setText(add ? "anna" : "bobby");
            dialog->txtMain[1]->setText("pw1");
            dialog->txtMain[2]->setText("pw1");
            dialog->cmbMain->SetText(add ? "LAB" : "CORP");
            dialog->cmdMain[0]->click();
            return true;
        }
        return Answer(d);
    }
};

// The first identity of an empty store, on a store the test writes.
TEST_F(InterruptedLogon, AddingToAnEmptyStore)
{
    qttesting::CInterruptedFlow flow;
    flow.start = [&] {
        auto card = cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true);
        auto* fs = dynamic_cast<cardsim::CFileSystemCard*>(card.get());
        ASSERT_NE(fs, nullptr);
        const gina::StoreFiles files = gina::BuildStoreFiles(1, {}, [] { return 0x5C; });
        cardsim::AddLogonStoreFiles(*fs, files.userList, files.passwords);
        FreshCard(*card);
        Connected();
        ShowLogonTab();
    };
    flow.run = [&] { zeph->cmdGINA[2]->click(); };
    flow.answer = [this](QWidget* d) { return Fill(d, true); };
    flow.check = [&](const qttesting::CInterruptionRun& run) { ExpectSoundAfter(run); };
    Record("logon add to an empty store", "fs-morvalis", qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
}

TEST_F(InterruptedLogon, AddingAndEditingAnIdentity)
{
    struct Case {
        const char* flow;
        std::int16_t button;
        int selected;
        QStringList after;
    };
    const Case cases[] = {
        {"logon add", 2, -1, {"WORK\\alice", "HOME\\bob", "LAB\\anna"}},
        {"logon edit", 3, 1, {"WORK\\alice", "CORP\\bobby"}},
    };
    for (const std::string& model :
         Models({"fs-morvalis"}, {"fs-morvalis", "fs-16k", "java-dev-32k", "java-32k"})) {
        const std::filesystem::path made = Made(model);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.flow) + " on " + model);
            qttesting::CInterruptedFlow flow;
            flow.start = [&] {
                FreshMadeCard(made);
                Connected();
                ShowLogonTab();
                ASSERT_EQ(Entries(), kStored);
                if (c.selected >= 0) {
                    zeph->lstGINA->SetListIndex(c.selected);
                    zeph->lstGINA_Click();
                }
            };
            flow.run = [&] { zeph->cmdGINA[static_cast<std::size_t>(c.button)]->click(); };
            flow.answer = [this, &c](QWidget* d) { return Fill(d, c.button == 2); };
            flow.check = [&](const qttesting::CInterruptionRun& run) {
                // Nothing lost: the identities as they were, or as the command leaves them.
                ExpectSoundAfter(run, {"1234"}, [&] {
                    ShowLogonTab();
                    const QStringList entries = Entries();
                    if (run.interruption.empty()) {
                        EXPECT_EQ(entries, c.after);
                    } else {
                        EXPECT_TRUE(entries == kStored || entries == c.after)
                            << run.Describe() << ": " << entries.join(", ").toStdString();
                    }
                });
            };
            Record(c.flow, model, qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
        }
    }
}

} // namespace
