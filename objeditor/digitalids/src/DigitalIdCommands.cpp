// The six commands beside the digital-ID tree: export a card certificate into
// the computer's store, delete the selected object, clear the card, rebuild
// the tree, save a certificate to a file and make a container the default.
#include "DigitalIdNodes.h"
#include "Place.h"
#include "Procedure.h"

#include "vrlZeph/Zeph.h"

#include "ax/Error.h"
#include "ax/Runtime.h"

#include <iterator>

namespace vrlZeph {
namespace {

// The command's card transaction: begun where the command needs the card.
class OpenTransaction : public TransactionLevel {
public:
    explicit OpenTransaction(Zeph& zeph) : TransactionLevel(zeph, false) {}
};

// Chosen by the node's picture, not its key, so card and store certificates, which share the
// picture "cert", both read "certificate".
QString KindWord(const QString& picture)
{
    if (picture == "cert")
        return "certificate";
    if (picture == "PriKey")
        return "private key";
    if (picture == "PubKey")
        return "public key";
    if (picture == "DataObj")
        return "data object";
    if (picture == "Container")
        return "container and all it's objects";
    return {};
}

// The success and failure messages of the commands.
void Success(Zeph& zeph, const QString& text)
{
    handleMsgBox(zeph, zeph.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardMsg), StandardMsg, 2, text,
                 ax::vbInformation, ax::vbOKOnly, 0, "Zeph", "Zeph", false);
}

void Failure(Zeph& zeph, const QString& text, const QString& title)
{
    handleMsgBox(zeph, zeph.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text,
                 ax::vbExclamation, ax::vbOKOnly, 0, title, title, true);
}

// DeleteObject sends false before it rebuilds the card's nodes and true after; cmdDigID_Click ends
// by sending true.
void Raise(Zeph& zeph, bool enabled)
{
    emit zeph.ButtonConnect(enabled);
}

// What a command sees of its call: the selected node and its key, and the
// stores, made at the first lookup of the call.
struct Command {
    Zeph& z;
    CNode* node;
    QString key;
    CSILib::StoresPtr stores;

    // Commands that work only on the card never call this and so never open the computer's stores.
    CSILib::Stores& Stores()
    {
        if (!stores)
            stores = CSILib::CreateStores();
        return *stores;
    }
    // The PIN kept over the disconnection that would empty it.
    void ReconnectKeepingPin()
    {
        // The order matters: copy the PIN, disconnect, then put the PIN and its verified flag back
        // before ConnectToReader runs. QString shares its text between copies, but fill detaches
        // pin first, so overwriting the local copy leaves the member's PIN intact.
        QString pin = z.m_strUserPIN;
        z.DisconnectFromReader();
        z.m_strUserPIN = pin;
        pin.fill(QChar(0));
        z.m_bPINVerified = true;
        z.ConnectToReader(z.GetReader());
    }
};

// Keys such as "cert3" or "cert1HL" pass; "regcert:My:2" does not, because the test looks at the
// start of the key.
void ExportToRegistry(Command& c)
{
    if (c.node && c.key.startsWith("cert"))
        c.z.ExportCertToRegistry(TagCert(*c.node));
}

// Asks first, then deletes along one of two paths: a store certificate through the computer's
// stores, without a PIN, or a card object after VerifyPIN. Other nodes, such as a store, fall
// through to the last branch and nothing is deleted.
void DeleteObject(Command& c)
{
    Zeph& z = c.z;
    CNode* node = c.node;
    const QString& key = c.key;
    if (!node)
        return;
    const QString question =
        "Are you sure you want to delete this " + KindWord(node->Image()) + "?\r\n\r\n" + node->Text();
    if (handleMsgBox(z, z.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::DeleteIdentityObjectMsg), StandardMsg, 14,
                     question, ax::vbQuestion, ax::vbYesNo, ax::vbDefaultButton2, "Delete Identity", "Zeph",
                     false) != ax::vbYes)
        return;
    // Declared after the question is answered, so the card is not held while the message box
    // waits.
    OpenTransaction transaction(z);
    if (z.m_bConnected) {
        transaction.Begin();
        // The member keeps the object alive, so the plain pointer sent with SyncLog stays valid
        // after this block.
        z.iopCardEvents = z.m_cciCard->GetIOPCard();
        QObject* card = z.iopCardEvents.get();
        emit z.SyncLog(card);
    }
    if (key.startsWith("regcert:")) {
        const StoreCertKey at = ParseStoreCertKey(key);
        if (StoreCert(c.Stores(), at)->Delete()) {
            Success(z, "Certificate deleted!");
            // The whole store is listed again because the keys carry positions: once item 2 of 3
            // is deleted, the old third certificate must become "regcert:My:2". The check comes
            // first because Item() throws when there is no such node.
            if (z.NodeExists("store" + at.store))
                z.RefreshRegistryStore(&z.tvwDigIDs->Nodes().Item("store" + at.store), &c.Stores());
        } else {
            Failure(z, "Could not delete the certificate", "Zeph -CreateFile");
        }
        transaction.End();
    } else if (key.startsWith("cert") || key.startsWith("prikey") || key.startsWith("pubkey") ||
               key.startsWith("dataobj") || key.startsWith("cont")) {
        ax::Screen::SetMousePointer(ax::vbDefault);
        if (!z.VerifyPIN()) {
            transaction.End();
        } else {
            ax::Screen::SetMousePointer(ax::vbHourglass);
            // Data-object and container nodes hold a number, which is looked up in the card's
            // collection; certificate and key nodes hold the object itself.
            if (key.startsWith("dataobj"))
                CardDataObject(*z.m_cciCard, TagNumber(*node))->Delete();
            else if (key.startsWith("cont"))
                CardContainer(*z.m_cciCard, TagNumber(*node))->Delete();
            else
                TagObject(*node)->Delete();
            // Ended before the reconnect, which drops the connection this transaction was opened
            // on.
            transaction.End();
            c.ReconnectKeepingPin();
            Raise(z, false);
            // The rebuild removes the nodes under "Card", so node must not be used from here on.
            // key refers to the command's own copy of the text and stays valid.
            z.RefreshDigIDPane();
            Raise(z, true);
        }
    } else {
        transaction.End();
    }
    z.tvwDigIDs->setFocus();
}

void ClearCard(Command& c)
{
    Zeph& z = c.z;
    if (handleMsgBox(z, z.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::DeleteCardDataMsg), StandardMsg, 13,
                     "Are you sure you want to delete all the data on this card?", ax::vbQuestion, ax::vbYesNo,
                     ax::vbDefaultButton2, "Delete Identity", "Zeph -Delete Identity", false) != ax::vbYes)
        return;
    OpenTransaction transaction(z);
    transaction.Begin();
    z.iopCardEvents = z.m_cciCard->GetIOPCard();
    QObject* card = z.iopCardEvents.get();
    emit z.SyncLog(card);
    // A card that is not personalized is turned away before a PIN is asked for, and a failed PIN
    // leaves the card as it was.
    if (!z.m_cciCard->IsPersonalized() || !z.VerifyPIN())
        return;
    z.m_cciCard->Clear();
    // Ended before the nested Refresh command, which disconnects from the reader when a card is
    // connected.
    transaction.End();
    z.cmdDigID_Click(3);
}

void Refresh(Command& c)
{
    Zeph& z = c.z;
    // All six go off while the tree is empty or half built; the ending of cmdDigID_Click sets them
    // again.
    for (int i : {0, 1, 2, 3, 4, 5})
        z.cmdDigID[static_cast<std::size_t>(i)]->SetEnabled(false);
    // Clearing deletes the selected node too, so c.node must not be used after this.
    z.tvwDigIDs->Nodes().Clear();
    z.tvwDigIDs->Nodes().Add({}, "MyComputer", "My Computer", "mycomputer", "mycomputer");
    z.RefreshRegistryCerts();
    if (z.m_bConnected)
        c.ReconnectKeepingPin();
}

// Works in two halves around the file dialog: what depends on the node is taken before it, and the
// certificate is decoded or looked up after it. Nodes that are neither kind of certificate leave
// cert empty, and the command ends without a message.
void SaveAs(Command& c)
{
    Zeph& z = c.z;
    if (!c.node)
        return;
    // Taken before the file dialog, which runs events: a card removal among
    // them deletes the node.
    RUDEdi::CertPtr cardCert;
    // The shared pointer keeps the certificate object alive even if its node is deleted during the
    // dialog.
    if (c.key.startsWith("cert"))
        cardCert = TagCert(*c.node);
    const RUDEdi::CardPtr card = z.m_cciCard;
    // From here only c.key is used, which is a copy of the node's text.
    c.node = nullptr;
    z.dlgMain.DialogTitle = "Save Certificate As...";
    z.dlgMain.Filter = "Security Certificate (*.crt)|*.crt";
    z.dlgMain.CancelError = true;
    z.dlgMain.InitDir = z.ZephPath();
    try {
        z.dlgMain.ShowSave();
    } catch (...) {
        return; // cancelled or failed: no message
    }
    CSILib::CertPtr cert;
    if (cardCert) {
        // Another pointer, or null, means the card was removed or replaced while the dialog ran,
        // so the certificate held here no longer belongs to the present card.
        if (z.m_cciCard != card)
            return; // the card went while the file was chosen
        cert = cardCert->Decoded();
        if (!cert)
            throw ax::RuntimeError(13, kModuleName, "Type mismatch");
    } else if (c.key.startsWith("regcert:")) {
        cert = StoreCert(c.Stores(), ParseStoreCertKey(c.key));
    }
    if (!cert)
        return;
    if (cert->SaveToFile(z.dlgMain.FileName))
        Success(z, "Certificate successfully saved!");
    else
        Failure(z, "Certificate save failed!", "Zeph -CreateFile");
}

void SetDefault(Command& c)
{
    // The prefix selects container nodes, whose tag is the container's number. The Refresh that
    // follows rebuilds the tree, so the " (default)" mark moves to the new container.
    if (!c.node || !c.key.startsWith("cont"))
        return;
    CardContainer(*c.z.m_cciCard, TagNumber(*c.node))->SetIsDefault(true);
    c.z.cmdDigID_Click(3);
}

// The commands by button index.
constexpr void (*kCommands[])(Command&) = {ExportToRegistry, DeleteObject, ClearCard, Refresh, SaveAs, SetDefault};

} // namespace

// A button's place in this table is the Index that cmdDigID_Click looks up in kCommands, so both
// tables must keep the same order.
void Zeph::BuildDigIDButtons(QWidget& page)
{
    struct Button {
        const char* caption;
        const char* tip;
    };
    // By index; FormLayout() stands them in one column right of the tree.
    static const Button buttons[] = {
        {"E&xport to Registry...", "Export certificate to registry"},
        {"Delete &Object", "Delete selected object"},
        {"C&lear Card", "Clear card of all digital credentials"},
        {"&Refresh", "Refresh Digital IDs"},
        {"&Save As...", "Save certificate to a file"},
        {"S&et Default", "Set selected container as the default container"},
    };
    for (int i = 0; i < 6; ++i) {
        auto* button = PlaceOnForm<ax::CommandButton>(&page, "cmdDigID", i, buttons[i].caption);
        button->SetToolTipText(buttons[i].tip);
        // Only Refresh works without a selection or a card.
        button->SetEnabled(i == 3);
        // i is captured by value because the loop is long over when a click arrives.
        connect(button, &ax::CommandButton::Click, this, [this, i] { cmdDigID_Click(static_cast<std::int16_t>(i)); });
        cmdDigID.push_back(button);
    }
    CTreeView* tree = tvwDigIDs;
    connect(tree, &CTreeView::Click, this, [this] { tvwDigIDs_Click(); });
    connect(tree, &CTreeView::MouseDown, this, &Zeph::tvwDigIDs_MouseDown);
    connect(tree, &CTreeView::OLEStartDrag, this, &Zeph::tvwDigIDs_OLEStartDrag);
    connect(tree, &CTreeView::OLEDragOver, this, &Zeph::tvwDigIDs_OLEDragOver);
    connect(tree, &CTreeView::OLEGiveFeedback, this, &Zeph::tvwDigIDs_OLEGiveFeedback);
    connect(tree, &CTreeView::OLEDragDrop, this, &Zeph::tvwDigIDs_OLEDragDrop);
    connect(tree, &CTreeView::OLECompleteDrag, this, &Zeph::tvwDigIDs_OLECompleteDrag);
    connect(tree, &CTreeView::BeforeLabelEdit, this, &Zeph::tvwDigIDs_BeforeLabelEdit);
    connect(tree, &CTreeView::AfterLabelEdit, this, &Zeph::tvwDigIDs_AfterLabelEdit);
    connect(tree, &CTreeView::KeyDown, this, &Zeph::tvwDigIDs_KeyDown);
    connect(tree, &CTreeView::DblClick, this, [this] { tvwDigIDs_DblClick(); });
}

// Runs a command by its index, for the buttons and also for commands that end in a Refresh by
// calling this with 3. An index outside 0 to 5 runs no command but still goes through the common
// ending.
void Zeph::cmdDigID_Click(std::int16_t Index)
{
    Procedure("cmdDigID_Click", [&] {
        CNode* node = tvwDigIDs->SelectedItem();
        Command command{*this, node, node ? node->Key() : QString(), nullptr};
        if (Index >= 0 && static_cast<std::size_t>(Index) < std::size(kCommands))
            kCommands[Index](command);
    });
    // The common ending, however the command ended: the buttons follow the
    // selection the command left (a deleted node's place is taken by another).
    ax::Screen::SetMousePointer(ax::vbDefault);
    Procedure("cmdDigID_Click", [&] { UpdateDigIDButtons(); });
    cmdDigID[3]->SetEnabled(true);
    Raise(*this, true);
}

// Validates the certificate, exports it and lists the changed stores again, with one message for
// the result. No step's error stops the ones after it, so the closing EndTransaction is reached.
void Zeph::ExportCertToRegistry(const RUDEdi::CertPtr& cert)
{
    Procedure("ExportCertToRegistry", [&] {
        // Each step's error is passed over; in a test it counts as the test failing.
        auto passOver = [](auto&& step) {
            try {
                step();
            } catch (...) {
            }
        };
        auto test = [](auto&& check) {
            try {
                return check();
            } catch (...) {
                return false;
            }
        };
        passOver([&] { BeginTransaction(); });
        // A null certificate counts as one that failed validation.
        if (!test([&] { return cert && cert->Validate(); })) {
            passOver([&] {
                Failure(*this, "Could not validate the certificate.  It may be expired or revoked.", "Zeph");
            });
        } else if (!test([&] { return cert->ExportToRegistry(); })) {
            passOver([&] {
                Failure(*this,
                        "Could not export the certificate to the registry.  It may be damaged or not be part of a "
                        "container group.",
                        "Zeph");
            });
        } else {
            passOver([&] { Success(*this, "Certificate successfully exported to the registry"); });
            CSILib::StoresPtr stores;
            // If this fails, stores stays null and RefreshRegistryStore returns without touching
            // the tree.
            passOver([&] { stores = CSILib::CreateStores(); });
            for (const char* store : {"storeMy", "storeRoot"})
                passOver([&] {
                    // In the user style only the "my" store is listed, so the node for the root
                    // store may not be there.
                    if (NodeExists(store))
                        RefreshRegistryStore(&tvwDigIDs->Nodes().Item(store), stores.get());
                });
        }
        EndTransaction();
    });
}

} // namespace vrlZeph
