// The logon tab's identities on a simulated card in the virtual reader of a
// real pcscd, through the logon helper. Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "EditorOverPcsc.h"
#include "EditorFixture.h"

#include "vrlZeph/frmAddGina.h"

#include "cardsim/EditorCards.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/LogonStore.h"
#include "gina/Records.h"
#include "win/folders.h"
#include "win/module.h"

#include <filesystem>
#include <fstream>

namespace {

using iop::testing::kVirtualReader;
using vrlZeph::Zeph;

// The length 2 is passed explicitly, so the literal's terminating zero stays out of the password
// bytes.
gina::Identity Id(const char* user, const char* domain)
{
    return {user, domain, scu::SecureBytes(reinterpret_cast<const unsigned char*>("pw"), 2)};
}

class LogonPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        // The returned factory is kept so that TearDown can put it back after the test.
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        // The helper is loaded by name, so the built library is linked under the path that name
        // resolves to. create_symlink throws if the link already exists.
        std::filesystem::create_symlink(VRL_HGINA, win::LibraryFile("vrlHGina.dll"));
        char folder[260] = {};
        const UINT length = GetSystemDirectoryA(folder, sizeof folder);
        // The stream is a temporary, so the mark is written and closed by the end of this
        // statement, before the tab looks for it.
        std::ofstream(std::string(folder, length) + "/vrlgina.dll") << "module";
        dialogs.Start();
        auto card = cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true);
        // The callback gives the same byte on every call, so nothing in the store varies through
        // it from run to run.
        const gina::StoreFiles files =
            gina::BuildStoreFiles(1, {Id("a", "D1"), Id("b", "D2"), Id("c", "D3")}, [] { return 0x5C; });
        // A cast to a reference throws std::bad_cast if the model is no file-system card, so no
        // null check is needed here.
        cardsim::AddLogonStoreFiles(dynamic_cast<cardsim::CFileSystemCard&>(*card), files.userList, files.passwords);
        Insert(*card);
    }
    void TearDown() override
    {
        // The editor is destroyed first, while the message box double and the bridged card are
        // still there for it to use.
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        MsgBoxDouble::Reset();
        CBridgedCardTest::TearDown();
    }
    QStringList Entries() const { return LogonEntries(*zeph); }

    std::unique_ptr<Zeph> zeph;
    DialogScript dialogs;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
};

TEST_F(LogonPcscTest, ListsAddsAndRemovesThroughTheHelper)
{
    zeph = std::make_unique<Zeph>();
    zeph->InitProperties();
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    // The PIN answer is queued before ConnectToReader, because the dialog comes up inside that
    // call.
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    ASSERT_EQ(zeph->m_CardState, 2);
    std::int16_t tab = Zeph::TabGINA;
    zeph->SetTab(tab);
    EXPECT_TRUE(zeph->freGINA[4]->Visible());
    EXPECT_EQ(Entries(), (QStringList{"D1\\a", "D2\\b", "D3\\c"}));

    // Queued before the click on Add, since the dialog opens and closes within that click.
    dialogs.actions.push_back([](QWidget* w) {
        auto* dialog = qobject_cast<vrlZeph::frmAddGina*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->txtMain[0]->setText("dora");
        dialog->txtMain[1]->setText("pw");
        dialog->txtMain[2]->setText("pw");
        dialog->cmbMain->SetText("D4");
        dialog->cmdMain[0]->click();
    });
    zeph->cmdGINA[2]->click();
    EXPECT_EQ(Entries(), (QStringList{"D1\\a", "D2\\b", "D3\\c", "D4\\dora"}));

    // Index 1 is D2\b. The click handler is called by hand after the index is set, and the list
    // then closes up over the removed entry.
    zeph->lstGINA->SetListIndex(1);
    zeph->lstGINA_Click();
    zeph->cmdGINA[4]->click();
    EXPECT_EQ(Entries(), (QStringList{"D1\\a", "D3\\c", "D4\\dora"}));
    EXPECT_TRUE(zeph->DisconnectFromReader());
}

} // namespace
