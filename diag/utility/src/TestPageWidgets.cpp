#include "TestPageWidgets.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

namespace diag::testpages {

// Every column as wide as its header and its rows; the last also fills the
// rest of the view. Wider rows scroll.
void FitColumns(QTreeWidget* list)
{
    // A list whose columns size themselves (a stretched result) keeps them so.
    QHeaderView* header = list->header();
    for (int column = 0; column < list->columnCount(); ++column)
        if (header->sectionResizeMode(column) != QHeaderView::Interactive)
            return;
    header->setStretchLastSection(true);
    for (int column = 0; column < list->columnCount(); ++column)
        list->resizeColumnToContents(column);
}

QTreeWidget* PlaceList(QWidget* parent, const char* name, const QStringList& columns)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    FitColumns(list);
    return list;
}

void Fill(QTreeWidget* list, const Rows& rows)
{
    for (const auto& [first, second] : rows)
        new QTreeWidgetItem(list, QStringList{first, second});
    FitColumns(list);
}

QPushButton* TestButton(QWidget* parent, const char* name, const QString& text, const QString& tip)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setToolTip(tip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setMinimumSize(80, 40);
    return button;
}

} // namespace diag::testpages
