/*
 * Presents a QTreeWidget as a flat list whose rows are numbered from one. AddItem returns the new
 * row's number, and ItemClick, SelectedItem and SetSelectedItem use the same numbering, with 0
 * standing for no row. Column widths come in twips and are divided down to pixels. Bad views, row
 * numbers and icon names end in a numbered ax::RuntimeError.
 */
#include "vrlZeph/CListView.h"

#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QHeaderView>

namespace vrlZeph {
namespace {
constexpr const char* kSourceName = "vrlZeph";
} // namespace

CListView::CListView(QWidget* parent) : QTreeWidget(parent), StdControl(static_cast<QTreeWidget&>(*this))
{
    setRootIsDecorated(false);
    setColumnCount(0);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        emit ItemClick(indexOfTopLevelItem(item) + 1);
    });
}

void CListView::SetView(std::int16_t view)
{
    if (view < lvwIcon || view > lvwReport)
        throw ax::RuntimeError(ax::errInvalidPropertyValue);
    m_view = view;
    setHeaderHidden(view != lvwReport);
}

void CListView::AddColumnHeader(const QString& text, double width)
{
    // The vector's size doubles as the column count, so the first call fills column 0.
    m_widths.push_back(width);
    const int column = static_cast<int>(m_widths.size()) - 1;
    setColumnCount(column + 1);
    headerItem()->setText(column, text);
    setColumnWidth(column, static_cast<int>(width / ax::Screen::TwipsPerPixelX()));
}

int CListView::AddItem(const QString& text, const QString& smallIcon)
{
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, text);
    item->setData(0, Qt::UserRole + 1, smallIcon);
    if (m_smallIcons) {
        if (!m_smallIcons->Has(smallIcon))
            throw ax::RuntimeError(35601, kSourceName, "Element not found");
        item->setIcon(0, m_smallIcons->Picture(smallIcon));
    }
    return topLevelItemCount();
}

int CListView::SelectedItem() const
{
    QTreeWidgetItem* item = currentItem();
    // Qt can keep a current item that is no longer selected, so both are checked before a row is
    // reported.
    if (!item || !item->isSelected())
        return 0;
    return indexOfTopLevelItem(item) + 1;
}

void CListView::SetSelectedItem(int index)
{
    QTreeWidgetItem* item = At(index);
    setCurrentItem(item);
    item->setSelected(true);
}

QTreeWidgetItem* CListView::At(int index) const
{
    // With three rows, index 4 asks Qt for row 3 and gets null, while 0 and negatives are stopped
    // before the call.
    QTreeWidgetItem* item = index >= 1 ? topLevelItem(index - 1) : nullptr;
    if (!item)
        throw ax::RuntimeError(35600, kSourceName, "Index out of bounds");
    return item;
}

} // namespace vrlZeph
