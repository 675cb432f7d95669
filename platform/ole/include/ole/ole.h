// OLE Automation as the controls use it: colour values, picture objects and
// font objects.
#pragma once

#include "gdi/gdi.h"

#include <QFont>
#include <QImage>
#include <QMetaType>

#include <memory>

namespace ole {

// OLE_COLOR: 0x00BBGGRR, or 0x800000nn for the system colour with index nn.
using OLE_COLOR = DWORD;
constexpr OLE_COLOR SystemColour(int index) { return 0x80000000u | static_cast<DWORD>(index); }

// Resolves a colour value; palettes have no effect. E_INVALIDARG for a system
// colour index without a colour or a value of another kind.
HRESULT OleTranslateColor(OLE_COLOR colour, gdi::HPALETTE palette, gdi::COLORREF* rgb);

// A picture object: its type, the handle of its bitmap or icon, and its size in
// HIMETRIC units (0.01 mm). The object owns its handle.
class Picture {
public:
    enum PictureType : short { None = 0, Bitmap = 1, Metafile = 2, Icon = 3 };

    Picture() = default; // an empty picture: no image
    static std::shared_ptr<Picture> FromBitmap(const QImage& image);
    static std::shared_ptr<Picture> FromIcon(const QImage& image);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    PictureType Type() const { return m_type; }
    gdi::HGDIOBJ Handle() const { return m_handle; }
    long Width() const { return m_width; }   // HIMETRIC
    long Height() const { return m_height; } // HIMETRIC
    QImage Image() const;                    // the bitmap or icon, or a null image

private:
    Picture(PictureType type, gdi::HGDIOBJ handle, QSize pixels);
    PictureType m_type = None;
    gdi::HGDIOBJ m_handle = 0;
    long m_width = 0;
    long m_height = 0;
};

// A counted reference to a picture, or none.
using PicturePtr = std::shared_ptr<Picture>;

// True for a bitmap or an icon.
bool HasImage(const PicturePtr& picture);

// HIMETRIC and pixels at 96 pixels an inch.
double HimetricToPixels(long himetric);
long PixelsToHimetric(int pixels);

// A font object: shared, so a change of one of its attributes is seen by every
// holder of the reference.
class Font {
public:
    explicit Font(QFont font) : m_font(std::move(font)) {}
    const QFont& Value() const { return m_font; }
    void SetValue(QFont font) { m_font = std::move(font); }
    double Size() const { return m_font.pointSizeF(); }
    void SetSize(double points) { m_font.setPointSizeF(points); }
    QString Name() const { return m_font.family(); }
    void SetName(const QString& name) { m_font.setFamily(name); }
    bool Bold() const { return m_font.bold(); }
    void SetBold(bool bold) { m_font.setBold(bold); }

private:
    QFont m_font;
};

using FontPtr = std::shared_ptr<Font>;

} // namespace ole

Q_DECLARE_METATYPE(ole::PicturePtr)
Q_DECLARE_METATYPE(ole::FontPtr)
