// The GDI functions the controls call, over QImage and QPainter.
//
// Handles are 32-bit integers into one process-wide object table. Bitmaps are
// QImages: colour bitmaps 32-bit RGB, monochrome bitmaps and one-bit DIB
// sections 8-bit indexed with a two-entry colour table. BitBlt converts between
// them as the platform does: colour to monochrome sets the pixels that equal the
// source's background colour; monochrome to colour gives set pixels the
// destination's background colour and clear ones its text colour; colour into a
// DIB section takes the nearest entry of its colour table.
// Palettes are handles without effect.
#pragma once

#include "win/types.h"

#include <QFont>
#include <QImage>

namespace gdi {

using HGDIOBJ = std::int32_t;
using HDC = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HICON = HGDIOBJ;
using HWND = HGDIOBJ;
using COLORREF = DWORD; // 0x00BBGGRR

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

struct POINT {
    LONG x = 0, y = 0;
};

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (DWORD(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return c & 0xFF; }
constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD DSna = 0x00220326; // destination AND NOT source

// Background modes and the default mapping mode.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int MM_TEXT = 1;

// Device contexts and objects.
HDC GetDC(HWND window);                 // 0: the screen
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);         // holds a 1 x 1 monochrome bitmap
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBRUSH CreateSolidBrush(COLORREF colour);
HPALETTE CreateHalftonePalette(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object); // bitmaps and brushes; returns the previous one
BOOL DeleteObject(HGDIOBJ object);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);

COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetMapMode(HDC dc);
int SetMapMode(HDC dc, int mode);

// DIB sections.
struct RGBQUAD {
    BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

struct BITMAPINFOHEADER {
    DWORD biSize = 0;
    LONG biWidth = 0;
    LONG biHeight = 0; // negative: rows top-down
    WORD biPlanes = 0;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// One-bit sections only; the pixel bits are not exposed (bits receives null).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colours);

// Drawing.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource,
            DWORD rop);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL DrawFocusRect(HDC dc, const RECT* rect);

constexpr UINT DI_NORMAL = 3;
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                HBRUSH flickerFree, UINT flags);

constexpr UINT DFC_BUTTON = 4;
constexpr UINT DFCS_BUTTONPUSH = 0x10;
constexpr UINT DFCS_PUSHED = 0x200;
// Push-button frames: face in COLOR_BTNFACE, a two-pixel raised or sunken edge.
BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state);

constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOPREFIX = 0x800;
// Text in the DC's font and text colour; narrow text is in the ANSI code page
// (UTF-8), count is in bytes (-1: up to the terminating zero). Without
// DT_NOPREFIX "&" underlines the next character and "&&" is one "&".
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);

// The text DrawTextA shows for a caption and the position of the underlined
// character in it (-1 for none).
struct Mnemonic {
    QString text;
    qsizetype underline = -1;
};
Mnemonic ParseMnemonic(const QString& caption);

// Run-time access to the objects behind the handles.
HBITMAP CreateBitmapFromImage(const QImage& image);  // a colour bitmap
HICON CreateIconFromImage(const QImage& image);      // alpha is the icon's mask
QImage* ImageOf(HDC dc);                             // the selected bitmap's image, or null
QImage BitmapImage(HBITMAP bitmap);                  // a copy, in the bitmap's own format
void SetFont(HDC dc, const QFont& font);
std::size_t ObjectCount();                           // live handles of every kind

} // namespace gdi
