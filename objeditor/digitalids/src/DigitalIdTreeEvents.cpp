// The digital-ID tree's events: the command buttons kept in step with the
// selected node, renaming card objects in place, the keys Delete, F2 and F5,
// the properties dialog on a double click, and dragging a card certificate
// onto the computer's branch.
#include "DigitalIdNodes.h"
#include "Procedure.h"

#include "vrlZeph/Zeph.h"

#include "ax/Runtime.h"

namespace vrlZeph {
namespace {

enum class NodeKind { Card, Cert, KeyOrData, Container, StoreCert, Other };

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

} // namespace

void Zeph::tvwDigIDs_Click()
{
    Procedure("tvwDigIDs_Click", [&] { UpdateDigIDButtons(); });
}

void Zeph::tvwDigIDs_NodeClick(CNode*)
{
    Procedure("tvwDigIDs_NodeClick", [&] { UpdateDigIDButtons(); });
}

void Zeph::UpdateDigIDButtons()
{
    for (int i : {0, 1, 2, 4, 5})
        cmdDigID[static_cast<std::size_t>(i)]->SetEnabled(false);
    CNode* node = tvwDigIDs->SelectedItem();
    if (!node)
        return;
    const bool admin = m_interfaceStyle == AdminStyle;
    auto set = [&](int index, bool on) { cmdDigID[static_cast<std::size_t>(index)]->SetEnabled(on); };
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
    case NodeKind::StoreCert:
        set(1, deleteObject);
        set(4, true);
        break;
    case NodeKind::Other:
        break;
    }
}

} // namespace vrlZeph
