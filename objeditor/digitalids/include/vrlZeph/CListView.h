// The list view of the common controls in report view, over QTreeWidget:
// column headers with widths in twips, and list items that carry a text, a
// small-icon key, a tag and sub-item 1.
#pragma once

#include "vrlZeph/CTreeView.h"

#include "ax/StdControls.h"

#include <QTreeWidget>

namespace vrlZeph {

class CListView : public QTreeWidget, public ax::StdControl {
    Q_OBJECT

public:
    enum ViewConstants : std::int16_t { lvwIcon = 0, lvwSmallIcon = 1, lvwList = 2, lvwReport = 3 };

    explicit CListView(QWidget* parent = nullptr);

    std::int16_t View() const { return m_view; }
    void SetView(std::int16_t view);
    CImageList* SmallIcons() const { return m_smallIcons; }
    void SetSmallIcons(CImageList* images) { m_smallIcons = images; }

    // Column headers; the width in twips.
    void ClearColumnHeaders() { setColumnCount(0); m_widths.clear(); }
    void AddColumnHeader(const QString& text, double width);
    int ColumnHeaderCount() const { return static_cast<int>(m_widths.size()); }
    double ColumnWidth(int index) const { return m_widths.at(static_cast<std::size_t>(index)); }

    // List items: appended at the end; index from 1.
    int AddItem(const QString& text, const QString& smallIcon);
    void ClearItems() { clear(); }
    int ItemCount() const { return topLevelItemCount(); }
    QString ItemText(int index) const { return At(index)->text(0); }
    QString SubItem(int index) const { return At(index)->text(1); }
    void SetSubItem(int index, const QString& text) { At(index)->setText(1, text); }
    QString ItemTag(int index) const { return At(index)->data(0, Qt::UserRole).toString(); }
    void SetItemTag(int index, const QString& tag) { At(index)->setData(0, Qt::UserRole, tag); }
    QString ItemIcon(int index) const { return At(index)->data(0, Qt::UserRole + 1).toString(); }
    // The selected item's index, 0 for none; selecting from code raises no ItemClick.
    int SelectedItem() const;
    void SetSelectedItem(int index);

signals:
    void ItemClick(int Item);

private:
    QTreeWidgetItem* At(int index) const;
    CImageList* m_smallIcons = nullptr;
    std::int16_t m_view = lvwIcon;
    std::vector<double> m_widths;
};

} // namespace vrlZeph
