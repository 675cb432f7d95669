#include "Icons.h"

#include "qtapp/ImageCollection.h"

#include <QPixmap>
#include <QTreeWidgetItem>

// The pictures live in this library's resources, which the linker keeps only when asked for.
static void InitResources() { Q_INIT_RESOURCE(vrlDiag); }

namespace diag {
namespace {

constexpr EmbeddedImage kImages[] = {
    {"vrlAbout.png", 125, 120, 32, true},
    {"closedfolder.png", 15, 15, 32, true},
    {"OpenFolder.png", 16, 16, 32, true},
    {"Diagnostic.png", 16, 16, 8, false},
    {"Quickchecks.png", 20, 20, 32, true},
};

void SetIcon(QTreeWidgetItem* item, const QString& name, const QPixmap& picture)
{
    if (!item)
        return;
    item->setIcon(0, picture);
    item->setData(0, kIconNameRole, name);
}

} // namespace

void SetCollectionIcon(QTreeWidgetItem* item, const QString& name) { SetIcon(item, name, PixmapFromCollection(name)); }

void SetFormIcon(QTreeWidgetItem* item, const QString& name)
{
    InitResources();
    SetIcon(item, name, QPixmap(":/DiagMain/" + name));
}

void InitImages()
{
    InitResources();
    InitImageCollection(":/vrlDiag", kImages);
}

} // namespace diag
