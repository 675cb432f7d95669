// The six digital-ID commands on every kind of selected node, on a simulated
// Java card: the messages with all their arguments, the PIN, the card
// transaction, the host's events and the tree afterwards.
#include "CommandFixture.h"
#include "DigitalIdCard.h"

#include "ax/CommonDialog.h"

#include <QProcess>

#include <QDir>

namespace {

using namespace command_testing;

// A deletion on the card reconnects, which adds the five events after the first SyncLog and before
// the last ButtonConnect. The comparison includes the order, so a step moved in the command shows
// up here.
const QStringList kAfterCardDelete = {"SyncLog card",         "SyncLog none",         "ButtonConnect False",
                                      "ButtonConnect True",   "ButtonConnect False",  "ButtonConnect True",
                                      "ButtonConnect True"};

// Gives the line that Describe makes of the question: icon 32, style 4, default button 256, the
// box title, the log title and "-" for no error. The log title is plain "Zeph" here, unlike the
// question of Clear Card.
QString DeleteQuestion(const QString& word, const QString& text)
{
    return "Are you sure you want to delete this " + word + "?\r\n\r\n" + text +
           " | 32 4 256 | Delete Identity | Zeph | -";
}

// The texts of the card branch's nodes below the card node.
QStringList CardTexts(Zeph& zeph)
{
    // mid(1) drops the Card node's own line, and section takes the second field, so "a | b | c"
    // gives "b". A branch with nothing below the card and a missing branch both give an empty
    // list.
    QStringList texts;
    for (const QString& line : tree_testing::Branch(zeph, "Card").mid(1))
        texts << line.section(" | ", 1, 1);
    return texts;
}

// Works on its own copy and keeps the order of what remains. removeOne takes out the first match,
// so a text that occurs twice loses one entry, and a text that is not there changes nothing.
QStringList Without(QStringList texts, const QStringList& removed)
{
    for (const QString& r : removed)
        texts.removeOne(r);
    return texts;
}

// Each case gets a new editor and card, answers Yes to the question and has a PIN ready. The
// outcome is checked twice, first in the tree the command left and then after reconnecting.
TEST_F(CommandTest, DeleteObjectOnEveryKindOfNode)
{
    struct Case {
        const char* key; // empty: no node selected
        // The object's name in the question. It is empty for nodes that have no such word, so
        // registryRoot asks to "delete this ?" with "Registry" below.
        const char* word;
        // The node's text in the question. Empty means that it is read from the tree.
        const char* text;
        bool card; // a card object: the PIN, the deletion and the reconnection
        // The texts that must be gone from the card branch. A container takes its keys along, so
        // cont3 removes three entries and leaves 11 of 14.
        QStringList removed;
    };
    const Case cases[] = {
        {"cert1", "certificate", "Alpha", true, {"Alpha"}},
        {"cert2HL", "certificate", "not der", true, {"not der"}},
        {"prikey1", "private key", "alpha key", true, {"alpha key"}},
        {"pubkey2", "public key", "beta pub", true, {"beta pub"}},
        {"prikey1HL", "private key", "stray key", true, {"stray key"}},
        {"dataobj2", "data object", "data two", true, {"data two"}},
        {"cont3", "container and all it's objects", "keys only", true, {"keys only", "beta pub", "beta key"}},
        {"Card", "", "", false, {}},
        {"storeMy", "container and all it's objects", "My", false, {}},
        {"registryRoot", "", "Registry", false, {}},
        {"", "", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Start();
        const QStringList before = CardTexts(*zeph);
        // Checks the starting point, so that a change to the test card's content is not mistaken
        // for a wrong deletion.
        ASSERT_EQ(before.size(), 14);
        if (*c.key)
            Select(c.key);
        else
            zeph->tvwDigIDs->SetSelectedItem(nullptr);
        MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
        // The PIN is scripted for every case, also for those that must not ask for it.
        // dialogs.seen then tells whether the dialog came up.
        dialogs.actions = {DialogScript::EnterPin("1234")};
        zeph->cmdDigID_Click(1);
        dialogs.actions.clear();
        if (*c.key) {
            // This runs after the deletion, when the node of a deleted object can no longer be
            // looked up, so its text is written out in the case. Card is still in the tree and is
            // read there.
            EXPECT_EQ(MessageLines(),
                      QStringList{DeleteQuestion(c.word, *c.text ? c.text : zeph->tvwDigIDs->Nodes().Item(c.key).Text())});
        } else {
            EXPECT_TRUE(MsgBoxDouble::allShown.empty());
        }
        EXPECT_EQ(dialogs.seen, c.card ? QStringList{"frmEnterPIN"} : QStringList{});
        QStringList expected;
        // There are three outcomes: a card object is deleted and the card reconnected, another
        // node gets as far as the SyncLog event, and without a selection just the common ending
        // runs.
        if (c.card)
            expected = kAfterCardDelete;
        else if (*c.key)
            expected = {"SyncLog card", "ButtonConnect True"};
        else
            expected = {"ButtonConnect True"};
        EXPECT_EQ(HostEvents(events), expected);
        // Zero means that the command left no card transaction open.
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        EXPECT_EQ(CardTexts(*zeph), Without(before, c.removed));
        // Start cleared the flag, so it is true here just when the command itself had the PIN
        // verified.
        EXPECT_TRUE(zeph->m_bPINVerified == c.card);
        EXPECT_TRUE(trapped.empty());
        // What the card holds now, read on a fresh connection.
        zeph->DisconnectFromReader();
        Connect();
        EXPECT_EQ(CardTexts(*zeph), Without(before, c.removed));
    }
}

// Runs each case for Delete (1) and Clear Card (2), ten runs in all, and expects the same tree,
// buttons frame and transaction count as if nothing had been clicked.
TEST_F(CommandTest, ADeclinedQuestionOrACancelledPinChangesNothing)
{
    struct Case {
        const char* name;
        // 0 shows the question, 1 stands for No and 2 for Yes without showing it.
        std::int16_t preset; // the message kind's value
        int answer;
        bool cancelPin;
    };
    // "closed" answers 0, which is neither kYes nor kNo and must count as a refusal. In the preset
    // cases the answer goes unused because no box is shown.
    const Case cases[] = {
        {"answered No", 0, kNo, false},
        {"preset No", 1, 0, false},
        {"closed", 0, 0, false},
        {"PIN cancelled", 0, kYes, true},
        {"preset Yes, PIN cancelled", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int16_t command : {1, 2}) {
            SCOPED_TRACE(command);
            Start();
            const QStringList before = CardTexts(*zeph);
            Select("cert1");
            // Each command has a message kind of its own. Setting both lets one case serve the two
            // commands.
            zeph->SetMsgDeleteIdentityObjectMsg(c.preset);
            zeph->SetMsgDeleteCardDataMsg(c.preset);
            MsgBoxDouble::script = {MsgBoxDouble::Answer(c.answer)};
            // Closes the PIN dialog without a PIN. Where the question was declined, no dialog may
            // appear and this action is left over.
            dialogs.actions = {DialogScript::Close()};
            zeph->cmdDigID_Click(command);
            EXPECT_EQ(MsgBoxDouble::allShown.size(), c.preset == 0 ? 1U : 0U);
            EXPECT_EQ(CardTexts(*zeph), before);
            EXPECT_EQ(zeph->m_iTransCount, 0);
            EXPECT_TRUE(zeph->vsTabMain->isEnabled());
            // The SyncLog event comes after the question is passed, so a refusal leaves just the
            // common ending, while a cancelled PIN shows both events but no reconnection.
            EXPECT_EQ(HostEvents(events), c.cancelPin ? (QStringList{"SyncLog card", "ButtonConnect True"})
                                                      : QStringList{"ButtonConnect True"});
            EXPECT_EQ(dialogs.seen.size(), c.cancelPin ? 1 : 0);
            dialogs.seen.clear();
            // Puts the preset answers back, so that they do not carry over into the next run or
            // test.
            vrlZeph::ZeroRecordValues();
        }
    }
    EXPECT_TRUE(trapped.empty());
}

// Lists the enabled buttons by index, so "3" alone means that just Refresh can be clicked.
QStringList EnabledButtons(Zeph& zeph)
{
    QStringList on;
    for (int i = 0; i < 6; ++i)
        if (zeph.cmdDigID[static_cast<std::size_t>(i)]->isEnabled())
            on << QString::number(i);
    return on;
}

TEST_F(CommandTest, ClearCardEmptiesAPersonalisedCardAndRebuildsTheTree)
{
    Start();
    // A data object is selected to show that the command clears the whole card, whatever node is
    // chosen.
    Select("dataobj1");
    MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
    dialogs.actions = {DialogScript::EnterPin("1234")};
    zeph->cmdDigID_Click(2);
    // Unlike the question for a single object, the log title carries the box title as well: "Zeph
    // -Delete Identity".
    EXPECT_EQ(MessageLines(), QStringList{"Are you sure you want to delete all the data on this card? | 32 4 256 | "
                                          "Delete Identity | Zeph -Delete Identity | -"});
    EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
    EXPECT_TRUE(CardTexts(*zeph).isEmpty());
    EXPECT_TRUE(zeph->NodeExists("storeMy"));
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(EnabledButtons(*zeph), QStringList{"3"});
    // The nested Refresh reconnects and ends before the outer command.
    EXPECT_EQ(HostEvents(events), (QStringList{"SyncLog card", "SyncLog none", "ButtonConnect False",
                                               "ButtonConnect True", "ButtonConnect True", "ButtonConnect True"}));
    // Reads the card again, since an empty tree alone would not prove that the card is empty.
    zeph->DisconnectFromReader();
    Connect();
    EXPECT_TRUE(CardTexts(*zeph).isEmpty());
    EXPECT_TRUE(trapped.empty());
}

// Sets the editor up by hand, because Start would insert a personalised card.
TEST_F(CommandTest, ClearCardLeavesAnUnpersonalisedCardAlone)
{
    MakeEditor();
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
    RUDEdi::SetCardFactory({});
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    // Drops the events of connecting, so that just those of the command are compared.
    events.clear();
    MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
    zeph->cmdDigID_Click(2);
    // The question is still asked and answered Yes. The command stops after it, without a PIN
    // dialog or a reconnection.
    EXPECT_EQ(MsgBoxDouble::allShown.size(), 1U);
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_EQ(HostEvents(events), (QStringList{"SyncLog card", "ButtonConnect True"}));
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_TRUE(zeph->vsTabMain->isEnabled());
    EXPECT_TRUE(trapped.empty());
}

// Set Default works without a question and without the PIN dialog, although Start has cleared the
// verified flag. The mark is a suffix on the node's text: "keys only" becomes "keys only
// (default)".
TEST_F(CommandTest, SetDefaultMarksTheContainerAlsoAfterReconnecting)
{
    Start();
    Select("cont3");
    zeph->cmdDigID_Click(5);
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("cont3").Text(), "keys only (default)");
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("cont1").Text(), "<container>");
    EXPECT_EQ(EnabledButtons(*zeph), QStringList{"3"});
    // The suffix must come back from the card, not from the node that the command changed.
    zeph->DisconnectFromReader();
    Connect();
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("cont3").Text(), "keys only (default)");
    // Not a container: nothing.
    Select("cert1");
    // With a certificate selected, the command must leave the default container as it is.
    zeph->cmdDigID_Click(5);
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("cont3").Text(), "keys only (default)");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(CommandTest, RefreshKeepsThePinAndWithoutACardRebuildsTheComputerOnly)
{
    Start();
    // Both values are set directly, so finding the PIN unchanged and no dialog shown proves that
    // Refresh kept them.
    zeph->m_strUserPIN = "1234";
    zeph->m_bPINVerified = true;
    // Enables all six buttons, so that the "3" expected after the refresh shows that the command
    // worked the states out anew.
    for (int i = 0; i < 6; ++i)
        zeph->cmdDigID[static_cast<std::size_t>(i)]->SetEnabled(true);
    zeph->cmdDigID_Click(3);
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_EQ(zeph->m_strUserPIN, "1234");
    EXPECT_EQ(CardTexts(*zeph).size(), 14);
    EXPECT_EQ(EnabledButtons(*zeph), QStringList{"3"});
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("MyComputer").Text(), "My Computer");

    // With the card gone, Refresh must drop the Card branch and keep the stores. It raises no
    // SyncLog event, as the host has no card to follow.
    zeph->DisconnectFromReader();
    events.clear();
    zeph->cmdDigID_Click(3);
    EXPECT_FALSE(zeph->NodeExists("Card"));
    EXPECT_TRUE(zeph->NodeExists("storeMy"));
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(HostEvents(events), QStringList{"ButtonConnect True"});

    // An index outside 0 to 5 runs the common ending alone.
    events.clear();
    // Button 3 and the mouse pointer are put into the wrong state first, so that the ending has
    // something visible to restore.
    zeph->cmdDigID[3]->SetEnabled(false);
    ax::Screen::SetMousePointer(ax::vbHourglass);
    zeph->cmdDigID_Click(6);
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    EXPECT_EQ(EnabledButtons(*zeph), QStringList{"3"});
    EXPECT_EQ(HostEvents(events), QStringList{"ButtonConnect True"});
    EXPECT_TRUE(trapped.empty());
}

// openssl's answer about a DER certificate file.
QString OpenSsl(const QStringList& arguments)
{
    // If the program cannot be started or prints nothing, the result is empty and the caller's
    // comparison fails. Error output is not included.
    QProcess openssl;
    openssl.start("openssl", arguments);
    openssl.waitForFinished(30000);
    return QString::fromUtf8(openssl.readAllStandardOutput()).trimmed();
}

// Both editor styles go through the same steps: an export that is refused, the certificate added
// as a trusted root, then an export that succeeds.
TEST_F(CommandTest, ExportPlacesTheCertificateIntoMyAndRefreshesTheStores)
{
    for (std::int32_t style : {vrlZeph::AdminStyle, vrlZeph::UserStyle}) {
        SCOPED_TRACE(style);
        // The stores are files that outlast a run. Left-over entries would make the first export
        // succeed, would spoil the count of one file in MY, and would make AddToStore fail, since
        // it adds new certificates only.
        std::filesystem::remove_all(UserStore("MY"));
        std::filesystem::remove_all(UserStore("ROOT"));
        Start(style);
        ASSERT_TRUE(zeph->NodeExists("cert1"));
        // Not valid yet: the self-signed certificate is no anchor.
        Select("cert1");
        zeph->cmdDigID_Click(0);
        EXPECT_EQ(MessageLines(), QStringList{"Could not validate the certificate.  It may be expired or revoked. | "
                                              "48 0 0 | Zeph | Zeph | error"});
        EXPECT_EQ(zeph->m_iTransCount, 0);

        // As a root of its own, the self-signed certificate now validates, which is all that
        // changes between the two exports.
        AddToStore("Root", digitalid_testing::AlphaDer());
        MsgBoxDouble::allShown.clear();
        // The store nodes as they were before the export.
        zeph->cmdDigID_Click(3);
        // -1 stands for a missing node, as in the user style. The refresh before this has already
        // listed the root just added, so the count must stay the same after the export.
        const int rootBefore = zeph->NodeExists("storeRoot") ? zeph->tvwDigIDs->Nodes().Item("storeRoot").Children() : -1;
        // The refresh rebuilt the tree, so the certificate is selected again.
        Select("cert1");
        zeph->cmdDigID_Click(0);
        EXPECT_EQ(MessageLines(), QStringList{"Certificate successfully exported to the registry | 64 0 0 | Zeph | "
                                              "Zeph | -"});
        EXPECT_TRUE(dialogs.seen.isEmpty());
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        ASSERT_EQ(zeph->tvwDigIDs->Nodes().Item("storeMy").Children(), 1);
        EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("storeMy").Child()->Text(), "CN=Alpha");
        // The export refreshes the store nodes too, and must not bring up the root store in the
        // user style.
        EXPECT_EQ(zeph->NodeExists("storeRoot"), style == vrlZeph::AdminStyle);
        if (style == vrlZeph::AdminStyle) {
            EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("storeRoot").Children(), rootBefore);
        }
        // The file's name is the certificate's SHA-1 fingerprint.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(UserStore("MY")))
            if (entry.path().extension() == ".cer")
                files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1U);
        // openssl prints a label, "=" and the bytes parted by colons. Taking what follows "=" and
        // removing the colons turns "AB:CD" into "ABCD". The comparison is case-sensitive, so the
        // file name must be in capitals.
        QString fingerprint = OpenSsl({"x509", "-inform", "DER", "-noout", "-fingerprint", "-sha1", "-in",
                                       QString::fromStdString(files[0].string())});
        fingerprint = fingerprint.section('=', 1).remove(':');
        EXPECT_EQ(QString::fromStdString(files[0].stem().string()), fingerprint);
        EXPECT_TRUE(trapped.empty());
    }
}

// A card certificate that cannot be decoded gets the same message as one that fails validation.
TEST_F(CommandTest, ExportOfACertificateThatIsNoPartOfAPairOrDoesNotDecode)
{
    Start();
    for (const char* key : {"cert2HL"}) {
        SCOPED_TRACE(key);
        MsgBoxDouble::allShown.clear();
        Select(key);
        zeph->cmdDigID_Click(0);
        ASSERT_EQ(MsgBoxDouble::allShown.size(), 1U);
        EXPECT_EQ(MsgBoxDouble::allShown[0].text, "Could not validate the certificate.  It may be expired or revoked.");
        EXPECT_EQ(zeph->m_iTransCount, 0);
    }
    // Not a card certificate: nothing.
    MsgBoxDouble::allShown.clear();
    // A store node is passed over without a message.
    Select("storeMy");
    zeph->cmdDigID_Click(0);
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(CommandTest, SaveAsWritesTheCertificateOrSaysItFailed)
{
    Start();
    QTemporaryDir folder;
    ax::FileDialogRequest asked;
    std::optional<QString> answer;
    // Stands in for the file dialog: it keeps the request for the checks and returns the current
    // case's answer, where no value means cancelled.
    auto previous = ax::SetFileDialogHook([&](const ax::FileDialogRequest& r) {
        asked = r;
        return answer;
    });
    struct Case {
        const char* name;
        std::optional<QString> file;
        const char* message; // empty: none
    };
    // The order matters, because the last request is checked for the name saved in the case before
    // it. The folder "none" does not exist, so creating the file there fails.
    const Case cases[] = {
        {"cancelled", std::nullopt, ""},
        {"saved", folder.filePath("alpha"), "Certificate successfully saved! | 64 0 0 | Zeph | Zeph | -"},
        {"missing folder", folder.filePath("none/alpha.crt"),
         "Certificate save failed! | 48 0 0 | Zeph -CreateFile | Zeph -CreateFile | error"},
    };
    Select("cert1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsgBoxDouble::allShown.clear();
        // Start runs just once here, so messages and events are cleared for each case.
        events.clear();
        answer = c.file;
        zeph->cmdDigID_Click(4);
        EXPECT_EQ(asked.title, "Save Certificate As...");
        EXPECT_EQ(asked.filter, "Security Certificate (*.crt)|*.crt");
        EXPECT_EQ(asked.folder, zeph->ZephPath());
        EXPECT_EQ(MessageLines(), *c.message ? QStringList{c.message} : QStringList{});
        // The ending is the same whether the save was cancelled, succeeded or failed.
        EXPECT_EQ(HostEvents(events), QStringList{"ButtonConnect True"});
    }
    // Typed without an extension: written as typed; the name is offered again.
    EXPECT_EQ(OpenSsl({"x509", "-inform", "DER", "-noout", "-subject", "-in", folder.filePath("alpha")}),
              "subject=C = DE, O = Videvov, CN = Alpha");
    // asked holds the request of the last case, made before its own answer was given, so it shows
    // the name from "saved".
    EXPECT_EQ(asked.fileName, folder.filePath("alpha"));
    // The hook refers to local variables of this test and must be gone before they are.
    ax::SetFileDialogHook(previous);
    EXPECT_TRUE(trapped.empty());
}

TEST_F(CommandTest, AStoreCertificateIsDeletedWithoutAPin)
{
    std::filesystem::remove_all(UserStore("ADDRESSBOOK"));
    // The certificate has to be in the store before Start, which builds the tree. Being the only
    // one there, it gets the key "regcert:AddressBook:1".
    AddToStore("AddressBook", digitalid_testing::IssuerDer());
    Start();
    ASSERT_EQ(zeph->tvwDigIDs->Nodes().Item("storeAddressBook").Children(), 1);
    Select("regcert:AddressBook:1");
    MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
    zeph->cmdDigID_Click(1);
    // A deletion from a store is confirmed by a second message, where a deletion on the card shows
    // just the question.
    EXPECT_EQ(MessageLines(),
              (QStringList{DeleteQuestion("certificate", "CN=Issuer"),
                           "Certificate deleted! | 64 0 0 | Zeph | Zeph | -"}));
    EXPECT_TRUE(dialogs.seen.isEmpty());
    // The card is not touched, so there is no reconnection and its 14 nodes stay.
    EXPECT_EQ(HostEvents(events), (QStringList{"SyncLog card", "ButtonConnect True"}));
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("storeAddressBook").Children(), 0);
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(CardTexts(*zeph).size(), 14);

    // The buttons follow the selection the deletion left: no certificate, so
    // nothing to delete, export or save; a second Delete asks nothing.
    const vrlZeph::CNode* selected = zeph->tvwDigIDs->SelectedItem();
    EXPECT_TRUE(!selected || !selected->Key().startsWith("regcert")) << selected->Key().toStdString();
    for (int i : {0, 1, 4, 5})
        EXPECT_FALSE(zeph->cmdDigID[static_cast<std::size_t>(i)]->isEnabled()) << i;
    EXPECT_TRUE(zeph->cmdDigID[3]->isEnabled());
    MsgBoxDouble::allShown.clear();
    // 46 is the code of the Delete key.
    std::int16_t del = 46;
    zeph->tvwDigIDs_KeyDown(del, 0);
    EXPECT_EQ(MessageLines(), QStringList{});
    EXPECT_TRUE(trapped.empty());
}

} // namespace
