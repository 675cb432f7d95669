// The pictures a Qt program carries inside itself, served by name.
//
// A program lists its images in a table and compiles their files into its Qt
// resources under one prefix; CImageCollectionFactory decodes an image on its
// first request and serves it from its store afterwards.
#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <span>

struct EmbeddedImage {
    const char* name; // exact, case-sensitive
    int width;
    int height;
    int depth; // 32, or 8 for an image with a colour table
    bool alpha;
};

class CImageCollectionFactory {
public:
    // resourcePrefix: where the files lie in the resources, e.g. ":/vrlConfig".
    CImageCollectionFactory(QString resourcePrefix, std::span<const EmbeddedImage> table);

    // The image of a name, or a null image for a name that is not in the table.
    QImage data(const QString& name);

    // Decodes the named record: its file at the record's size, depth and alpha;
    // a null image when the name is not in the table or the file does not match.
    QImage FindEmbeddedImage(const QString& name) const;

private:
    QString m_prefix;
    std::span<const EmbeddedImage> m_table;
    QHash<QString, QImage> m_store;
};

// The program's one factory: created once by the program's start-up code and
// removed by it (CImageCollectionOwner) before the program ends.
void InitImageCollection(QString resourcePrefix, std::span<const EmbeddedImage> table);
void CleanupImageCollection();

// Removes the program's factory when the start-up code's scope ends.
class CImageCollectionOwner {
public:
    CImageCollectionOwner() = default;
    ~CImageCollectionOwner() { CleanupImageCollection(); }
    CImageCollectionOwner(const CImageCollectionOwner&) = delete;
    CImageCollectionOwner& operator=(const CImageCollectionOwner&) = delete;
};

// The pixmap of an embedded image; a null pixmap without a factory or for an unknown name.
QPixmap PixmapFromCollection(const QString& name);
