#include "qtapp/ImageCollection.h"

namespace {
// A plain pointer: it has no destructor of its own, so its owner alone decides when
// the factory goes, whatever order the program's static objects are destroyed in.
CImageCollectionFactory* g_factory = nullptr;
}

CImageCollectionFactory::CImageCollectionFactory(QString resourcePrefix, std::span<const EmbeddedImage> table)
    : m_prefix(std::move(resourcePrefix)), m_table(table)
{
}

QImage CImageCollectionFactory::data(const QString& name)
{
    if (name.isNull())
        return {};
    if (auto it = m_store.constFind(name); it != m_store.constEnd())
        return *it;
    QImage image = FindEmbeddedImage(name);
    if (!image.isNull())
        m_store.insert(name, image);
    return image;
}

QImage CImageCollectionFactory::FindEmbeddedImage(const QString& name) const
{
    for (const auto& record : m_table) {
        if (QString::fromUtf8(record.name) != name)
            continue;
        QImage image(m_prefix + '/' + name);
        if (image.width() != record.width || image.height() != record.height)
            return {};
        if (record.depth == 8) // a colour table of at most 256 entries
            return image.convertToFormat(QImage::Format_Indexed8);
        if (record.depth != 32)
            return {};
        return image.convertToFormat(record.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    return {};
}

void InitImageCollection(QString resourcePrefix, std::span<const EmbeddedImage> table)
{
    if (!g_factory)
        g_factory = new CImageCollectionFactory(std::move(resourcePrefix), table);
}

void CleanupImageCollection()
{
    delete g_factory;
    g_factory = nullptr;
}

QPixmap PixmapFromCollection(const QString& name)
{
    return g_factory ? QPixmap::fromImage(g_factory->data(name)) : QPixmap();
}
