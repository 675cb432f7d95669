// The icons of tree and list rows; each row keeps its icon's name for tests.
#pragma once

#include <QString>
#include <Qt>

class QPixmap;
class QTreeWidgetItem;

namespace diag {

inline constexpr int kIconNameRole = Qt::UserRole + 1;
// A tree node's and a navigation row's untranslated name: the key by which
// a node finds its page and a row its node, whatever the translation shows.
inline constexpr int kNodeKeyRole = Qt::UserRole + 2;

// An image of the program's collection ("closedfolder.png", ...).
void SetCollectionIcon(QTreeWidgetItem* item, const QString& name);
// One of the main window form's own images ("root.png", "diagnostics.png",
// "quickchecks.png", "folder.png", "vrlDiag.png"), decoded once.
QPixmap FormPicture(const QString& name);
void SetFormIcon(QTreeWidgetItem* item, const QString& name);

// The program's pictures: the collection and the form's own.
void InitImages();

} // namespace diag
