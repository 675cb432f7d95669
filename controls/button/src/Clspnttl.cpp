/*
 * Paints a picture or an area of a DC onto another DC in three ways: as it is, without its
 * mask-colour pixels, or embossed as disabled. The StdPic methods make a picture readable through
 * a PictureDC and, except for the plain copy, pass it to the DC methods. PaintDisabledDC in turn
 * uses PaintTransparentDC to whiten the mask colour and to lay down each emboss pass. Both DC
 * methods compose in off-screen bitmaps and write the destination once, at the end. The scratch
 * classes tie each GDI object to a scope, so an early exit releases it too.
 */
#include "vrlCB/Clspnttl.h"

#include "Errors.h"
#include "errortrap/ErrorTrap.h"

namespace vrlCB {

using namespace gdi;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;

COLORREF Translate(ole::OLE_COLOR colour, HPALETTE palette)
{
    COLORREF rgb = 0;
    ole::OleTranslateColor(colour, palette, &rgb);
    return rgb;
}

// Selects the palette as background and realizes it; gives the previous one.
HPALETTE UsePalette(HDC dc, HPALETTE palette)
{
    HPALETTE previous = SelectPalette(dc, palette, TRUE);
    RealizePalette(dc);
    return previous;
}

void RestorePalette(HDC dc, HPALETTE previous)
{
    SelectPalette(dc, previous, TRUE);
    RealizePalette(dc);
}

// A memory DC with a bitmap of its own and the palette; released in reverse.
class ScratchDC {
public:
    // Takes ownership of the bitmap. The initialisers run in the order the members are declared,
    // so m_dc must stay first: the selections after it need it. Palette 0 leaves the DC's own
    // palette alone.
    ScratchDC(HDC screen, HBITMAP bitmap, HPALETTE palette)
        : m_dc(CreateCompatibleDC(screen)), m_bitmap(bitmap), m_oldBitmap(SelectObject(m_dc, bitmap)),
          m_oldPalette(palette ? UsePalette(m_dc, palette) : 0), m_palette(palette)
    {
    }
    ~ScratchDC()
    {
        if (m_palette)
            RestorePalette(m_dc, m_oldPalette);
        // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
        // in first.
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    ScratchDC(const ScratchDC&) = delete;
    ScratchDC& operator=(const ScratchDC&) = delete;
    HDC dc() const { return m_dc; }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_oldBitmap;
    HPALETTE m_oldPalette;
    HPALETTE m_palette;
};

class ScreenDC {
public:
    ScreenDC() : m_dc(GetDC(0)) {}
    ~ScreenDC() { ReleaseDC(0, m_dc); }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    operator HDC() const { return m_dc; }

private:
    HDC m_dc;
};

// The right and bottom edges of a RECT are exclusive, so {0, 0, 16, 16} fills pixels 0 to 15 each
// way.
void Fill(HDC dc, LONG width, LONG height, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
}

[[noreturn]] void InvalidPicture() { Raise(ax::errInvalidPicture); }

} // namespace

// A picture ready to be read through a DC: a bitmap selected into a memory
// DC, or an icon drawn at Width x Height over the mask colour.
class PaintEffects::PictureDC {
public:
    // Callers check HasImage first, as the picture is dereferenced at once. An icon gets a new
    // bitmap that this object deletes; a bitmap picture lends its own handle, which GDI allows in
    // only one DC at a time.
    PictureDC(const ole::PicturePtr& picture, LONG width, LONG height, COLORREF iconBackground,
              HPALETTE palette)
        : m_dc(CreateCompatibleDC(m_screen)), m_icon(picture->Type() == ole::Picture::Icon)
    {
        m_bitmap = m_icon ? CreateCompatibleBitmap(m_screen, width, height) : picture->Handle();
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        m_oldPalette = UsePalette(m_dc, palette);
        if (m_icon) {
            SetBkColor(m_dc, iconBackground);
            // Pixels the icon leaves transparent keep this colour, so a later masked paint with
            // the same colour drops them.
            Fill(m_dc, width, height, iconBackground);
            DrawIconEx(m_dc, 0, 0, picture->Handle(), width, height, 0, 0, DI_NORMAL);
        }
    }
    ~PictureDC()
    {
        RestorePalette(m_dc, m_oldPalette);
        SelectObject(m_dc, m_oldBitmap);
        if (m_icon)
            DeleteObject(m_bitmap); // a picture's own bitmap is never deleted
        DeleteDC(m_dc);
    }
    PictureDC(const PictureDC&) = delete;
    PictureDC& operator=(const PictureDC&) = delete;

    HDC dc() const { return m_dc; }
    bool icon() const { return m_icon; }

private:
    // Declared before m_dc, whose initialiser uses it.
    ScreenDC m_screen;
    HDC m_dc;
    bool m_icon;
    HBITMAP m_bitmap = 0;
    HGDIOBJ m_oldBitmap = 0;
    HPALETTE m_oldPalette = 0;
};

PaintEffects::PaintEffects()
{
    ScreenDC screen;
    m_hPal = CreateHalftonePalette(screen);
}

PaintEffects::~PaintEffects() { DeleteObject(m_hPal); }

void PaintEffects::PaintNormalStdPic(HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                                     const ole::PicturePtr& picSource, LONG xSrc, LONG ySrc, HPALETTE hPal)
{
    errortrap::Scope scope("PaintEffects.PaintNormalStdPic");
    if (!ole::HasImage(picSource))
        InvalidPicture();
    if (picSource->Type() == ole::Picture::Icon) {
        // The whole icon is scaled to Width x Height with its own transparency; xSrc, ySrc and
        // hPal play no part.
        DrawIconEx(hdcDest, xDest, yDest, picSource->Handle(), Width, Height, 0, 0, DI_NORMAL);
        return;
    }
    PictureDC source(picSource, Width, Height, 0, Palette(hPal));
    BitBlt(hdcDest, xDest, yDest, Width, Height, source.dc(), xSrc, ySrc, SRCCOPY);
}

void PaintEffects::PaintTransparentDC(HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                                      HDC hdcSrc, LONG xSrc, LONG ySrc, ole::OLE_COLOR clrMask, HPALETTE hPal)
{
    errortrap::Scope scope("PaintEffects.PaintTransparentDC");
    ScreenDC screen;
    hPal = Palette(hPal);
    COLORREF mask = Translate(clrMask, hPal);

    ScratchDC destCopy(screen, CreateCompatibleBitmap(screen, Width, Height), hPal);
    BitBlt(destCopy.dc(), 0, 0, Width, Height, hdcDest, xDest, yDest, SRCCOPY);

    HBITMAP sourceBitmap = CreateCompatibleBitmap(screen, Width, Height);
    HBITMAP maskBitmap = CreateBitmap(Width, Height, 1, 1, nullptr);
    ScratchDC sourceCopy(screen, sourceBitmap, hPal);
    // When hdcSrc is monochrome, the blit turns 0 bits into the target's text colour and 1 bits
    // into its background colour. Taking over the source's two colours makes the copy look as the
    // source DC intends; PaintDisabledDC relies on this.
    SetBkColor(sourceCopy.dc(), GetBkColor(hdcSrc));
    SetTextColor(sourceCopy.dc(), GetTextColor(hdcSrc));
    BitBlt(sourceCopy.dc(), 0, 0, Width, Height, hdcSrc, xSrc, ySrc, SRCCOPY);

    ScratchDC maskDC(screen, maskBitmap, 0);
    // In a blit from colour to monochrome, pixels equal to the source DC's background colour
    // become 1 and the rest 0. The mask therefore holds 1 where the picture is transparent.
    SetBkColor(sourceCopy.dc(), mask);
    SetTextColor(sourceCopy.dc(), kWhite);
    BitBlt(maskDC.dc(), 0, 0, Width, Height, sourceCopy.dc(), 0, 0, SRCCOPY);

    SetTextColor(sourceCopy.dc(), kBlack);
    SetBkColor(sourceCopy.dc(), kWhite);
    // DSna keeps the target where the mask is 0 and blackens it where it is 1. With the next two
    // blits, an opaque pixel 0x0000FF stays, its destination becomes 0, and the OR gives 0x0000FF;
    // a masked pixel becomes 0, its destination survives the AND, and the OR leaves the
    // destination.
    BitBlt(sourceCopy.dc(), 0, 0, Width, Height, maskDC.dc(), 0, 0, DSna);
    BitBlt(destCopy.dc(), 0, 0, Width, Height, maskDC.dc(), 0, 0, SRCAND);
    BitBlt(destCopy.dc(), 0, 0, Width, Height, sourceCopy.dc(), 0, 0, SRCPAINT);
    BitBlt(hdcDest, xDest, yDest, Width, Height, destCopy.dc(), 0, 0, SRCCOPY);
}

void PaintEffects::PaintTransparentStdPic(HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                                          const ole::PicturePtr& picSource, LONG xSrc, LONG ySrc,
                                          ole::OLE_COLOR clrMask, HPALETTE hPal)
{
    errortrap::Scope scope("PaintEffects.PaintTransparentStdPic");
    if (!ole::HasImage(picSource))
        return;
    hPal = Palette(hPal);
    // The icon's background and the mask passed on below must be the same value, or the background
    // would show as a solid box.
    COLORREF mask = Translate(clrMask, 0);
    PictureDC source(picSource, Width, Height, mask, hPal);
    if (source.icon())
        PaintTransparentDC(hdcDest, xDest, yDest, Width, Height, source.dc(), 0, 0, mask, hPal);
    else
        PaintTransparentDC(hdcDest, xDest, yDest, Width, Height, source.dc(), xSrc, ySrc, clrMask, hPal);
}

void PaintEffects::PaintDisabledStdPic(HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                                       const ole::PicturePtr& picSource, LONG xSrc, LONG ySrc,
                                       ole::OLE_COLOR clrMask, ole::OLE_COLOR clrHighlight,
                                       ole::OLE_COLOR clrShadow, HPALETTE hPal)
{
    errortrap::Scope scope("PaintEffects.PaintDisabledStdPic");
    if (!ole::HasImage(picSource))
        InvalidPicture();
    hPal = Palette(hPal);
    PictureDC source(picSource, Width, Height, Translate(clrMask, 0), hPal);
    // An icon was drawn at the origin of its own bitmap, so the source offsets apply to bitmaps
    // only.
    LONG x = source.icon() ? 0 : xSrc, y = source.icon() ? 0 : ySrc;
    PaintDisabledDC(hdcDest, xDest, yDest, Width, Height, source.dc(), x, y, clrMask, clrHighlight,
                    clrShadow, hPal);
}

void PaintEffects::PaintDisabledDC(HDC hdcDest, LONG xDest, LONG yDest, LONG Width, LONG Height,
                                   HDC hdcSrc, LONG xSrc, LONG ySrc, ole::OLE_COLOR clrMask,
                                   ole::OLE_COLOR clrHighlight, ole::OLE_COLOR clrShadow, HPALETTE hPal)
{
    errortrap::Scope scope("PaintEffects.PaintDisabledDC");
    hPal = Palette(hPal);
    COLORREF shadow = Translate(clrShadow, hPal);
    COLORREF highlight = Translate(clrHighlight, hPal);
    ScreenDC screen;

    // The picture in one bit a pixel: entry 0 black (the dark pixels), 1 white.
    BITMAPINFO info{};
    // The negative height makes the rows run from the top down.
    info.bmiHeader = {40, Width, -Height, 1, 1, BI_RGB};
    info.bmiColors[1] = {255, 255, 255, 0};
    void* bits = nullptr;
    ScratchDC oneBit(screen, CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0), 0);

    // Translated with the same palette as the mask, so that the comparison sees both in the same
    // form. A white mask needs no whitening pass.
    COLORREF white = Translate(kWhite, hPal);
    COLORREF mask = Translate(clrMask, hPal);
    if (mask == white) {
        BitBlt(oneBit.dc(), 0, 0, Width, Height, hdcSrc, xSrc, ySrc, SRCCOPY);
    } else {
        // Mask-colour pixels turn white first.
        ScratchDC whitened(screen, CreateCompatibleBitmap(screen, Width, Height), hPal);
        Fill(whitened.dc(), Width, Height, kWhite);
        PaintTransparentDC(whitened.dc(), 0, 0, Width, Height, hdcSrc, xSrc, ySrc, mask, hPal);
        BitBlt(oneBit.dc(), 0, 0, Width, Height, whitened.dc(), 0, 0, SRCCOPY);
    }

    ScratchDC background(screen, CreateCompatibleBitmap(screen, Width, Height), hPal);
    BitBlt(background.dc(), 0, 0, Width, Height, hdcDest, xDest, yDest, SRCCOPY);

    COLORREF key = 0;
    // The key marks pixels to leave out, so it must differ from both emboss colours, or that pass
    // would paint nothing. Three distinct candidates against two colours leave one free: with a
    // black shadow and a white highlight, black is refused and 0x0000FF is taken.
    for (COLORREF candidate : {kBlack, COLORREF(0x0000FF), COLORREF(0xFF0000)}) {
        key = Translate(candidate, hPal);
        if (key != highlight && key != shadow)
            break;
    }

    // Dark pixels now read white.
    RGBQUAD inverted[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // Only the colour table changes; the stored bits stay as they are.
    SetDIBColorTable(oneBit.dc(), 0, 2, inverted);

    ScratchDC mono(screen, CreateBitmap(Width, Height, 1, 1, nullptr), 0);
    SetMapMode(mono.dc(), GetMapMode(hdcSrc));
    HPALETTE monoPalette = UsePalette(mono.dc(), hPal);
    // The highlight goes down first, one pixel right and down, and the shadow then covers it where
    // they overlap. A dark pixel at (3,3) puts highlight at (4,4), which stays visible only if
    // (4,4) is not dark itself.
    for (auto [colour, offset] : {std::pair{highlight, 1}, std::pair{shadow, 0}}) {
        // Dark pixels are 1 bits in mono and take this background colour when PaintTransparentDC
        // copies them; the 0 bits take the key and are left out.
        SetBkColor(mono.dc(), colour);
        SetTextColor(mono.dc(), key);
        BitBlt(mono.dc(), 0, 0, Width, Height, oneBit.dc(), 0, 0, SRCCOPY);
        PaintTransparentDC(background.dc(), offset, offset, Width, Height, mono.dc(), 0, 0, key, hPal);
    }
    // mono was built with palette 0, so its destructor restores none; this must happen before the
    // DC goes.
    RestorePalette(mono.dc(), monoPalette);

    BitBlt(hdcDest, xDest, yDest, Width, Height, background.dc(), 0, 0, SRCCOPY);
}

} // namespace vrlCB
