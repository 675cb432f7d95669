// How a rename in the tree ends when the person does something else: a click
// on another node ends the edit, the card is pulled (and put back) while the
// question is open. Through the tree's own editor on a simulated Java card,
// the card read back through a connection of the card library of its own.
#include "CommandFixture.h"

#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "iop/SimulatedReaders.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

namespace {

using namespace command_testing;
using vrlZeph::CTreeView;

// Every label on the card, one "kind label" line each, sorted.
QStringList CardLabels()
{
    cci::CCardHandle card(iop::testing::kReader);
    card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
    QStringList lines;
    auto add = [&](const char* kind, const std::string& label) { lines << QString(kind) + " " + label.c_str(); };
    for (const cci::CContainerHandle& container : card->ContainerList())
        add("container", container->Name());
    for (int zone = 0; zone < 4; ++zone) {
        try {
            for (const auto& c : card->Certificates(zone))
                add("cert", c->Label());
            for (const auto& k : card->PublicKeys(zone))
                add("pubkey", k->Label());
            for (const auto& k : card->PrivateKeys(zone))
                add("prikey", k->Label());
            for (const auto& d : card->DataObjects(zone))
                add("data", d->Label());
        } catch (const scu::Exception&) { // a zone the card does not use
        }
    }
    lines.sort();
    return lines;
}

// The labels after one object took a new name.
QStringList Renamed(QStringList labels, const QString& from, const QString& to)
{
    const qsizetype at = labels.indexOf(from);
    EXPECT_GE(at, 0) << from.toStdString();
    if (at >= 0)
        labels[at] = to;
    labels.sort();
    return labels;
}

class RenameEnd : public CommandTest {
protected:
    // A new card and the editor shown, connected to it.
    void Begin()
    {
        Start();
        zeph->resize(400, 454);
        zeph->show();
        QApplication::processEvents();
        original = CardLabels();
    }

    QPoint Centre(const QString& key)
    {
        CNode& node = zeph->tvwDigIDs->Nodes().Item(key);
        node.EnsureVisible();
        zeph->tvwDigIDs->scrollToItem(node.Item());
        QApplication::processEvents();
        return zeph->tvwDigIDs->visualItemRect(node.Item()).center();
    }

    // F2 on the node, the new name typed into the tree's own editor; the
    // editor is left open.
    QLineEdit* Type(const QString& key, const QString& name)
    {
        Select(key);
        CTreeView* tree = zeph->tvwDigIDs;
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_F2);
        auto* editor = tree->viewport()->findChild<QLineEdit*>();
        if (!editor)
            return nullptr;
        editor->selectAll();
        QTest::keyClicks(editor, name);
        return editor;
    }

    // Until the question was asked and answered, and the queued end has run.
    void WaitForTheQuestion()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!MsgBoxDouble::allShown.empty() && MsgBoxDouble::waiting.empty() &&
                                     MsgBoxDouble::script.empty(),
                                 10000);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString Text(const QString& key) { return zeph->tvwDigIDs->Nodes().Item(key).Text(); }

    QStringList original;
};

// A click on another node ends the edit: the name goes to the object the
// edit was started on, on the card and in the tree.
TEST_F(RenameEnd, AClickOnAnotherNodeRenamesTheNodeTheEditStartedOn)
{
    struct Case {
        const char* edited;
        const char* clicked;
        const char* before; // the edited object's label line
        const char* name;
    };
    const Case cases[] = {
        {"cert1", "pubkey1", "cert Alpha", "Signing ID"},     // the tags' objects
        {"pubkey2", "prikey2", "pubkey beta pub", "beta public"},
        {"dataobj1", "cont2", "data data one", "first data"}, // objects found by their key's number
        {"cont2", "dataobj2", "container empty", "spare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edited);
        Begin();
        const QString clickedBefore = Text(c.clicked);
        QLineEdit* editor = Type(c.edited, c.name);
        ASSERT_NE(editor, nullptr);
        MsgBoxDouble::script = {MsgBoxDouble::Answer(kYes)};
        QTest::mouseClick(zeph->tvwDigIDs->viewport(), Qt::LeftButton, {}, Centre(c.clicked));
        WaitForTheQuestion();
        ASSERT_EQ(MsgBoxDouble::allShown.size(), 1U);
        EXPECT_EQ(zeph->tvwDigIDs->SelectedItem()->Key(), c.clicked);
        EXPECT_TRUE(Text(c.edited).startsWith(c.name)) << Text(c.edited).toStdString();
        EXPECT_EQ(Text(c.clicked), clickedBefore);
        zeph->DisconnectFromReader();
        EXPECT_EQ(CardLabels(), Renamed(original, c.before, QString(c.before).section(' ', 0, 0) + " " + c.name));
        EXPECT_TRUE(trapped.empty());
    }
}

// The card pulled while the question is open, then Yes: nothing is written
// (the connection the edit belonged to is gone), nothing freed is used, and
// the card, put back, connects again with its old names.
TEST_F(RenameEnd, ACardPulledDuringTheQuestionTakesNoName)
{
    struct Case {
        const char* name;
        const char* edited;
        bool putBack; // at once, while the question is still open
    };
    const Case cases[] = {
        {"certificate, pulled", "cert1", false},
        {"certificate, pulled and put back", "cert1", true},
        {"container, pulled and put back", "cont3", true},
        {"data object, pulled", "dataobj2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        zeph->SetAutoConnect(true);
        ASSERT_NE(Type(c.edited, "never written"), nullptr);
        MsgBoxDouble::script = {[&](MsgBoxDouble& box) {
            QMetaObject::invokeMethod(
                &box,
                [&] {
                    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
                    system->RaiseCardRemoved(iop::testing::kReader);
                    if (c.putBack) {
                        iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
                        system->RaiseCardInserted(iop::testing::kReader);
                    }
                    box.Reply(kYes);
                },
                Qt::QueuedConnection);
            return box.Wait();
        }};
        QTest::keyClick(zeph->tvwDigIDs->viewport()->findChild<QLineEdit*>(), Qt::Key_Return);
        WaitForTheQuestion();
        // The question alone: the insertion under it asked nothing.
        EXPECT_EQ(MsgBoxDouble::allShown.size(), 1U);
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_FALSE(zeph->NodeExists(c.edited));
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        if (!c.putBack)
            iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
        EXPECT_EQ(CardLabels(), original);
        Connect();
        EXPECT_TRUE(zeph->NodeExists(c.edited));
        EXPECT_FALSE(Text(c.edited).startsWith("never written"));
        EXPECT_TRUE(trapped.empty());
    }
}

} // namespace
