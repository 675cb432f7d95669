/*
 * Checks the drawing calls by reading the pixels they leave in memory bitmaps, along with object
 * counting and caption parsing. Most tests select a bitmap into a MemoryDC, draw through the GDI
 * calls and look at the image behind it; MemoryDC puts back the earlier bitmap and frees both
 * objects at the end of its scope.
 */
#include "gdi/gdi.h"
#include "gdi/window.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

namespace {

using namespace gdi;

// A memory DC holding a new bitmap; releases both.
struct MemoryDC {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    // dc is declared first because the initialiser of old selects into it.
    explicit MemoryDC(HBITMAP b) : dc(CreateCompatibleDC(0)), bitmap(b), old(SelectObject(dc, b)) {}
    ~MemoryDC()
    {
        // The old bitmap goes back first, because DeleteObject refuses one that is still selected.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    QImage& image() { return *ImageOf(dc); }
};

HBITMAP Colour(int w, int h)
{
    // A screen context is needed: a fresh memory context holds a monochrome bitmap and would yield
    // another.
    HDC screen = GetDC(0);
    HBITMAP b = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(0, screen);
    return b;
}

class Gdi : public ::testing::Test {
protected:
    void SetUp() override { qttesting::Application(); }
};

TEST_F(Gdi, ColourToMonochromeSetsTheSourceBackgroundColour)
{
    MemoryDC colour(Colour(2, 1));
    colour.image().setPixel(0, 0, qRgb(255, 0, 0));
    colour.image().setPixel(1, 0, qRgb(0, 0, 255));
    MemoryDC mono(CreateBitmap(2, 1, 1, 1, nullptr));
    // Red is the source background, so the red pixel becomes 1 and the blue one 0.
    SetBkColor(colour.dc, RGB(255, 0, 0));
    BitBlt(mono.dc, 0, 0, 2, 1, colour.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(mono.image().pixelIndex(0, 0), 1);
    EXPECT_EQ(mono.image().pixelIndex(1, 0), 0);
}

TEST_F(Gdi, MonochromeToColourTakesTheDestinationColours)
{
    MemoryDC mono(CreateBitmap(2, 1, 1, 1, nullptr));
    mono.image().setPixel(0, 0, 1);
    MemoryDC colour(Colour(2, 1));
    // Bit 1 takes the background colour and bit 0 the text colour of the destination.
    SetBkColor(colour.dc, RGB(10, 20, 30));
    SetTextColor(colour.dc, RGB(40, 50, 60));
    BitBlt(colour.dc, 0, 0, 2, 1, mono.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(colour.image().pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(colour.image().pixel(1, 0), qRgb(40, 50, 60));
}

TEST_F(Gdi, RasterOperationsCombineBits)
{
    struct Case {
        DWORD rop;
        QRgb expected;
    } cases[] = {{SRCCOPY, qRgb(0x0F, 0x0F, 0x0F)}, {SRCAND, qRgb(0x0C, 0x0C, 0x0C)},
                 {SRCPAINT, qRgb(0x3F, 0x3F, 0x3F)}, {DSna, qRgb(0x30, 0x30, 0x30)}};
    // Source 0x0F and dest 0x3C share some bits and differ in others, so each operation gives its
    // own result: 0x0C for and, 0x3F for or, 0x30 for dest with the source bits cleared.
    for (const Case& c : cases) {
        MemoryDC source(Colour(1, 1)), dest(Colour(1, 1));
        source.image().setPixel(0, 0, qRgb(0x0F, 0x0F, 0x0F));
        dest.image().setPixel(0, 0, qRgb(0x3C, 0x3C, 0x3C));
        BitBlt(dest.dc, 0, 0, 1, 1, source.dc, 0, 0, c.rop);
        EXPECT_EQ(dest.image().pixel(0, 0), c.expected) << std::hex << c.rop;
    }
}

TEST_F(Gdi, DibSectionTakesTheNearestEntryAndItsTableCanChange)
{
    BITMAPINFO info{};
    info.bmiHeader = {40, 2, -1, 1, 1, BI_RGB};
    info.bmiColors[1] = {255, 255, 255, 0};
    MemoryDC dib(CreateDIBSection(0, &info, DIB_RGB_COLORS, nullptr, nullptr, 0));
    MemoryDC colour(Colour(2, 1));
    colour.image().setPixel(0, 0, qRgb(200, 190, 180));
    colour.image().setPixel(1, 0, qRgb(60, 50, 40));
    // Against black and white entries, (60, 50, 40) is 7700 from black and 126275 from white, so
    // it becomes 0.
    BitBlt(dib.dc, 0, 0, 2, 1, colour.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(dib.image().pixelIndex(0, 0), 1);
    EXPECT_EQ(dib.image().pixelIndex(1, 0), 0);

    RGBQUAD inverted[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(SetDIBColorTable(dib.dc, 0, 2, inverted), 2u);
    // The stored indexes are still 1 and 0; only their colours have swapped.
    BitBlt(colour.dc, 0, 0, 2, 1, dib.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(colour.image().pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(colour.image().pixel(1, 0), qRgb(255, 255, 255));
}

TEST_F(Gdi, ObjectsAreCountedAndASelectedBitmapCannotBeDeleted)
{
    std::size_t before = ObjectCount();
    {
        MemoryDC dc(Colour(4, 4));
        EXPECT_EQ(DeleteObject(dc.bitmap), FALSE);
        // The context and its bitmap make two; the screen context used on the way is already
        // released.
        EXPECT_EQ(ObjectCount(), before + 2);
    }
    EXPECT_EQ(ObjectCount(), before);
}

TEST_F(Gdi, FocusRectangleInvertsEveryOtherBorderPixel)
{
    MemoryDC dc(Colour(5, 4));
    dc.image().fill(Qt::white);
    RECT r{0, 0, 5, 4};
    DrawFocusRect(dc.dc, &r);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            bool border = x == 0 || y == 0 || x == 4 || y == 3;
            QRgb expected = border && (x + y) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            EXPECT_EQ(dc.image().pixel(x, y), expected) << x << "," << y;
        }
    DrawFocusRect(dc.dc, &r); // a second call takes it away
    EXPECT_EQ(dc.image().pixel(0, 0), qRgb(255, 255, 255));
}

TEST_F(Gdi, MnemonicsOfCaptions)
{
    struct Case {
        const char* caption;
        const char* text;
        qsizetype underline;
    } cases[] = {{"&OK", "OK", 0},       {"Save &As", "Save As", 5}, {"&&Co", "&Co", -1},
                 {"A&&B &C", "A&B C", 4}, {"End&", "End", -1},        {"&a&b", "ab", 0}};
    for (const Case& c : cases) {
        Mnemonic m = ParseMnemonic(QString::fromUtf8(c.caption));
        EXPECT_EQ(m.text, QString::fromUtf8(c.text)) << c.caption;
        EXPECT_EQ(m.underline, c.underline) << c.caption;
    }
}

TEST_F(Gdi, TextIsPlacedByTheFormat)
{
    MemoryDC dc(Colour(100, 40));
    dc.image().fill(Qt::white);
    SetBkMode(dc.dc, TRANSPARENT);
    RECT r{0, 0, 100, 40};
    DrawTextA(dc.dc, "II", -1, &r, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    QRect inked;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            if (dc.image().pixel(x, y) != qRgb(255, 255, 255))
                inked |= QRect(x, y, 1, 1);
    ASSERT_FALSE(inked.isEmpty());
    // The box is 100 x 40, so the bounds hold while the two letters take at most 20 pixels across
    // and the line at most 20 down.
    EXPECT_GE(inked.left(), 80);
    EXPECT_GE(inked.top(), 20);
}

} // namespace
