// The logon tab's Add of a logon identity with the card taken out (and put
// back) at each of its dialogs, through the logon helper loaded by name.
#include "EditorInterruption.h"
#include "LogonHelperPlace.h"

#include "vrlZeph/frmAddGina.h"

#include "cardsim/FileSystemCard.h"
#include "cardsim/LogonStore.h"
#include "gina/Records.h"

namespace {

using namespace interruption_testing;

class InterruptedLogon : public EditorInterruptionTest {
protected:
    void SetUp() override
    {
        EditorInterruptionTest::SetUp();
        MarkLogonModule();
        PlaceLogonHelper();
    }
};

TEST_F(InterruptedLogon, AddingAnIdentity)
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
        std::int16_t tab = vrlZeph::Zeph::TabGINA;
        zeph->SetTab(tab);
    };
    flow.run = [&] { zeph->cmdGINA[2]->click(); };
    flow.answer = [this](QWidget* d) {
        if (auto* add = qobject_cast<vrlZeph::frmAddGina*>(d)) {
            add->txtMain[0]->setText("anna");
            add->txtMain[1]->setText("pw1");
            add->txtMain[2]->setText("pw1");
            add->cmbMain->SetText("LAB");
            add->cmdMain[0]->click();
            return true;
        }
        return Answer(d);
    };
    flow.check = [&](const qttesting::CInterruptionRun& run) { ExpectSoundAfter(run); };
    Record("logon add", "fs-morvalis", qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
}

} // namespace
