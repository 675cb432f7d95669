#include "Icons.h"

#include "qtapp/ImageCollection.h"

#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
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

QPixmap FormPicture(const QString& name)
{
    // Built into the program, a picture is known by its name alone; a QPixmap
    // loaded by its file name asks the file's size and time at every load.
    InitResources();
    const QString path = ":/DiagMain/" + name;
    const QString key = "vrlDiag form " + name;
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = QPixmap::fromImage(QImage(path));
        QPixmapCache::insert(key, picture);
    }
    return picture;
}

void SetFormIcon(QTreeWidgetItem* item, const QString& name) { SetIcon(item, name, FormPicture(name)); }

void InitImages()
{
    InitResources();
    InitImageCollection(":/vrlDiag", kImages);
}

} // namespace diag
