// The tree view of the editor's digital IDs over QTreeWidget, with the node
// collection of the common controls' tree: keyed nodes that carry a picture
// key and a Tag, added as the last child of a relative.
#pragma once

#include "ax/StdControls.h"

#include <QIcon>
#include <QMap>
#include <QTreeWidget>
#include <QVariant>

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

private:
    CNodes m_nodes;
    CImageList* m_images = nullptr;
    std::int16_t m_labelEdit = tvwManual;
};

// The pictures of imlMain, drawn at run time: "certold", "card", "PriKey",
// "PubKey", "Container", "DataObj", "cert", "mycomputer", "registry", "lt".
void FillMainImages(CImageList& images);

} // namespace vrlZeph
