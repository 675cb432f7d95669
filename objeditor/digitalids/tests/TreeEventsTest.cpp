// The digital-ID tree's events: the button table, the drag of a card
// certificate onto the computer's branch, renaming, the keys and the double
// click, on a simulated Java card (and on the fake for many objects).
#include "CommandFixture.h"

#include "vrlZeph/frmCertProps.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

using namespace command_testing;
using vrlZeph::CDataObject;
using vrlZeph::CTreeView;

// Joins the indexes of the enabled cmdDigID buttons in ascending order, so with 0, 1 and 3 on it
// returns "0 1 3", and with none on an empty string. An expected text has to be sorted the same
// way.
QString EnabledButtonsText(Zeph& zeph)
{
    QStringList on;
    for (int i = 0; i < 6; ++i)
        if (zeph.cmdDigID[static_cast<std::size_t>(i)]->isEnabled())
            on << QString::number(i);
    return on.join(' ');
}

class TreeEvents : public CommandTest {
protected:
    // The centre of a node in twips of the tree's area (the node made visible).
    QPointF At(const QString& key)
    {
        CNode& node = zeph->tvwDigIDs->Nodes().Item(key);
        node.EnsureVisible();
        zeph->tvwDigIDs->scrollToItem(node.Item());
        // Scrolling may have moved the node, so pending events run before its rectangle is read.
        QApplication::processEvents();
        const QPoint centre = zeph->tvwDigIDs->visualItemRect(node.Item()).center();
        // Fifteen twips to a pixel: a centre at pixel (100, 40) is returned as (1500, 600), the
        // unit the mouse handlers are given below.
        return QPointF(centre.x() * 15.0, centre.y() * 15.0);
    }
    // Needed before At(): a node only has a useful rectangle once the tree has a size and has been
    // laid out.
    void Show()
    {
        zeph->resize(400, 454);
        zeph->show();
        QApplication::processEvents();
    }
};

// Every case runs three times: variant 0 is AdminStyle, 1 is UserStyle with the switches off, 2 is
// UserStyle with them on. A wrong button shows up under the traced variant and key.
TEST_F(TreeEvents, TheButtonsFollowTheNodeKindTheStyleAndTheSwitches)
{
    // Per node: the buttons on in AdminStyle, then in UserStyle with every
    // switch off and with every switch on (0 Export, 1 Delete, 2 Clear, 4 Save As, 5 Set Default).
    struct Case {
        const char* key;
        const char* admin;
        const char* userOff;
        const char* userOn;
    };
    const Case cases[] = {
        {"Card", "2", "", "2"},
        {"cert1", "0 1 2 4", "0 4", "0 1 2 4"},
        {"cert2HL", "0 1 2", "0", "0 1 2"},
        {"prikey1", "1 2", "", "1 2"},
        {"pubkey1HL", "1 2", "", "1 2"},
        {"dataobj1", "1 2", "", "1 2"},
        {"cont2", "1 2 5", "", "1 2 5"},
        {"regcert:CA:1", "1 4", "4", "1 4"},
        {"storeMy", "", "", ""},
        {"registryRoot", "", "", ""},
        {"MyComputer", "", "", ""},
        {"", "", "", ""},
    };
    // The store is emptied first so that the one certificate added is number 1, the node
    // "regcert:CA:1" of the table.
    std::filesystem::remove_all(UserStore("CA"));
    AddToStore("CA", digitalid_testing::IssuerDer());
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Start(variant == 0 ? vrlZeph::AdminStyle : vrlZeph::UserStyle);
        // The switches are off in variant 0 as well, yet the admin column expects Delete, Clear
        // and Set Default: in AdminStyle the buttons do not depend on them.
        zeph->SetDeleteObject(variant == 2);
        zeph->SetClearCard(variant == 2);
        zeph->SetSetDefaultContainer(variant == 2);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            // All six start enabled, so a button missing afterwards was switched off by the update
            // and not left over from the case before.
            for (int i = 0; i < 6; ++i)
                zeph->cmdDigID[static_cast<std::size_t>(i)]->SetEnabled(true);
            // UserStyle shows no keys, data objects or containers, nor the CA store: the same keys serve.
            if (*c.key && !zeph->NodeExists(c.key))
                zeph->tvwDigIDs->Nodes().Add(QString("Card"), c.key, c.key, "Container");
            // The empty key stands for no selected node, where the update has to switch off
            // everything but Refresh.
            if (*c.key)
                Select(c.key);
            else
                zeph->tvwDigIDs->SetSelectedItem(nullptr);
            // Both click handlers work on the selected node, whatever node they are given.
            if (variant == 1)
                zeph->tvwDigIDs_NodeClick(&zeph->tvwDigIDs->Nodes().Item("MyComputer"));
            else
                zeph->tvwDigIDs_Click();
            const QString expected = variant == 0 ? c.admin : variant == 1 ? c.userOff : c.userOn;
            // Refresh is never changed by the update.
            QStringList on = expected.split(' ', Qt::SkipEmptyParts);
            // Refresh joins the expected list, which is sorted again to match EnabledButtonsText:
            // "0 1 2 4" becomes "0 1 2 3 4". Sorting as text is enough because the indexes are
            // single digits.
            on << "3";
            std::sort(on.begin(), on.end());
            EXPECT_EQ(EnabledButtonsText(*zeph), on.join(' '));
        }
    }
    EXPECT_TRUE(trapped.empty());
}

// The press on cert1 starts the drag, and the hook stands in for the mouse: it moves over the
// target and drops there before tvwDigIDs_MouseDown returns. The results can therefore be checked
// directly after that call.
TEST_F(TreeEvents, ADragOfACardCertificateExportsOnTheComputersBranchOnly)
{
    Start();
    Show();
    struct Case {
        const char* target;
        bool exports;
        std::int16_t pointer; // during the drag over it
    };
    const Case cases[] = {
        {"storeMy", true, ax::vbDefault},
        {"registryRoot", true, ax::vbDefault},
        {"MyComputer", true, ax::vbDefault},
        {"storeRoot", false, ax::vbNoDrop},
        {"cert1", false, ax::vbNoDrop},
        {"Card", false, ax::vbNoDrop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // One editor serves all targets, so the messages are cleared for the count at the end of
        // the loop to cover this drag alone.
        MsgBoxDouble::allShown.clear();
        // The selection starts away from cert1, so the handler has to find the dragged node from
        // the press's coordinates.
        zeph->tvwDigIDs->SetSelectedItem(&zeph->tvwDigIDs->Nodes().Item("MyComputer"));
        const QPointF from = At("cert1");
        // Takes the defaults flag of each OLEGiveFeedback. Exactly one entry is expected: true
        // where the drop is allowed, false where the no-drop pointer is shown.
        std::vector<bool> feedback;
        QString dragged;
        auto previous = CTreeView::SetDragHook([&](CTreeView& tree, CDataObject& data) {
            // The drag carries the key of the pressed node as text, here "cert1".
            dragged = data.GetData(CDataObject::vbCFText);
            const QPointF to = At(c.target); // may scroll: the press is over
            auto connection = QObject::connect(&tree, &CTreeView::OLEGiveFeedback,
                                               [&](std::int32_t&, bool& defaults) { feedback.push_back(defaults); });
            // The target gets the drag-over before the drop, as in a real drag; pointer and
            // selection are checked between the two, while the drag is still going on.
            tree.DragOverAt(data, static_cast<float>(to.x()), static_cast<float>(to.y()));
            EXPECT_EQ(ax::Screen::MousePointer(), c.pointer);
            EXPECT_EQ(tree.SelectedItem()->Key(), c.target); // the selection follows the mouse
            if (std::string_view(c.target) == "storeRoot")
                tree.grab().save(QDir::temp().filePath("tvwDigIDs-drag.png"));
            tree.DropAt(data, static_cast<float>(to.x()), static_cast<float>(to.y()));
            // The slot writes to this iteration's feedback vector, so it must not stay connected
            // to the tree, which lives on into the next iteration.
            QObject::disconnect(connection);
        });
        zeph->tvwDigIDs_MouseDown(1, 0, static_cast<float>(from.x()), static_cast<float>(from.y()));
        // The hook refers to locals of this iteration and has to be taken out before they go.
        CTreeView::SetDragHook(previous);
        EXPECT_EQ(dragged, "cert1");
        EXPECT_EQ(feedback, std::vector<bool>{c.pointer != ax::vbNoDrop});
        // The pointer is back to normal after each drop, also where the target refused it and
        // vbNoDrop was showing.
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        // The buttons of the press stay: a card certificate that decodes.
        EXPECT_EQ(EnabledButtonsText(*zeph), "0 1 2 3 4");
        // Alpha is self-signed and no anchor: an export says it is not valid.
        EXPECT_EQ(MsgBoxDouble::allShown.size(), c.exports ? 1U : 0U);
        // An export must close what it opened on the card; a refused drop leaves the count at 0
        // too.
        EXPECT_EQ(zeph->m_iTransCount, 0);
    }
    EXPECT_TRUE(trapped.empty());
}

// Two halves: presses on nodes that are no card certificate start no drag, and drops whose data
// does not come from the tree are ignored even when they name one.
TEST_F(TreeEvents, NoDragFromOtherNodesAndNoDropFromElsewhere)
{
    Start();
    Show();
    int drags = 0;
    auto previous = CTreeView::SetDragHook([&](CTreeView&, CDataObject&) { ++drags; });
    for (const char* key : {"prikey1", "regcert:CA:1", "storeMy", "cont1"}) {
        // Nothing here fills the CA store, so its node may be absent; such a key is passed over.
        if (!zeph->NodeExists(key))
            continue;
        SCOPED_TRACE(key);
        const QPointF at = At(key);
        // With MyComputer selected beforehand, a press that changed the selection would be noticed
        // below.
        Select("MyComputer");
        zeph->tvwDigIDs_MouseDown(1, 0, static_cast<float>(at.x()), static_cast<float>(at.y()));
        EXPECT_EQ(zeph->tvwDigIDs->SelectedItem()->Key(), "MyComputer");
    }
    EXPECT_EQ(drags, 0);
    // The counting hook refers to the local drags, so the previous one is put back before the test
    // ends.
    CTreeView::SetDragHook(previous);

    // Another application's (or widget's) drop naming a card certificate exports nothing.
    const QPointF my = At("storeMy");
    for (const QObject* source : {static_cast<const QObject*>(nullptr), static_cast<const QObject*>(zeph.get())}) {
        // The source is what sets these drops apart: the text is the same "cert1" that a drag from
        // the tree carries, and the target, storeMy, accepts such a drag.
        CDataObject foreign(source);
        foreign.SetData("cert1");
        std::int32_t effect = 1;
        zeph->tvwDigIDs_OLEDragDrop(foreign, effect, 1, 0, static_cast<float>(my.x()), static_cast<float>(my.y()));
    }
    // A drag-over at (0, 0) only resets the pointer.
    Select("cert1");
    // The pointer is set to no-drop first, otherwise a handler that did nothing would pass as
    // well.
    ax::Screen::SetMousePointer(ax::vbNoDrop);
    // The tree itself is the source here, so the position alone decides that the selection stays
    // on cert1 and does not follow the mouse.
    CDataObject data(zeph->tvwDigIDs);
    std::int32_t effect = 1;
    zeph->tvwDigIDs_OLEDragOver(data, effect, 1, 0, 0, 0, 2);
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    EXPECT_EQ(zeph->tvwDigIDs->SelectedItem()->Key(), "cert1");
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());
    EXPECT_TRUE(trapped.empty());
}

// Calls tvwDigIDs_AfterLabelEdit directly for six objects of the card, once per way of answering:
// the question with Yes or No, or a preset that answers without asking.
TEST_F(TreeEvents, RenamingAsksAndWritesTheNewNameToTheCard)
{
    struct Case {
        const char* name;
        // With 0 the question is asked; 1 stands for No and 2 for Yes, both without a message. The
        // scripted answer does not count then.
        std::int16_t preset;
        int answer;
        bool written;
    };
    const Case cases[] = {
        {"Yes", 0, kYes, true},
        {"No", 0, kNo, false},
        {"preset 1 (No)", 1, 0, false},
        {"preset 2 (Yes)", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        zeph->SetMsgChangeOjectNameMsg(c.preset);
        // The position in this array also indexes the texts in before, so both loops must go
        // through the keys in the same order.
        const char* keys[] = {"cert1", "prikey1", "pubkey2", "dataobj2", "cont3", "cert2HL"};
        QStringList before;
        for (const char* key : keys) {
            before << zeph->tvwDigIDs->Nodes().Item(key).Text();
            Select(key);
            // Loaded anew for each key, since every rename asks its own question; with a preset it
            // is simply replaced the next time round.
            MsgBoxDouble::script = {MsgBoxDouble::Answer(c.answer)};
            std::int16_t cancel = 0;
            QString name = QString("renamed ") + key;
            zeph->tvwDigIDs_AfterLabelEdit(cancel, name);
            // The handler reports through cancel: 0 keeps the new name, 1 makes the tree go back
            // to the old one.
            EXPECT_EQ(cancel, c.written ? 0 : 1) << key;
        }
        EXPECT_EQ(MsgBoxDouble::allShown.size(), c.preset == 0 ? 6U : 0U);
        if (c.preset == 0) {
            EXPECT_EQ(MessageLines().value(0),
                      "Are you sure you want to change this object's name?  Doing this may affect other programs that "
                      "depend on this name. | 32 4 0 | Zeph | Zeph | -");
        }
        // Read back on a fresh connection.
        zeph->DisconnectFromReader();
        Connect();
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            const QString expected = c.written ? QString("renamed ") + keys[i] : before[static_cast<int>(i)];
            // Only the start is compared, so anything the tree adds after a label does not matter.
            EXPECT_TRUE(zeph->tvwDigIDs->Nodes().Item(keys[i]).Text().startsWith(expected))
                << keys[i] << ": " << zeph->tvwDigIDs->Nodes().Item(keys[i]).Text().toStdString();
        }
        // The recorded answers go back to zero so that a preset does not carry over into what runs
        // next.
        vrlZeph::ZeroRecordValues();
    }
    EXPECT_TRUE(trapped.empty());
}

// The whole path with the real message box: keys open the tree's editor, Return ends it, and the
// question follows from the event loop. Counts the dialogs to show that one edit asks once.
TEST_F(TreeEvents, F2ANameAndEnterInTheTreesOwnEditorAskOnceAndRename)
{
    setenv("VIDEVOV_CONTROL_PATH", CONTROL_PATH, 1);
    // An empty factory takes the test double out; the class name checked after Start confirms that
    // the real box is in use.
    vrlZeph::SetMsgBoxFactory({});
    struct Case {
        const char* name;
        const char* answer;
        bool written;
    };
    for (const Case& c : {Case{"Yes", "&Yes", true}, Case{"No", "&No", false}}) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_STREQ(zeph->ksmMsgBox->metaObject()->className(), "vrlCMB::CustomMsgBox");
        Show();
        CTreeView* tree = zeph->tvwDigIDs;
        Select("cert1");
        const QString before = tree->Nodes().Item("cert1").Text();
        tree->setFocus();
        QStringList texts;
        // Scripted before the keys are sent, because the modal question would otherwise wait with
        // nobody to answer it.
        dialogs.actions = {DialogScript::Press(c.answer, &texts)};
        QTest::keyClick(tree, Qt::Key_F2);
        auto* editor = tree->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, "Signing ID");
        QTest::keyClick(editor, Qt::Key_Return);
        // The question comes after the key click has returned, so this waits, at most 10 seconds,
        // until it was seen, answered and closed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs.seen.isEmpty() && dialogs.actions.empty() &&
                                     QApplication::activeModalWidget() == nullptr,
                                 10000);
        // A little more time for events: a second question raised by the same edit would appear
        // now and fail the count of one.
        QTest::qWait(50);
        EXPECT_EQ(dialogs.seen.size(), 1) << dialogs.seen.join(", ").toStdString();
        EXPECT_TRUE(texts.join(" ").contains("Are you sure you want to change this object's name?"))
            << texts.join(" | ").toStdString();
        // The editor is closed and gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(tree->viewport()->findChildren<QLineEdit*>().isEmpty());
        EXPECT_EQ(tree->Nodes().Item("cert1").Text(), c.written ? QString("Signing ID") : before);
        EXPECT_TRUE(trapped.empty()) << trapped.front();
        // Read back on a fresh connection.
        zeph->DisconnectFromReader();
        Connect();
        EXPECT_TRUE(zeph->tvwDigIDs->Nodes().Item("cert1").Text().startsWith(c.written ? "Signing ID" : before))
            << zeph->tvwDigIDs->Nodes().Item("cert1").Text().toStdString();
        // The list of dialogs is emptied so the next answer is counted from zero.
        dialogs.seen.clear();
    }
}

TEST_F(TreeEvents, OnlyCardObjectsTakeANameAndAnEmptyNameIsWritten)
{
    Start();
    for (const char* key : {"Card", "storeMy", "registryRoot", "MyComputer", "regcert:CA:1", "cert1HL", "cont1",
                            "dataobj1", "prikey1HL"}) {
        if (!zeph->NodeExists(key))
            continue;
        Select(key);
        std::int16_t cancel = 0;
        zeph->tvwDigIDs_BeforeLabelEdit(cancel);
        const QString k = key;
        // Prefixes decide, and case counts: "regcert:CA:1" does not begin with "cert", nor "Card"
        // with "cont" or "cert", so neither may be renamed.
        const bool card = k.startsWith("cert") || k.startsWith("prikey") || k.startsWith("pubkey") ||
                          k.startsWith("dataobj") || k.startsWith("cont");
        EXPECT_EQ(cancel, card ? 0 : 1) << key;
    }
    // Without a selected node both handlers refuse: no edit begins, and a name that arrives anyway
    // is dropped without a question.
    zeph->tvwDigIDs->SetSelectedItem(nullptr);
    std::int16_t cancel = 0;
    zeph->tvwDigIDs_BeforeLabelEdit(cancel);
    EXPECT_EQ(cancel, 1);
    QString name = "x";
    zeph->tvwDigIDs_AfterLabelEdit(cancel, name);
    EXPECT_EQ(cancel, 1);
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());

    Select("dataobj1");
    MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
    QString empty;
    // cancel still holds 1 from the refusal above, so the 0 expected next has to be set by the
    // handler itself.
    zeph->tvwDigIDs_AfterLabelEdit(cancel, empty);
    EXPECT_EQ(cancel, 0);
    zeph->DisconnectFromReader();
    Connect();
    // An empty label is a valid name on the card; the tree shows this placeholder for it.
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("dataobj1").Text(), "<data object>");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(TreeEvents, ADataObjectAndAContainerAreFetchedByTheNumberInTheirKey)
{
    MakeEditor();
    auto fake = std::make_shared<FakeCard>();
    fake->readers << kFakeReader;
    // Twelve objects make the number in a key two digits long: reading only the last digit of
    // "dataobj12" would rename object 2.
    for (int i = 1; i <= 12; ++i)
        fake->AddDataObject(QString("data %1").arg(i));
    fake->AddContainer("first");
    fake->AddContainer("second");
    // The fake replaces the editor's card before connecting and refreshing, so the nodes are built
    // from its objects.
    zeph->m_cciCard = fake;
    ASSERT_TRUE(fake->Connect(kFakeReader));
    zeph->RefreshDigIDPane();
    // Answers Yes in advance, so the renames below ask nothing.
    vrlZeph::RecordValue(vrlZeph::MsgKind::ChangeOjectNameMsg) = 2;
    for (const char* key : {"dataobj12", "cont2"}) {
        Select(key);
        std::int16_t cancel = 1;
        QString name = QString("new ") + key;
        zeph->tvwDigIDs_AfterLabelEdit(cancel, name);
        EXPECT_EQ(cancel, 0);
    }
    // Keys count from 1 and the fake's lists from 0: "dataobj12" is entry 11, "cont2" entry 1.
    EXPECT_EQ(fake->dataObjects[11]->label, "new dataobj12");
    EXPECT_EQ(fake->containers[1]->label, "new cont2");
    EXPECT_EQ(fake->dataObjects[0]->label, "data 1");
    // A write the card refuses: the old text stays, no message.
    fake->raises["Label"] = static_cast<std::int32_t>(0x80100069U);
    Select("dataobj1");
    std::int16_t cancel = 0;
    QString name = "refused";
    zeph->tvwDigIDs_AfterLabelEdit(cancel, name);
    // The failed write is reported through cancel alone, and the error does not reach trapped.
    EXPECT_EQ(cancel, 1);
    EXPECT_TRUE(trapped.empty());
    vrlZeph::ZeroRecordValues();
}

TEST_F(TreeEvents, DeleteF2AndF5ActPerStyle)
{
    struct Case {
        const char* name;
        std::int32_t style;
        const char* selected; // empty: none
        // The key code passed to the handler: 46 is Delete, 113 F2 and 116 F5.
        std::int16_t key;
        bool deletes, edits, refreshes;
    };
    const Case cases[] = {
        {"admin Delete", vrlZeph::AdminStyle, "dataobj1", 46, true, false, false},
        {"admin F2", vrlZeph::AdminStyle, "dataobj1", 113, false, true, false},
        {"admin F5", vrlZeph::AdminStyle, "dataobj1", 116, false, false, true},
        {"admin F5 without a node", vrlZeph::AdminStyle, "", 116, false, false, false},
        {"admin F2 without a node", vrlZeph::AdminStyle, "", 113, false, false, false},
        {"user Delete", vrlZeph::UserStyle, "cert1", 46, false, false, false},
        {"user F2", vrlZeph::UserStyle, "cert1", 113, false, false, false},
        {"user F5 without a node", vrlZeph::UserStyle, "", 116, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.style);
        Show();
        int edits = 0;
        // BeforeLabelEdit is raised when an edit begins, so counting it tells whether F2 opened
        // the editor.
        QObject::connect(zeph->tvwDigIDs, &CTreeView::BeforeLabelEdit, [&](std::int16_t&) { ++edits; });
        if (*c.selected) {
            Select(c.selected);
            zeph->tvwDigIDs_Click();
        } else {
            zeph->tvwDigIDs->SetSelectedItem(nullptr);
        }
        // The answer and the PIN are prepared in every case; where the key should do nothing, an
        // unwanted deletion would run through and be counted instead of hanging.
        MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
        dialogs.actions = {DialogScript::EnterPin("1234")};
        // Connecting has raised events of its own; only those caused by the key may remain for the
        // check.
        events.clear();
        std::int16_t code = c.key;
        zeph->tvwDigIDs_KeyDown(code, 1); // Shift is never looked at
        // A PIN entry that was not used must not wait for a later dialog.
        dialogs.actions.clear();
        EXPECT_EQ(MsgBoxDouble::allShown.size(), c.deletes ? 1U : 0U);
        EXPECT_EQ(edits, c.edits ? 1 : 0);
        // Only a refresh consumes the key by setting its code to 0; Delete and F2 leave it as it
        // was, even when they act.
        EXPECT_EQ(code, c.refreshes ? 0 : c.key);
        if (c.refreshes) {
            // F5 shows itself to the host as a disconnect followed by a connect.
            EXPECT_EQ(HostEvents(events), (QStringList{"ButtonConnect False", "ButtonConnect True"}));
        }
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(TreeEvents, ADoubleClickOpensThePropertiesOfTheCertificate)
{
    // Emptied and filled in a fixed order, so the store holds just two certificates and number 2
    // exists.
    std::filesystem::remove_all(UserStore("MY"));
    AddToStore("My", digitalid_testing::IssuerDer());
    AddToStore("My", digitalid_testing::AlphaDer());
    Start();
    // The store is read separately to get the subject the first dialog should show.
    CSILib::CertPtr second = CSILib::CreateStores()->StoreNamed("My")->ItemAt(2);
    Select("regcert:My:2");
    zeph->tvwDigIDs_DblClick();
    Select("cert2HL");
    zeph->tvwDigIDs_DblClick();
    // A store is no certificate: three double clicks, but only two dialogs are expected.
    Select("storeMy");
    zeph->tvwDigIDs_DblClick();
    const auto dialogs = zeph->findChildren<vrlZeph::frmCertProps*>();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[0]->isVisible());
    // Not modal, which is why the double click returns and a second dialog can open beside the
    // first.
    EXPECT_FALSE(dialogs[0]->isModal());
    EXPECT_EQ(dialogs[0]->lvwCerts->SubItem(7), vrlZeph::NameText(second->Subject()));
    // The undecoded card certificate: its two rows.
    EXPECT_EQ(dialogs[1]->lvwCerts->ItemCount(), 2);
    for (auto* dialog : dialogs)
        dialog->cmdOK->click();
    QApplication::processEvents();
    EXPECT_TRUE(trapped.empty());
}

} // namespace
