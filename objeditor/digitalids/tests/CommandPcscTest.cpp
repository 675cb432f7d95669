// Digital-ID commands on a personalised Java card behind the virtual reader
// through a real pcscd: a deletion with its PIN and reconnection, a rename
// and Set Default, each read back on a fresh connection. Needs the pcscd test
// fixture; skips otherwise.
#include "BridgedCard.h"
#include "CommandFixture.h"

#include "cardsim/EditorCards.h"

namespace {

using namespace command_testing;
using iop::testing::kVirtualReader;

// The base class brings the virtual reader and not the editor, so the test wraps its editor in a
// struct of its own.
class CommandPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true));
        cci::CCardHandle card(kVirtualReader);
        // The PIN is verified on the same handle that then writes the objects. That handle ends
        // with this method, before the editor connects.
        card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
        digitalid_testing::WriteObjects(card);
    }
};

TEST_F(CommandPcscTest, DeleteRenameAndSetDefaultReadBack)
{
    // Derives from the editor fixture to reach its members. The framework does not run this object
    // itself, so TestBody stays empty and Run calls SetUp and TearDown.
    struct Editor : CommandTest {
        void TestBody() override {}
        void Run()
        {
            SetUp();
            MakeEditor();
            // An ASSERT that fails in here leaves the lambda and not Run.
            auto connect = [&] {
                dialogs.actions = {DialogScript::EnterPin("1234")};
                ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
                dialogs.actions.clear();
                dialogs.seen.clear();
            };
            connect();
            // With the flag cleared, the deletion has to ask for the PIN again, which gives the
            // one frmEnterPIN expected below.
            zeph->m_bPINVerified = false;
            auto text = [&](const char* key) { return zeph->tvwDigIDs->Nodes().Item(key).Text(); };
            ASSERT_EQ(text("dataobj2"), "data two");
            events.clear();
            Select("dataobj2");
            MsgBoxDouble::script = {MsgBoxDouble::Answer(6)};
            dialogs.actions = {DialogScript::EnterPin("1234")};
            zeph->cmdDigID_Click(1);
            EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
            EXPECT_FALSE(zeph->NodeExists("dataobj2"));
            EXPECT_EQ(HostEvents(events).first(), "SyncLog card");
            Select("cont2");
            // Value 2 is the preset Yes, so the rename needs no scripted answer.
            vrlZeph::RecordValue(vrlZeph::MsgKind::ChangeOjectNameMsg) = 2;
            // Starts at 1, so the 0 expected afterwards must come from the handler.
            std::int16_t cancel = 1;
            QString name = "renamed";
            zeph->tvwDigIDs_AfterLabelEdit(cancel, name);
            EXPECT_EQ(cancel, 0);
            Select("cont3");
            zeph->cmdDigID_Click(5);
            EXPECT_EQ(zeph->m_iTransCount, 0);
            // The new connection fills the tree from the card, which shows that the changes were
            // written there and not just to the nodes.
            zeph->DisconnectFromReader();
            connect();
            EXPECT_FALSE(zeph->NodeExists("dataobj2"));
            EXPECT_EQ(text("cont2"), "renamed");
            EXPECT_EQ(text("cont3"), "keys only (default)");
            EXPECT_TRUE(trapped.empty());
            TearDown();
        }
    } editor;
    editor.Run();
}

} // namespace
