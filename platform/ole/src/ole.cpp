/*
 * Resolves OLE colour values, converts lengths, and keeps a picture as a gdi handle with its size
 * in HIMETRIC. FromBitmap and FromIcon create the handle and pass it to the private constructor;
 * from then on the picture owns it and its destructor deletes it.
 */
#include "ole/ole.h"

#include "gdi/window.h"
#include "win/errors.h"

#include <cmath>

namespace ole {

HRESULT OleTranslateColor(OLE_COLOR colour, gdi::HPALETTE, gdi::COLORREF* rgb)
{
    gdi::COLORREF value = colour & 0xFFFFFF;
    // The top byte tells the kind: 0x00123456 and 0x02123456 both give 0x123456.
    switch (colour >> 24) {
    case 0x00:
    case 0x02: // a palette-relative colour: palettes have no effect
        break;
    case 0x80:
        // The two middle bytes must be zero: 0x8000000F asks for index 15, 0x80000100 is refused.
        if ((colour & 0x00FFFF00) || (value = gdi::GetSysColor(colour & 0xFF)) == gdi::CLR_INVALID)
            return E_INVALIDARG;
        break;
    default:
        return E_INVALIDARG;
    }
    if (rgb)
        *rgb = value;
    return S_OK;
}

Picture::Picture(PictureType type, gdi::HGDIOBJ handle, QSize pixels)
    : m_type(type), m_handle(handle), m_width(PixelsToHimetric(pixels.width())),
      m_height(PixelsToHimetric(pixels.height()))
{
}

std::shared_ptr<Picture> Picture::FromBitmap(const QImage& image)
{
    return std::shared_ptr<Picture>(new Picture(Bitmap, gdi::CreateBitmapFromImage(image), image.size()));
}

std::shared_ptr<Picture> Picture::FromIcon(const QImage& image)
{
    return std::shared_ptr<Picture>(new Picture(Icon, gdi::CreateIconFromImage(image), image.size()));
}

Picture::~Picture()
{
    if (m_handle)
        gdi::DeleteObject(m_handle);
}

QImage Picture::Image() const { return m_handle ? gdi::BitmapImage(m_handle) : QImage(); }

bool HasImage(const PicturePtr& picture)
{
    return picture && (picture->Type() == Picture::Bitmap || picture->Type() == Picture::Icon);
}

double HimetricToPixels(long himetric) { return himetric * 96.0 / 2540.0; }

// An inch is 2540 units or 96 pixels: 16 pixels are 423.33, stored as 423.
long PixelsToHimetric(int pixels) { return std::lround(pixels * 2540.0 / 96.0); }

} // namespace ole
