// The widgets the test pages and their views share.
#pragma once

#include "TestReports.h"

class QPushButton;
class QString;
class QTreeWidget;
class QWidget;

namespace diag::testpages {

// Every column but the last as wide as its header and its rows; the last
// fills the rest of the view.
void FitColumns(QTreeWidget* list);
QTreeWidget* PlaceList(QWidget* parent, const char* name, const QStringList& columns);
void Fill(QTreeWidget* list, const Rows& rows);
// A checkable test button of the pages' button columns.
QPushButton* TestButton(QWidget* parent, const char* name, const QString& text, const QString& tip);

} // namespace diag::testpages
