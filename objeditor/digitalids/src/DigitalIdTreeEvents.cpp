// The digital-ID tree's events: the command buttons kept in step with the
// selected node, renaming card objects in place, the keys Delete, F2 and F5,
// the properties dialog on a double click, and dragging a card certificate
// onto the computer's branch.
#include "DigitalIdNodes.h"
#include "Procedure.h"

#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmCertProps.h"

#include "ax/Runtime.h"

namespace vrlZeph {
namespace {

// Node groups that share one rule for the command buttons. UpdateDigIDButtons switches over them
// without a default, so a new kind needs its own case there or its buttons stay off.
enum class NodeKind { Card, Cert, KeyOrData, Container, StoreCert, Other };

// Sorts a node by its key, case-sensitively: "Card" must match whole, the rest by prefix, so
// "cert7" gives Cert. "regcert:" begins with "r" and so never falls into the "cert" test above it.
NodeKind KindOf(const QString& key)
{
    if (key == "Card")
        return NodeKind::Card;
    if (key.startsWith("cert"))
        return NodeKind::Cert;
    if (key.startsWith("prikey") || key.startsWith("pubkey") || key.startsWith("dataobj"))
        return NodeKind::KeyOrData;
    if (key.startsWith("cont"))
        return NodeKind::Container;
    if (key.startsWith("regcert:"))
        return NodeKind::StoreCert;
    return NodeKind::Other;
}

// Whole keys are compared, so a node inside one of these branches is no target itself.
bool IsDropTarget(const QString& key)
{
    return key == "storeMy" || key == "registryRoot" || key == "MyComputer";
}

} // namespace

void Zeph::tvwDigIDs_Click()
{
    Procedure("tvwDigIDs_Click", [&] { UpdateDigIDButtons(); });
}

void Zeph::tvwDigIDs_NodeClick(CNode*)
{
    Procedure("tvwDigIDs_NodeClick", [&] { UpdateDigIDButtons(); });
}

// Switches the buttons off first and then turns on what the selected node allows, so a button that
// a case does not name ends up disabled.
void Zeph::UpdateDigIDButtons()
{
    // Index 3 is left out: its state does not depend on the selection and stays as it was.
    for (int i : {0, 1, 2, 4, 5})
        cmdDigID[static_cast<std::size_t>(i)]->SetEnabled(false);
    CNode* node = tvwDigIDs->SelectedItem();
    if (!node)
        return;
    const bool admin = m_interfaceStyle == AdminStyle;
    auto set = [&](int index, bool on) { cmdDigID[static_cast<std::size_t>(index)]->SetEnabled(on); };
    // The admin style overrides the single permissions; in other styles the member flags decide.
    const bool deleteObject = admin || m_deleteObject;
    const bool clearCard = admin || m_clearCard;
    switch (KindOf(node->Key())) {
    case NodeKind::Card:
        set(2, clearCard);
        break;
    case NodeKind::Cert:
        set(0, true);
        set(1, deleteObject);
        set(2, clearCard);
        set(4, TagCert(*node)->IsDecoded());
        break;
    case NodeKind::KeyOrData:
        set(1, deleteObject);
        set(2, clearCard);
        break;
    case NodeKind::Container:
        set(1, deleteObject);
        set(2, clearCard);
        set(5, admin || m_setDefaultContainer);
        break;
    // A store certificate is not on the card, so the clear-card button stays off; button 4 needs
    // no decoding test here.
    case NodeKind::StoreCert:
        set(1, deleteObject);
        set(4, true);
        break;
    case NodeKind::Other:
        break;
    }
}

// Starts a drag when the mouse goes down on a card certificate. The buttons are set here by hand
// to the same states that UpdateDigIDButtons gives a Cert node.
void Zeph::tvwDigIDs_MouseDown(std::int16_t, std::int16_t, float X, float Y)
{
    Procedure("tvwDigIDs_MouseDown", [&] {
        CNode* node = tvwDigIDs->HitTest(X, Y);
        // The first four letters are compared without regard to case. "regcert:" yields "regc", so
        // store certificates cannot be dragged.
        if (!node || node->Key().left(4).toLower() != "cert")
            return;
        const bool admin = m_interfaceStyle == AdminStyle;
        cmdDigID[0]->SetEnabled(true);
        cmdDigID[5]->SetEnabled(false);
        cmdDigID[1]->SetEnabled(admin || m_deleteObject);
        cmdDigID[2]->SetEnabled(admin || m_clearCard);
        cmdDigID[4]->SetEnabled(TagCert(*node)->IsDecoded());
        // Must come before OLEDrag: the start-drag handler takes the dragged key from the selected
        // node.
        tvwDigIDs->SetSelectedItem(node);
        tvwDigIDs->OLEDrag();
    });
}

// Puts the node's key into the drag as text, not the certificate. The drop handler finds the node
// again by that key.
void Zeph::tvwDigIDs_OLEStartDrag(CDataObject& Data, std::int32_t& AllowedEffects)
{
    Procedure("tvwDigIDs_OLEStartDrag", [&] {
        CNode* node = tvwDigIDs->SelectedItem();
        if (!node)
            throw ax::RuntimeError(91, kModuleName, "Object variable not set");
        Data.SetData(node->Key(), CDataObject::vbCFText);
        AllowedEffects = 1; // copy
    });
}

void Zeph::tvwDigIDs_OLEDragOver(CDataObject&, std::int32_t&, std::int16_t, std::int16_t, float X, float Y,
                                 std::int16_t)
{
    Procedure("tvwDigIDs_OLEDragOver", [&] {
        // The position 0, 0 counts as being over no node, which puts the default pointer back.
        CNode* node = X == 0 && Y == 0 ? nullptr : tvwDigIDs->HitTest(X, Y);
        if (!node) {
            ax::Screen::SetMousePointer(ax::vbDefault);
            return;
        }
        // The selection follows the pointer during a drag, so by the time of the drop it no longer
        // tells which certificate is being dragged.
        tvwDigIDs->SetSelectedItem(node);
        ax::Screen::SetMousePointer(IsDropTarget(node->Key()) ? ax::vbDefault : ax::vbNoDrop);
    });
}

// Reads the pointer that the drag-over handler set last: while it is vbNoDrop the default cursors
// are turned off so that it stays visible.
void Zeph::tvwDigIDs_OLEGiveFeedback(std::int32_t&, bool& DefaultCursors)
{
    DefaultCursors = ax::Screen::MousePointer() != ax::vbNoDrop;
}

// Exports the dragged certificate to the registry. The target is tested again here, because the
// drag-over handler changes just the pointer and refuses nothing.
void Zeph::tvwDigIDs_OLEDragDrop(CDataObject& Data, std::int32_t&, std::int16_t, std::int16_t, float X, float Y)
{
    Procedure("tvwDigIDs_OLEDragDrop", [&] {
        CNode* node = tvwDigIDs->HitTest(X, Y);
        if (!node || !IsDropTarget(node->Key()))
            return;
        // Only a drag that started in this tree: the text of another
        // application's drag could name any certificate of the card.
        if (Data.Source() != tvwDigIDs || !Data.GetFormat(CDataObject::vbCFText))
            return;
        const QString key = Data.GetData(CDataObject::vbCFText);
        // The node may have left the tree since the drag began, for example after a refresh.
        if (!NodeExists(key))
            return;
        const QVariant tag = tvwDigIDs->Nodes().Item(key).Tag();
        // A tag of another type would make value() return an empty pointer, so it is turned away
        // before the export.
        if (tag.typeId() != QMetaType::fromType<RUDEdi::CertPtr>().id())
            return;
        ExportCertToRegistry(tag.value<RUDEdi::CertPtr>());
    });
}

// Without this a vbNoDrop pointer from the last drag-over would remain after the drag.
void Zeph::tvwDigIDs_OLECompleteDrag(std::int32_t&)
{
    ax::Screen::SetMousePointer(ax::vbDefault);
}

// Refuses the edit first and allows it just for the five prefixes, so with no selection, or on a
// "Card" or "regcert:" node, the label cannot be edited.
void Zeph::tvwDigIDs_BeforeLabelEdit(std::int16_t& Cancel)
{
    Procedure("tvwDigIDs_BeforeLabelEdit", [&] {
        Cancel = 1;
        CNode* node = tvwDigIDs->SelectedItem();
        if (!node)
            return;
        const QString key = node->Key();
        for (const char* prefix : {"cert", "prikey", "pubkey", "dataobj", "cont"})
            if (key.startsWith(prefix))
                Cancel = 0;
    });
}

// Writes the new name to the card object. Cancel starts at 1 and becomes 0 once SetLabel has
// returned, so after a refusal, a lost card or a failed write the tree keeps the old text.
void Zeph::tvwDigIDs_AfterLabelEdit(std::int16_t& Cancel, QString& NewString)
{
    Cancel = 1;
    Procedure("tvwDigIDs_AfterLabelEdit", [&] {
        // The node the edit was started on, not the one a click that ended it selected.
        CNode* node = tvwDigIDs->EditedItem();
        if (!node)
            node = tvwDigIDs->SelectedItem();
        if (!node)
            return;
        // What the write needs is taken now: the question runs events, and a
        // card removal among them disconnects the card and deletes the node.
        const QString key = node->Key();
        // Certificates and keys are reached through the node's tag, so they are fetched before the
        // question. Data objects and containers are looked up by key afterwards.
        RUDEdi::CardObjectPtr object;
        for (const char* prefix : {"cert", "prikey", "pubkey"})
            if (key.startsWith(prefix))
                try {
                    // A failure leaves object null, and the write below then returns with Cancel
                    // still 1.
                    object = TagObject(*node);
                } catch (const ax::RuntimeError&) {
                }
        // Holding this pointer keeps the old card object alive, so its address cannot be reused
        // and the comparison after the question is reliable.
        const RUDEdi::CardPtr card = m_cciCard;
        node = nullptr;
        if (handleMsgBox(*this, ksmMsgBox, mwsYesNo, RecordValue(MsgKind::ChangeOjectNameMsg), StandardMsg, 15,
                         "Are you sure you want to change this object's name?  Doing this may affect other programs "
                         "that depend on this name.",
                         ax::vbQuestion, ax::vbYesNo, 0, "Zeph", "Zeph", false) != ax::vbYes) {
            Cancel = 1;
            return;
        }
        // The card the edit was started on has gone meanwhile (every disconnection
        // replaces the card object): nothing to write to.
        if (m_cciCard != card || !card)
            return;
        // A failure from here on ends the handler silently with Cancel as it is.
        try {
            for (const char* prefix : {"cert", "prikey", "pubkey"})
                if (key.startsWith(prefix)) {
                    if (!object)
                        return;
                    object->SetLabel(NewString);
                    Cancel = 0;
                }
            if (key.startsWith("dataobj")) {
                // mid(7) drops "dataobj" and mid(4) below drops "cont", so "dataobj12" looks up
                // "12".
                CardDataObject(*card, key.mid(7))->SetLabel(NewString);
                Cancel = 0;
            }
            if (key.startsWith("cont")) {
                CardContainer(*card, key.mid(4))->SetLabel(NewString);
                Cancel = 0;
            }
        } catch (...) {
        }
    });
}

// Outside the admin style F5 is the one key that acts, and it needs no selection; in the admin
// style it does. KeyCode is set to 0 after F5 so that the key is not handled further.
void Zeph::tvwDigIDs_KeyDown(std::int16_t& KeyCode, std::int16_t)
{
    constexpr std::int16_t vbKeyDelete = 46, vbKeyF2 = 113, vbKeyF5 = 116;
    Procedure("tvwDigIDs_KeyDown", [&] {
        // Each step runs even when an earlier one failed.
        auto refresh = [&] {
            // A Procedure around each step traps its error there, so the later steps still run.
            auto step = [](const char* name, auto&& body) { Procedure(name, body); };
            step("tvwDigIDs_KeyDown", [&] { BeginTransaction(); });
            step("tvwDigIDs_KeyDown", [&] { m_cciCard->Refresh(); });
            bool enabled = false;
            step("tvwDigIDs_KeyDown", [&] { emit ButtonConnect(enabled); });
            step("tvwDigIDs_KeyDown", [&] { RefreshDigIDPane(); });
            enabled = true;
            // Sent even after a failed reload, so that what the first signal switched off is
            // switched on again.
            step("tvwDigIDs_KeyDown", [&] { emit ButtonConnect(enabled); });
            step("tvwDigIDs_KeyDown", [&] { EndTransaction(); });
        };
        if (m_interfaceStyle == AdminStyle) {
            // Testing the button applies the same rules to the key as to a click on it.
            if (KeyCode == vbKeyDelete && tvwDigIDs->SelectedItem() && cmdDigID[1]->isEnabled())
                cmdDigID_Click(1);
            // The selection is read anew, since the deletion above may have taken the node away.
            if (!tvwDigIDs->SelectedItem())
                return;
            if (KeyCode == vbKeyF5) {
                refresh();
                KeyCode = 0;
            } else if (KeyCode == vbKeyF2) {
                tvwDigIDs->StartLabelEdit();
            }
        } else {
            // Labels cannot be edited in this style: F2 starts nothing.
            if (KeyCode == vbKeyF5) {
                refresh();
                KeyCode = 0;
            }
        }
    });
}

// Opens the properties without waiting for them to close. The dialog deletes itself on closing, so
// no pointer to it is kept.
void Zeph::tvwDigIDs_DblClick()
{
    Procedure("tvwDigIDs_DblClick", [&] {
        CNode* node = tvwDigIDs->SelectedItem();
        if (!node)
            return;
        const QString key = node->Key();
        if (key.startsWith("cert")) {
            auto* dialog = new frmCertProps(this);
            dialog->SetCert(TagCert(*node));
            dialog->show();
        } else if (key.startsWith("regcert:")) {
            auto* dialog = new frmCertProps(this);
            // A store certificate is found again from its key in freshly opened stores, whereas a
            // card certificate comes from the node's tag.
            CSILib::StoresPtr stores = CSILib::CreateStores();
            dialog->SetCSICert(StoreCert(*stores, ParseStoreCertKey(key)));
            dialog->show();
        }
    });
}

} // namespace vrlZeph
