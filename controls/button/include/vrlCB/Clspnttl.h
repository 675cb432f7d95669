// PaintEffects: paints a bitmap or icon picture unchanged, transparently over
// a mask colour, or embossed in the look of a disabled button.
#pragma once

#include "gdi/gdi.h"
#include "ole/ole.h"

namespace vrlCB {

class PaintEffects {
public:
    PaintEffects();  // makes the halftone palette that hPal 0 stands for
    ~PaintEffects();
    PaintEffects(const PaintEffects&) = delete;
    PaintEffects& operator=(const PaintEffects&) = delete;

    // Error 481 for no picture or one that is neither a bitmap nor an icon.
    void PaintDisabledStdPic(gdi::HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                             const ole::PicturePtr& picSource, LONG xSrc, LONG ySrc,
                             ole::OLE_COLOR clrMask = 0xFFFFFF, ole::OLE_COLOR clrHighlight = 0x80000014,
                             ole::OLE_COLOR clrShadow = 0x80000010, gdi::HPALETTE hPal = 0);
    void PaintDisabledDC(gdi::HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                         gdi::HDC hdcSrc, LONG xSrc, LONG ySrc, ole::OLE_COLOR clrMask = 0xFFFFFF,
                         ole::OLE_COLOR clrHighlight = 0x80000014,
                         ole::OLE_COLOR clrShadow = 0x80000010, gdi::HPALETTE hPal = 0);
    void PaintTransparentDC(gdi::HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                            gdi::HDC hdcSrc, LONG xSrc, LONG ySrc, ole::OLE_COLOR clrMask,
                            gdi::HPALETTE hPal = 0);
    // Paints nothing, and raises nothing, for an unusable picture.
    void PaintTransparentStdPic(gdi::HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                                const ole::PicturePtr& picSource, LONG xSrc, LONG ySrc,
                                ole::OLE_COLOR clrMask, gdi::HPALETTE hPal = 0);
    // Error 481 for an unusable picture.
    void PaintNormalStdPic(gdi::HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                           const ole::PicturePtr& picSource, LONG xSrc, LONG ySrc,
                           gdi::HPALETTE hPal = 0);

private:
    class PictureDC;
    gdi::HPALETTE Palette(gdi::HPALETTE hPal) const { return hPal ? hPal : m_hPal; }

    gdi::HPALETTE m_hPal = 0;
};

} // namespace vrlCB
