/*
 * Wraps the items of a tree widget in node objects that are found by key or by one-based position.
 * Add pairs each node with one item: the collection owns the nodes, the widget owns the attached
 * items, and NodeOf leads from an item back to its node. Clicks leave as NodeClick, while a change
 * of the current item swaps icons taken from the image list. That list needs its pictures, such as
 * those FillMainImages draws, before a node names them.
 */
#include "vrlZeph/CTreeView.h"

#include "ax/Error.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vrlZeph {
namespace {

[[noreturn]] void NotFound()
{
    throw ax::RuntimeError(CNodes::kErrNotFound, "", "Element not found");
}

} // namespace

QString CNode::Text() const
{
    return m_item->text(0);
}

void CNode::SetText(const QString& text)
{
    m_item->setText(0, text);
    // A new text can change the node's place, so a sorted parent orders its children again.
    // Top-level nodes have no parent node and stay where they are.
    if (CNode* parent = Parent(); parent && parent->m_sorted)
        parent->SortChildren();
}

void CNode::SetImage(const QString& image)
{
    // The check comes before any change, so an unknown picture leaves the node as it was. It also
    // guarantees an image list for the lookup below; an empty name needs none and clears the icon.
    if (!image.isEmpty() && !(m_tree.ImageList() && m_tree.ImageList()->Has(image)))
        NotFound();
    m_image = image;
    m_item->setIcon(0, image.isEmpty() ? QIcon() : m_tree.ImageList()->Picture(image));
}

// The position follows the order in which nodes were added, not their place in the tree, and it
// drops when an earlier node is removed. Don't keep it across a Remove.
int CNode::Index() const
{
    const auto& nodes = m_tree.Nodes().m_nodes;
    auto at = std::find_if(nodes.begin(), nodes.end(), [this](const auto& n) { return n.get() == this; });
    return static_cast<int>(at - nodes.begin()) + 1;
}

CNode* CNode::Child() const
{
    return m_item->childCount() ? m_tree.Nodes().NodeOf(m_item->child(0)) : nullptr;
}

CNode* CNode::Next() const
{
    // Top-level items have no parent item, so their siblings are reached through the tree. One row
    // past the last gives a null item and ends the walk.
    QTreeWidgetItem* parent = m_item->parent();
    int row = parent ? parent->indexOfChild(m_item) : m_tree.indexOfTopLevelItem(m_item);
    QTreeWidgetItem* next = parent ? parent->child(row + 1) : m_tree.topLevelItem(row + 1);
    return next ? m_tree.Nodes().NodeOf(next) : nullptr;
}

CNode* CNode::Parent() const
{
    return m_item->parent() ? m_tree.Nodes().NodeOf(m_item->parent()) : nullptr;
}

void CNode::SetSorted(bool sorted)
{
    m_sorted = sorted;
    if (sorted)
        SortChildren();
}

void CNode::SortChildren()
{
    // Taking the children out can collapse the item, so its expanded state is saved and put back.
    bool expanded = m_item->isExpanded();
    QList<QTreeWidgetItem*> children = m_item->takeChildren();
    // The sort ignores case and covers one level only; children with equal texts keep their
    // relative order.
    std::stable_sort(children.begin(), children.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
    });
    m_item->addChildren(children);
    m_item->setExpanded(expanded);
}

void CNode::EnsureVisible()
{
    for (QTreeWidgetItem* up = m_item->parent(); up; up = up->parent())
        up->setExpanded(true);
    m_tree.scrollToItem(m_item);
}

CNodes::~CNodes() = default;

// The parent and the key are checked before anything is created, so a failure there changes
// nothing. Empty keys are exempt from the uniqueness check, and any number of nodes may go without
// one.
CNode& CNodes::Add(const QVariant& relative, const QString& key, const QString& text, const QString& image,
                   const QString& selectedImage)
{
    CNode* parent = relative.isValid() ? &Item(relative) : nullptr;
    if (!key.isEmpty() &&
        std::any_of(m_nodes.begin(), m_nodes.end(), [&](const auto& n) { return n->m_key == key; }))
        throw ax::RuntimeError(kErrKeyNotUnique, "", "Key is not unique in collection");
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    std::unique_ptr<CNode> node(new CNode(m_tree, item, key));
    try {
        node->SetImage(image);
    } catch (...) {
        // The item has no parent or tree yet, so nothing else would free it when the picture is
        // unknown.
        delete item;
        throw;
    }
    node->m_selectedImage = selectedImage;
    if (parent)
        parent->m_item->addChild(item);
    else
        m_tree.addTopLevelItem(item);
    CNode& added = *node;
    m_nodes.push_back(std::move(node));
    if (parent && parent->m_sorted)
        parent->SortChildren();
    return added;
}

CNode& CNodes::Item(const QVariant& index) const
{
    // A string is taken as a key even when it holds digits: "2" looks for the key "2", while the
    // number 2 gives the second node. An invalid variant fails the number conversion and ends in
    // NotFound.
    if (index.metaType().id() == QMetaType::QString) {
        QString key = index.toString();
        for (const auto& node : m_nodes)
            if (node->m_key == key)
                return *node;
        NotFound();
    }
    bool number = false;
    int i = index.toInt(&number);
    if (!number || i < 1 || i > Count())
        NotFound();
    return *m_nodes[static_cast<std::size_t>(i - 1)];
}

// Removes the node with its whole subtree. Walking up from each node's item finds the descendants,
// wherever they stand in the list.
void CNodes::Remove(const QVariant& index)
{
    QTreeWidgetItem* item = Item(index).m_item;
    auto inside = [item](const QTreeWidgetItem* other) {
        for (; other; other = other->parent())
            if (other == item)
                return true;
        return false;
    };
    std::vector<std::unique_ptr<CNode>> removed; // released after the items are gone
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (inside((*it)->m_item)) {
            removed.push_back(std::move(*it));
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    // Deletes the child items too. If this moves the selection, the handler no longer finds the
    // removed nodes through NodeOf and skips them.
    delete item;
}

void CNodes::Clear()
{
    m_tree.clear();
    m_nodes.clear();
}

// A linear search, giving null for a null item or one without a node; callers have to test the
// result.
CNode* CNodes::NodeOf(const QTreeWidgetItem* item) const
{
    for (const auto& node : m_nodes)
        if (node->m_item == item)
            return node.get();
    return nullptr;
}

CTreeView::CTreeView(QWidget* parent) : QTreeWidget(parent), StdControl(static_cast<QTreeWidget&>(*this)), m_nodes(*this)
{
    setHeaderHidden(true);
    setColumnCount(1);
    SetLabelEdit(tvwManual);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (CNode* node = m_nodes.NodeOf(item))
            emit NodeClick(node);
    });
    // The selected node shows its selected picture, the others their own.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        auto show = [this](QTreeWidgetItem* item, bool selected) {
            CNode* node = item ? m_nodes.NodeOf(item) : nullptr;
            if (!node || !m_images)
                return;
            // A selected node without a selected picture falls back to its own. With "certold" as
            // image and "cert" as selected image, the icon is "cert" while current and "certold"
            // afterwards.
            QString key = selected && !node->SelectedImage().isEmpty() ? node->SelectedImage() : node->Image();
            item->setIcon(0, m_images->Has(key) ? m_images->Picture(key) : QIcon());
        };
        show(previous, false);
        show(current, true);
    });
}

CTreeView::~CTreeView()
{
    m_images = nullptr; // its owner may be gone already: clearing moves the selection
    m_nodes.Clear();
}

CNode* CTreeView::SelectedItem() const
{
    return currentItem() ? m_nodes.NodeOf(currentItem()) : nullptr;
}

void CTreeView::SetSelectedItem(CNode* node)
{
    setCurrentItem(node ? node->Item() : nullptr);
}

// Only tvwAutomatic lets a click on the selected node start an edit; each other mode turns the
// view's own triggers off.
void CTreeView::SetLabelEdit(std::int16_t mode)
{
    m_labelEdit = mode;
    // F2 reaches the KeyDown handler, which starts an edit with StartLabelEdit.
    setEditTriggers(mode == tvwAutomatic ? QAbstractItemView::SelectedClicked : QAbstractItemView::NoEditTriggers);
}

// Draws the 16 by 16 pictures in code and files them under the names that SetImage looks up.
// Renaming one makes SetImage fail for nodes that still use the old name.
void FillMainImages(CImageList& images)
{
    auto draw = [&](const QString& key, auto&& paint) {
        QPixmap picture(16, 16);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        // The painter has to finish with the pixmap before the icon copies it.
        painter.end();
        images.Add(key, QIcon(picture));
    };
    auto certificate = [](QPainter& p, QColor seal) {
        p.setPen(QColor(90, 90, 90));
        p.setBrush(QColor(250, 248, 235));
        p.drawRect(1, 2, 13, 10);
        p.drawLine(3, 5, 11, 5);
        p.drawLine(3, 7, 8, 7);
        p.setBrush(seal);
        p.drawEllipse(QPointF(11, 11), 3, 3);
    };
    auto key = [](QPainter& p, QColor colour) {
        p.setPen(QPen(colour.darker(), 1));
        p.setBrush(colour);
        p.drawEllipse(QPointF(5, 8), 3.5, 3.5);
        p.drawRect(8, 7, 7, 2);
        p.drawRect(12, 9, 1, 2);
        p.drawRect(14, 9, 1, 3);
    };
    draw("certold", [&](QPainter& p) { certificate(p, QColor(150, 150, 150)); });
    draw("cert", [&](QPainter& p) { certificate(p, QColor(200, 30, 30)); });
    draw("card", [](QPainter& p) {
        p.setPen(QColor(40, 60, 120));
        p.setBrush(QColor(120, 160, 220));
        p.drawRoundedRect(1, 3, 14, 10, 2, 2);
        p.setBrush(QColor(230, 190, 60));
        p.drawRect(3, 6, 4, 3);
    });
    draw("PriKey", [&](QPainter& p) { key(p, QColor(220, 180, 40)); });
    draw("PubKey", [&](QPainter& p) { key(p, QColor(90, 170, 90)); });
    draw("Container", [](QPainter& p) {
        p.setPen(QColor(120, 90, 30));
        p.setBrush(QColor(240, 200, 100));
        p.drawRect(1, 4, 14, 10);
        p.drawRect(1, 2, 6, 2);
    });
    draw("DataObj", [](QPainter& p) {
        p.setPen(QColor(70, 70, 70));
        p.setBrush(Qt::white);
        p.drawRect(3, 1, 10, 14);
        // Draws the text lines at heights 4, 7 and 10; the next step, 13, is past the limit.
        for (int y = 4; y <= 12; y += 3)
            p.drawLine(5, y, 11, y);
    });
    draw("mycomputer", [](QPainter& p) {
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(1, 1, 14, 10);
        p.setBrush(QColor(40, 100, 170));
        p.drawRect(3, 3, 10, 6);
        p.setBrush(QColor(160, 160, 160));
        p.drawRect(4, 12, 8, 3);
    });
    draw("registry", [](QPainter& p) {
        p.setPen(QColor(40, 40, 120));
        const QColor colours[] = {QColor(80, 120, 220), QColor(220, 80, 80), QColor(80, 180, 80), QColor(220, 180, 60)};
        // The remainder picks the column and the quotient the row: squares 0 to 3 start at (2,2),
        // (8,2), (2,8) and (8,8).
        for (int i = 0; i < 4; ++i) {
            p.setBrush(colours[i]);
            p.drawRect(2 + (i % 2) * 6, 2 + (i / 2) * 6, 5, 5);
        }
    });
    draw("lt", [](QPainter& p) {
        p.setPen(QColor(30, 30, 30));
        p.setBrush(QColor(255, 255, 255));
        QPainterPath arrow;
        arrow.moveTo(11, 2);
        arrow.lineTo(4, 8);
        arrow.lineTo(11, 14);
        // Adds the vertical right edge, from (11,14) back to (11,2).
        arrow.closeSubpath();
        p.drawPath(arrow);
    });
}

} // namespace vrlZeph
