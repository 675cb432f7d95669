// The tree view of the editor's digital IDs over QTreeWidget, with the node
// collection of the common controls' tree: keyed nodes that carry a picture
// key and a Tag, added as the last child of a relative.
#pragma once

#include "ax/StdControls.h"

#include <QIcon>
#include <QMap>
#include <QTreeWidget>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace vrlZeph {

// Pictures by key (the image list imlMain).
class CImageList {
public:
    void Add(const QString& key, const QIcon& picture) { m_pictures[key] = picture; }
    bool Has(const QString& key) const { return m_pictures.contains(key); }
    QIcon Picture(const QString& key) const { return m_pictures.value(key); }
    QStringList Keys() const { return m_pictures.keys(); }

private:
    QMap<QString, QIcon> m_pictures;
};

class CTreeView;

// The data of a drag: plain text (format 1), and the tree the drag started
// in (null for a drag from elsewhere).
class CDataObject {
public:
    static constexpr std::int16_t vbCFText = 1;
    explicit CDataObject(const QObject* source = nullptr) : m_source(source) {}
    // Error 461 for a format other than text.
    void SetData(const QString& value, std::int16_t format = vbCFText);
    QString GetData(std::int16_t format = vbCFText) const;
    bool GetFormat(std::int16_t format) const { return format == vbCFText && m_hasText; }
    const QObject* Source() const { return m_source; }

private:
    const QObject* m_source;
    QString m_text;
    bool m_hasText = false;
};

class CNode {
public:
    QString Key() const { return m_key; }
    QString Text() const;
    void SetText(const QString& text);
    QString Image() const { return m_image; }
    void SetImage(const QString& image);
    QString SelectedImage() const { return m_selectedImage; }
    void SetSelectedImage(const QString& image) { m_selectedImage = image; }
    // A number, a text or a counted reference (a shared pointer in the
    // variant), released with the node.
    QVariant Tag() const { return m_tag; }
    void SetTag(const QVariant& tag) { m_tag = tag; }
    // Its place in the collection, from 1.
    int Index() const;
    // The first child and the next sibling, or null.
    CNode* Child() const;
    CNode* Next() const;
    CNode* Parent() const;
    int Children() const { return m_item->childCount(); }
    // Keeps the children in the order of their texts, without regard to case.
    bool Sorted() const { return m_sorted; }
    void SetSorted(bool sorted);
    void EnsureVisible();

    QTreeWidgetItem* Item() const { return m_item; }

private:
    friend class CNodes;
    CNode(CTreeView& tree, QTreeWidgetItem* item, QString key) : m_tree(tree), m_item(item), m_key(std::move(key)) {}
    void SortChildren();

    CTreeView& m_tree;
    QTreeWidgetItem* m_item;
    QString m_key;
    QString m_image;
    QString m_selectedImage;
    QVariant m_tag;
    bool m_sorted = false;
};

// The node collection. Relatives and items are found by key (a text) or by
// index (a number from 1): error 35601 "Element not found" when there is none.
class CNodes {
public:
    static constexpr long kErrNotFound = 35601;
    static constexpr long kErrKeyNotUnique = 35602;

    explicit CNodes(CTreeView& tree) : m_tree(tree) {}
    ~CNodes();

    // Adds the last child of relative (a top-level node when relative is
    // invalid). A key already in use is error 35602; an empty key is none.
    CNode& Add(const QVariant& relative, const QString& key, const QString& text, const QString& image = {},
               const QString& selectedImage = {});
    CNode& Item(const QVariant& index) const;
    // Removes the node with its subtree.
    void Remove(const QVariant& index);
    void Clear();
    int Count() const { return static_cast<int>(m_nodes.size()); }

    CNode* NodeOf(const QTreeWidgetItem* item) const;

private:
    friend class CNode;
    std::vector<std::unique_ptr<CNode>> m_nodes; // collection order
    CTreeView& m_tree;
};

class CTreeView : public QTreeWidget, public ax::StdControl {
    Q_OBJECT

public:
    enum LabelEditConstants : std::int16_t { tvwAutomatic = 0, tvwManual = 1 };

    explicit CTreeView(QWidget* parent = nullptr);
    ~CTreeView() override;

    CNodes& Nodes() { return m_nodes; }
    const CNodes& Nodes() const { return m_nodes; }
    CNode* SelectedItem() const;
    void SetSelectedItem(CNode* node);

    // tvwAutomatic: a click on the selected node's label starts renaming it.
    std::int16_t LabelEdit() const { return m_labelEdit; }
    void SetLabelEdit(std::int16_t mode);

    CImageList* ImageList() const { return m_images; }
    void SetImageList(CImageList* images) { m_images = images; }

signals:
    void NodeClick(CNode* Node);

    // The events of label editing, the mouse, the keys and drag and drop.
public:
    // The node at a point in twips of the tree's area, or null.
    CNode* HitTest(float x, float y) const;
    void SetFocus() { setFocus(); }
    // Edits the selected node's label; BeforeLabelEdit may refuse it.
    void StartLabelEdit();
    // While AfterLabelEdit is raised: the node whose edit ends (the selection
    // may have moved on, as a click on another node ends the edit); null
    // otherwise and once the node is gone.
    CNode* EditedItem() const;
    // A drag started from code: OLEStartDrag fills the data, then the drag
    // runs (QDrag, or the hook when one is set) and OLECompleteDrag ends it.
    void OLEDrag();
    // Tests drive a drag through the hook: DragOverAt and DropAt in twips.
    using DragHook = std::function<void(CTreeView& tree, CDataObject& data)>;
    static DragHook SetDragHook(DragHook hook);
    void DragOverAt(CDataObject& data, float x, float y, std::int16_t state = 2);
    void DropAt(CDataObject& data, float x, float y);

signals:
    void Click();
    void DblClick();
    void MouseDown(std::int16_t Button, std::int16_t Shift, float X, float Y);
    void KeyDown(std::int16_t& KeyCode, std::int16_t Shift);
    void BeforeLabelEdit(std::int16_t& Cancel);
    void AfterLabelEdit(std::int16_t& Cancel, QString& NewString);
    void OLEStartDrag(CDataObject& Data, std::int32_t& AllowedEffects);
    void OLEDragOver(CDataObject& Data, std::int32_t& Effect, std::int16_t Button, std::int16_t Shift, float X, float Y,
                     std::int16_t State);
    void OLEGiveFeedback(std::int32_t& Effect, bool& DefaultCursors);
    void OLEDragDrop(CDataObject& Data, std::int32_t& Effect, std::int16_t Button, std::int16_t Shift, float X,
                     float Y);
    void OLECompleteDrag(std::int32_t& Effect);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CNodes m_nodes;
    CImageList* m_images = nullptr;
    std::int16_t m_labelEdit = tvwManual;
    bool m_dragging = false;
    QPersistentModelIndex m_endingEdit;
};

// The pictures of imlMain, drawn at run time: "certold", "card", "PriKey",
// "PubKey", "Container", "DataObj", "cert", "mycomputer", "registry", "lt".
void FillMainImages(CImageList& images);

} // namespace vrlZeph
