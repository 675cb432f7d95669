/*
 * Draws into memory bitmaps through GDI calls, with QImage and QPainter doing the pixel work. A
 * handle is a number that the object table resolves; a device context holds the handle of its
 * bitmap plus colours, modes and font, so a drawing call goes from context to bitmap to image. A
 * context from GetDC has no bitmap, so drawing on it leaves nothing. Colour bitmaps keep RGB
 * values, monochrome bitmaps and DIB sections an index of 0 or 1, and helpers convert between the
 * two. Callers select a bitmap, draw, select the previous one back and then delete.
 */
#include "gdi/gdi.h"
#include "gdi/window.h"
#include "objects.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>

namespace gdi {

using namespace detail;

namespace {

// Sizes are raised to at least 1 x 1, because a QImage with a zero side is null and has no pixels
// to draw on. Every pixel starts at index 0, which shows as the colour zero.
QImage TwoColourImage(int width, int height, QRgb zero, QRgb one)
{
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_Indexed8);
    image.setColorTable({zero, one});
    image.fill(0);
    return image;
}

// The 1 x 1 monochrome bitmap of a new memory DC; never deleted.
HBITMAP StockBitmap()
{
    static HBITMAP stock =
        Add(Bitmap{Bitmap::Kind::Mono, TwoColourImage(1, 1, qRgb(0, 0, 0), qRgb(255, 255, 255))});
    return stock;
}

Bitmap* SelectedBitmap(HDC dc)
{
    DeviceContext* context = FindAs<DeviceContext>(dc);
    return context ? FindAs<Bitmap>(context->bitmap) : nullptr;
}

COLORREF FromRgb(QRgb rgb) { return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)); }
QRgb ToRgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

COLORREF PixelColour(const Bitmap& bitmap, int x, int y)
{
    if (bitmap.kind == Bitmap::Kind::Colour)
        return FromRgb(bitmap.image.pixel(x, y)) ;
    return FromRgb(bitmap.image.color(bitmap.image.pixelIndex(x, y)));
}

// Picks the entry with the smaller squared distance over red, green and blue; a tie goes to entry
// 0. With black and white entries, (200, 190, 180) is 108500 from black and 12875 from white, so
// it becomes 1.
int NearestEntry(const QImage& image, COLORREF colour)
{
    auto distance = [&](QRgb entry) {
        int r = qRed(entry) - GetRValue(colour), g = qGreen(entry) - GetGValue(colour),
            b = qBlue(entry) - GetBValue(colour);
        return r * r + g * g + b * b;
    };
    return distance(image.color(0)) <= distance(image.color(1)) ? 0 : 1;
}

// Works on whole COLORREF values for colour bitmaps and on single bits for the others. With dest
// 0x3C and source 0x0F, DSna keeps 0x30. An unlisted code copies the source, as SRCCOPY does.
DWORD ApplyRop(DWORD rop, DWORD dest, DWORD source)
{
    switch (rop) {
    case SRCAND: return dest & source;
    case SRCPAINT: return dest | source;
    case DSna: return dest & ~source;
    default: return source;
    }
}

void StorePixel(Bitmap& bitmap, int x, int y, DWORD value)
{
    // The mask keeps an index within 0 and 1: inverting index 0 with 0xFFFFFF arrives here as
    // 0xFFFFFF and is stored as 1.
    if (bitmap.kind == Bitmap::Kind::Colour)
        bitmap.image.setPixel(x, y, ToRgb(value & 0xFFFFFF));
    else
        bitmap.image.setPixel(x, y, value & 1);
}

// A source pixel in the destination's terms: a colour for colour bitmaps, a bit
// (the colour-table index) for monochrome bitmaps and DIB sections.
DWORD SourceValue(const Bitmap& source, const DeviceContext& sourceDc, int sx, int sy,
                  const Bitmap& dest, const DeviceContext& destDc)
{
    // Only monochrome sources are translated through the destination's text and background
    // colours. A DIB section brings its own colour table, so it is read as colours, like a colour
    // bitmap.
    bool sourceMono = source.kind == Bitmap::Kind::Mono;
    int bit = sourceMono ? source.image.pixelIndex(sx, sy) : 0;
    switch (dest.kind) {
    case Bitmap::Kind::Colour:
        return sourceMono ? (bit ? destDc.background : destDc.text) : PixelColour(source, sx, sy);
    case Bitmap::Kind::Mono:
        // A colour pixel becomes 1 exactly where it equals the background colour of the source
        // context, which is how a mask is cut from a picture. Neither side has a high byte, as
        // SetBkColor strips it.
        return sourceMono ? bit : PixelColour(source, sx, sy) == sourceDc.background;
    case Bitmap::Kind::Dib: {
        COLORREF colour = sourceMono ? (bit ? destDc.background : destDc.text)
                                     : PixelColour(source, sx, sy);
        return NearestEntry(dest.image, colour);
    }
    }
    return 0;
}

DWORD DestValue(const Bitmap& dest, int x, int y)
{
    return dest.kind == Bitmap::Kind::Colour ? PixelColour(dest, x, y)
                                             : static_cast<DWORD>(dest.image.pixelIndex(x, y));
}

bool Inside(const QImage& image, int x, int y) { return image.rect().contains(x, y); }

// Pixels of a rectangle clipped to the image; used by the fills.
QRect Clip(const QImage& image, const RECT& rect)
{
    // QRect corners are inclusive while RECT excludes right and bottom, hence the - 1: {0, 0, 5,
    // 4} covers (0, 0) to (4, 3). A rectangle wholly outside gives an empty result, for which the
    // loops of FillColour do not run.
    return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)) &
           image.rect();
}

void FillColour(Bitmap& bitmap, const QRect& area, COLORREF colour)
{
    DWORD value = bitmap.kind == Bitmap::Kind::Colour ? colour : NearestEntry(bitmap.image, colour);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            StorePixel(bitmap, x, y, value);
}

void Line(QImage& image, int x0, int y0, int x1, int y1, COLORREF colour)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (Inside(image, x, y))
                image.setPixel(x, y, ToRgb(colour));
}

// A two-pixel edge: outer and inner colours for the top-left and bottom-right sides.
void Edge(QImage& image, RECT r, COLORREF topLeft, COLORREF bottomRight)
{
    // The top and left sides stop one pixel short and the other two run full length, so the
    // top-right and bottom-left corners take the bottomRight colour. For {0, 0, 5, 4} the top
    // covers x 0 to 3 and the right side all of x = 4.
    Line(image, r.left, r.top, r.right - 2, r.top, topLeft);
    Line(image, r.left, r.top, r.left, r.bottom - 2, topLeft);
    Line(image, r.left, r.bottom - 1, r.right - 1, r.bottom - 1, bottomRight);
    Line(image, r.right - 1, r.top, r.right - 1, r.bottom - 1, bottomRight);
}

} // namespace

HDC GetDC(HWND) { return Add(DeviceContext{}); }

int ReleaseDC(HWND, HDC dc) { return FindAs<DeviceContext>(dc) && Remove(dc) ? 1 : 0; }

HDC CreateCompatibleDC(HDC)
{
    DeviceContext context;
    // A new memory context starts on the monochrome stock bitmap, so CreateCompatibleBitmap on it
    // gives a monochrome bitmap until a colour one is selected. For a colour bitmap, pass a screen
    // context.
    context.bitmap = StockBitmap();
    return Add(context);
}

BOOL DeleteDC(HDC dc) { return FindAs<DeviceContext>(dc) && Remove(dc); }

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    Bitmap* selected = SelectedBitmap(dc);
    if (selected && selected->kind == Bitmap::Kind::Mono)
        return CreateBitmap(width, height, 1, 1, nullptr);
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    image.fill(Qt::black);
    return Add(Bitmap{Bitmap::Kind::Colour, image});
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void*)
{
    if (planes != 1 || bitsPerPixel != 1)
        return 0;
    return Add(Bitmap{Bitmap::Kind::Mono,
                      TwoColourImage(width, height, qRgb(0, 0, 0), qRgb(255, 255, 255))});
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, void*, DWORD)
{
    // The pixels live in a QImage and are not handed out, so the caller gets a null pointer, on
    // failure too.
    if (bits)
        *bits = nullptr;
    if (!info || info->bmiHeader.biBitCount != 1 || info->bmiHeader.biPlanes != 1)
        return 0;
    auto entry = [](const RGBQUAD& q) { return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue); };
    return Add(Bitmap{Bitmap::Kind::Dib,
                      TwoColourImage(info->bmiHeader.biWidth, std::abs(info->bmiHeader.biHeight),
                                     entry(info->bmiColors[0]), entry(info->bmiColors[1]))});
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colours)
{
    Bitmap* bitmap = SelectedBitmap(dc);
    if (!bitmap || bitmap->kind != Bitmap::Kind::Dib)
        return 0;
    UINT set = 0;
    // The table has two entries, so a start of 1 with a count of 2 sets entry 1 from colours[0]
    // and returns 1. Pixels keep their indexes and take the new colours.
    for (UINT i = start; i < 2 && set < count; ++i, ++set)
        bitmap->image.setColor(static_cast<int>(i),
                               qRgb(colours[set].rgbRed, colours[set].rgbGreen, colours[set].rgbBlue));
    return set;
}

HBRUSH CreateSolidBrush(COLORREF colour) { return Add(Brush{colour & 0xFFFFFF}); }

HPALETTE CreateHalftonePalette(HDC) { return Add(Palette{}); }

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    DeviceContext* context = FindAs<DeviceContext>(dc);
    if (!context)
        return 0;
    if (FindAs<Bitmap>(object))
        return std::exchange(context->bitmap, object);
    if (FindAs<Brush>(object))
        return std::exchange(context->brush, object);
    return 0;
}

BOOL DeleteObject(HGDIOBJ object)
{
    // Contexts go through DeleteDC or ReleaseDC instead. A bitmap that is still selected must
    // stay, since its context looks the handle up again on each drawing call.
    if (object == StockBitmap() || FindAs<DeviceContext>(object) || IsSelected(object))
        return FALSE;
    return Remove(object);
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL)
{
    DeviceContext* context = FindAs<DeviceContext>(dc);
    return context ? std::exchange(context->palette, palette) : 0;
}

UINT RealizePalette(HDC) { return 0; }

namespace {
template <class T>
T Exchange(HDC dc, T DeviceContext::*member, T value, T failed)
{
    DeviceContext* context = FindAs<DeviceContext>(dc);
    return context ? std::exchange(context->*member, value) : failed;
}
template <class T>
T Read(HDC dc, T DeviceContext::*member, T failed)
{
    DeviceContext* context = FindAs<DeviceContext>(dc);
    return context ? context->*member : failed;
}
} // namespace

COLORREF SetBkColor(HDC dc, COLORREF c) { return Exchange(dc, &DeviceContext::background, c & 0xFFFFFF, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return Read(dc, &DeviceContext::background, CLR_INVALID); }
COLORREF SetTextColor(HDC dc, COLORREF c) { return Exchange(dc, &DeviceContext::text, c & 0xFFFFFF, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) { return Read(dc, &DeviceContext::text, CLR_INVALID); }
int SetBkMode(HDC dc, int mode) { return Exchange(dc, &DeviceContext::backgroundMode, mode, 0); }
int GetMapMode(HDC dc) { return Read(dc, &DeviceContext::mapMode, 0); }
int SetMapMode(HDC dc, int mode) { return Exchange(dc, &DeviceContext::mapMode, mode, 0); }

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource,
            DWORD rop)
{
    DeviceContext* destDc = FindAs<DeviceContext>(dest);
    DeviceContext* sourceDc = FindAs<DeviceContext>(source);
    if (!destDc || !sourceDc)
        return FALSE;
    Bitmap* to = FindAs<Bitmap>(destDc->bitmap);
    Bitmap* from = FindAs<Bitmap>(sourceDc->bitmap);
    if (!to || !from)
        return TRUE; // the screen: nothing to read or keep
    // Overlapping copies within one bitmap read from a snapshot.
    Bitmap snapshot;
    // Two contexts can hold the same bitmap, so the bitmaps are compared and not the contexts.
    // QImage shares its data until the first write, which then gives the destination its own copy.
    if (to == from) {
        snapshot = *from;
        from = &snapshot;
    }
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            int sx = xSource + i, sy = ySource + j, dx = x + i, dy = y + j;
            // A pixel without a counterpart on either side is skipped and the destination keeps
            // its value, so offsets and sizes may reach past both images.
            if (!Inside(from->image, sx, sy) || !Inside(to->image, dx, dy))
                continue;
            DWORD s = SourceValue(*from, *sourceDc, sx, sy, *to, *destDc);
            StorePixel(*to, dx, dy, ApplyRop(rop, DestValue(*to, dx, dy), s));
        }
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    Bitmap* bitmap = SelectedBitmap(dc);
    Brush* fill = FindAs<Brush>(brush);
    if (!bitmap || !fill || !rect)
        return 0;
    FillColour(*bitmap, Clip(bitmap->image, *rect), fill->colour);
    return 1;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect)
{
    Bitmap* bitmap = SelectedBitmap(dc);
    if (!bitmap || !rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return FALSE;
    // A set holds each corner once; inverted twice, a corner would come back unchanged.
    std::set<std::pair<int, int>> border;
    for (int x = rect->left; x < rect->right; ++x) {
        border.insert({x, rect->top});
        border.insert({x, rect->bottom - 1});
    }
    for (int y = rect->top; y < rect->bottom; ++y) {
        border.insert({rect->left, y});
        border.insert({rect->right - 1, y});
    }
    // The parity uses bitmap coordinates, so the same rectangle hits the same pixels and a second
    // call restores them.
    for (auto [x, y] : border)
        if ((x + y) % 2 == 0 && Inside(bitmap->image, x, y))
            StorePixel(*bitmap, x, y, DestValue(*bitmap, x, y) ^ 0xFFFFFF);
    return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT)
{
    Bitmap* bitmap = SelectedBitmap(dc);
    Icon* source = FindAs<Icon>(icon);
    if (!bitmap || !source || bitmap->kind != Bitmap::Kind::Colour)
        return FALSE;
    QPainter painter(&bitmap->image);
    painter.drawImage(QRect(x, y, width, height), source->image);
    return TRUE;
}

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state)
{
    Bitmap* bitmap = SelectedBitmap(dc);
    if (!bitmap || !rect || type != DFC_BUTTON || !(state & DFCS_BUTTONPUSH) ||
        bitmap->kind != Bitmap::Kind::Colour)
        return FALSE;
    FillColour(*bitmap, Clip(bitmap->image, *rect), GetSysColor(COLOR_BTNFACE));
    RECT inner{rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1};
    if (state & DFCS_PUSHED) {
        Edge(bitmap->image, *rect, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        Edge(bitmap->image, inner, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_3DLIGHT));
    } else {
        Edge(bitmap->image, *rect, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
        Edge(bitmap->image, inner, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_BTNSHADOW));
    }
    return TRUE;
}

Mnemonic ParseMnemonic(const QString& caption)
{
    Mnemonic result;
    // In "Save &As" the text holds five characters when the marker is met, so underline becomes 5.
    // "&&" adds one "&" and sets nothing, and later markers are dropped without moving the
    // underline.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] != u'&') {
            result.text += caption[i];
            continue;
        }
        if (++i == caption.size())
            break; // a trailing "&" shows nothing
        if (caption[i] != u'&' && result.underline < 0)
            result.underline = result.text.size();
        result.text += caption[i];
    }
    return result;
}

int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format)
{
    DeviceContext* context = FindAs<DeviceContext>(dc);
    Bitmap* bitmap = SelectedBitmap(dc);
    if (!context || !bitmap || !rect || !text || bitmap->kind != Bitmap::Kind::Colour)
        return 0;
    QString caption = QString::fromUtf8(text, count < 0 ? -1 : count);
    Mnemonic shown = (format & DT_NOPREFIX) ? Mnemonic{caption, -1} : ParseMnemonic(caption);
    QStringList lines;
    // Replacing a break by a space keeps the length, so the underline index still points at the
    // same character.
    if (format & DT_SINGLELINE)
        lines << QString(shown.text).replace(u'\r', u' ').replace(u'\n', u' ');
    else
        lines = QString(shown.text).remove(u'\r').split(u'\n');

    QFontMetricsF metrics(context->font);
    qreal lineHeight = metrics.height();
    QRectF box(QPointF(rect->left, rect->top), QPointF(rect->right, rect->bottom));
    qreal y = box.top();
    // Vertical placement applies to a single line only; other text starts at the top. A 16 pixel
    // line centred in a 40 pixel box starts 12 below its top.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        y = box.top() + (box.height() - lineHeight) / 2;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        y = box.bottom() - lineHeight;

    QPainter painter(&bitmap->image);
    painter.setClipRect(box);
    painter.setFont(context->font);
    painter.setPen(gdi::ToQColor(context->text));
    qsizetype lineStart = 0;
    for (const QString& line : lines) {
        qreal width = metrics.horizontalAdvance(line);
        qreal x = box.left();
        if (format & DT_CENTER)
            x = box.left() + (box.width() - width) / 2;
        else if (format & DT_RIGHT)
            x = box.right() - width;
        if (context->backgroundMode == OPAQUE)
            painter.fillRect(QRectF(x, y, width, lineHeight), gdi::ToQColor(context->background));
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        // Turns the index into the whole text into one into this line. With "A" on the first line
        // and "&B" on the second, underline is 2: the first line has one character and misses it,
        // then lineStart becomes 2 and the second line gets 0. An underline of -1 stays negative
        // and matches no line.
        qsizetype at = shown.underline - lineStart;
        if (at >= 0 && at < line.size()) {
            qreal from = x + metrics.horizontalAdvance(line.left(at));
            qreal to = from + metrics.horizontalAdvance(line.mid(at, 1));
            qreal under = std::floor(y + metrics.ascent() + metrics.underlinePos());
            painter.fillRect(QRectF(from, under, to - from, std::max<qreal>(1, metrics.lineWidth())),
                             gdi::ToQColor(context->text));
        }
        // The + 1 stands for the line break that split removed.
        lineStart += line.size() + 1;
        y += lineHeight;
    }
    return static_cast<int>(std::lround(lineHeight * lines.size()));
}

HBITMAP CreateBitmapFromImage(const QImage& image)
{
    return Add(Bitmap{Bitmap::Kind::Colour, image.convertToFormat(QImage::Format_RGB32)});
}

HICON CreateIconFromImage(const QImage& image)
{
    return Add(Icon{image.convertToFormat(QImage::Format_ARGB32)});
}

// The pointer leads into the object table: it holds until the bitmap is deleted, and it belongs to
// the bitmap selected at the time of the call.
QImage* ImageOf(HDC dc)
{
    Bitmap* bitmap = SelectedBitmap(dc);
    return bitmap ? &bitmap->image : nullptr;
}

QImage BitmapImage(HBITMAP handle)
{
    if (Bitmap* bitmap = FindAs<Bitmap>(handle))
        return bitmap->image;
    if (Icon* icon = FindAs<Icon>(handle))
        return icon->image;
    return {};
}

void SetFont(HDC dc, const QFont& font)
{
    if (DeviceContext* context = FindAs<DeviceContext>(dc))
        context->font = font;
}

std::size_t ObjectCount()
{
    // Creates the stock bitmap if it is not there yet, so that the 1 taken off stands for it and
    // an empty table cannot give a wrapped count.
    StockBitmap();
    return Count() - 1;
}

} // namespace gdi
