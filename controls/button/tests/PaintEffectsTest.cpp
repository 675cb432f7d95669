/*
 * Checks the painting of pictures onto a device context in three ways: plain copy, copy with one
 * transparent colour, and the embossed look of a disabled picture. Each test builds a tiny picture
 * from listed pixels, paints it onto a grey canvas and reads single pixels back, where grey means
 * nothing was painted. OLE colours hold blue in the high byte and QRgb holds red there, so
 * 0xFF0000 as an argument appears as blue in the result. The fixture also compares the number of
 * GDI objects before and after each test.
 */
#include "vrlCB/Clspnttl.h"

#include "ax/Error.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

namespace {

using vrlCB::PaintEffects;

constexpr QRgb kGrey = qRgb(128, 128, 128);

// A colour bitmap in a memory DC, filled with one colour.
class Canvas {
public:
    Canvas(int w, int h, QRgb fill)
    {
        gdi::HDC screen = gdi::GetDC(0);
        dc = gdi::CreateCompatibleDC(screen);
        // Made compatible with the screen, because in GDI a fresh memory DC is monochrome and
        // would give a bitmap without colours.
        bitmap = gdi::CreateCompatibleBitmap(screen, w, h);
        gdi::ReleaseDC(0, screen);
        old = gdi::SelectObject(dc, bitmap);
        image().fill(fill);
    }
    ~Canvas()
    {
        // The bitmap must be out of the DC before it is deleted, as GDI does not delete a bitmap
        // that is still selected.
        gdi::SelectObject(dc, old);
        gdi::DeleteObject(bitmap);
        gdi::DeleteDC(dc);
    }
    // The image of the bitmap selected in the DC, so reads see what was painted without a copy.
    QImage& image() { return *gdi::ImageOf(dc); }
    QRgb at(int x, int y) { return image().pixel(x, y); }
    gdi::HDC dc;

private:
    gdi::HBITMAP bitmap;
    gdi::HGDIOBJ old;
};

// Each entry of set is x, y and colour; the other pixels keep the fill, which the tests use as the
// transparent background.
QImage Pixels(int w, int h, QRgb fill, std::initializer_list<std::tuple<int, int, QRgb>> set)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(fill);
    for (auto [x, y, c] : set)
        image.setPixel(x, y, c);
    return image;
}

class PaintEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // Counted after the application exists, so objects made at its start do not look like a
        // leak.
        objects = gdi::ObjectCount();
    }
    // Canvases and pictures local to a test are gone by now, so a difference comes from objects
    // that were left unreleased.
    void TearDown() override { EXPECT_EQ(gdi::ObjectCount(), objects) << "every GDI object released"; }
    std::size_t objects = 0;
};

// Source columns 0 and 2 have the mask colour, so destination columns 1 and 3 stay grey while 2
// and 4 receive red and blue.
TEST_F(PaintEffectsTest, MaskColourPixelsAreTransparent)
{
    constexpr QRgb magenta = qRgb(255, 0, 255);
    auto bitmap = ole::Picture::FromBitmap(
        Pixels(4, 1, magenta, {{1, 0, qRgb(255, 0, 0)}, {3, 0, qRgb(0, 0, 255)}}));
    {
        Canvas dest(6, 2, kGrey);
        PaintEffects effects;
        effects.PaintTransparentStdPic(dest.dc, 1, 1, 4, 1, bitmap, 0, 0, 0xFF00FF);
        EXPECT_EQ(dest.at(1, 1), kGrey);
        EXPECT_EQ(dest.at(2, 1), qRgb(255, 0, 0));
        EXPECT_EQ(dest.at(3, 1), kGrey);
        EXPECT_EQ(dest.at(4, 1), qRgb(0, 0, 255));
        EXPECT_EQ(dest.at(0, 0), kGrey) << "nothing outside the rectangle";
    }
    auto icon = ole::Picture::FromIcon(Pixels(2, 1, qRgba(0, 0, 0, 0), {{1, 0, qRgb(0, 200, 0)}}));
    {
        Canvas dest(2, 1, kGrey);
        // The source position 5, 5 lies outside the 2 x 1 icon; the icon still appears whole,
        // since only bitmaps use that position.
        PaintEffects().PaintTransparentStdPic(dest.dc, 0, 0, 2, 1, icon, 5, 5, 0x8000000F);
        EXPECT_EQ(dest.at(0, 0), kGrey) << "the icon's own transparency";
        EXPECT_EQ(dest.at(1, 0), qRgb(0, 200, 0)) << "source position ignored for icons";
    }
}

// Each dark pixel gives a shadow in its own place and a highlight one pixel right and down, with
// the shadow on top. The dark pixel at (1, 1) puts its highlight at (2, 2), where the second dark
// pixel's shadow covers it; the highlight of (2, 2) would fall on (3, 3), outside the 3 x 3 area.
// No green is left to see, so a second picture with one dark pixel at (0, 0) shows the highlight
// at (1, 1).
TEST_F(PaintEffectsTest, EmbossDrawsShadowInPlaceAndHighlightOffset)
{
    constexpr QRgb green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
    constexpr QRgb magenta = qRgb(255, 0, 255);
    struct Case {
        // The emboss must come out the same whether the background is white or a mask colour that
        // is not light in every channel.
        QRgb background;
        ole::OLE_COLOR mask;
    } cases[] = {{white, 0xFFFFFF}, {magenta, 0xFF00FF}};
    for (const Case& c : cases) {
        // A dark pixel at (1, 1) and one in the last column and row.
        auto picture = ole::Picture::FromBitmap(
            Pixels(3, 3, c.background, {{1, 1, qRgb(0, 0, 0)}, {2, 2, qRgb(20, 20, 20)}, {0, 2, qRgb(240, 240, 240)}}));
        Canvas dest(4, 4, kGrey);
        PaintEffects().PaintDisabledStdPic(dest.dc, 0, 0, 3, 3, picture, 0, 0, c.mask, 0x00FF00, 0xFF0000);
        EXPECT_EQ(dest.at(1, 1), blue) << "shadow in place";
        EXPECT_EQ(dest.at(2, 2), blue) << "shadow over the highlight";
        EXPECT_EQ(dest.at(0, 0), kGrey);
        EXPECT_EQ(dest.at(0, 2), kGrey) << "light pixels are not dark";
        EXPECT_EQ(dest.at(2, 1), kGrey);
        EXPECT_EQ(dest.at(3, 3), kGrey) << "the highlight beyond the area is clipped";
        Canvas alone(4, 4, kGrey);
        auto single = ole::Picture::FromBitmap(Pixels(3, 3, c.background, {{0, 0, qRgb(0, 0, 0)}}));
        PaintEffects().PaintDisabledStdPic(alone.dc, 0, 0, 3, 3, single, 0, 0, c.mask, 0x00FF00, 0xFF0000);
        EXPECT_EQ(alone.at(0, 0), blue);
        EXPECT_EQ(alone.at(1, 1), green) << "highlight one pixel right and down";
    }
}

// Painting uses a key colour for the pixels to leave alone, and it must differ from both the
// highlight and the shadow. With a blue shadow the key is red, with a red shadow it is blue. If
// key and shadow were equal, the shadow would count as transparent and (0, 0) would stay grey.
TEST_F(PaintEffectsTest, KeyColourAvoidsTheHighlightAndShadow)
{
    auto picture = ole::Picture::FromBitmap(Pixels(3, 3, qRgb(255, 255, 255), {{0, 0, qRgb(0, 0, 0)}}));
    struct Case {
        ole::OLE_COLOR highlight, shadow;
        QRgb highlightSeen, shadowSeen;
    } cases[] = {{0x000000, 0xFF0000, qRgb(0, 0, 0), qRgb(0, 0, 255)},  // key red
                 {0x000000, 0x0000FF, qRgb(0, 0, 0), qRgb(255, 0, 0)}}; // key blue
    for (const Case& c : cases) {
        Canvas dest(3, 3, kGrey);
        PaintEffects().PaintDisabledStdPic(dest.dc, 0, 0, 3, 3, picture, 0, 0, 0xFFFFFF, c.highlight, c.shadow);
        EXPECT_EQ(dest.at(1, 1), c.highlightSeen);
        EXPECT_EQ(dest.at(0, 0), c.shadowSeen);
        EXPECT_EQ(dest.at(2, 2), kGrey);
    }
}

// A null pointer and an empty picture object are treated alike. Plain and disabled painting raise
// error 481, while transparent painting returns without drawing.
TEST_F(PaintEffectsTest, UnusablePicturesRaise481WhereTheyShould)
{
    Canvas dest(2, 2, kGrey);
    PaintEffects effects;
    for (const ole::PicturePtr& picture : {ole::PicturePtr(), std::make_shared<ole::Picture>()}) {
        // Two lambdas have different types, so both are wrapped in std::function to share one
        // list.
        for (auto call : {std::function<void()>([&] { effects.PaintNormalStdPic(dest.dc, 0, 0, 2, 2, picture, 0, 0); }),
                          std::function<void()>([&] { effects.PaintDisabledStdPic(dest.dc, 0, 0, 2, 2, picture, 0, 0); })}) {
            try {
                call();
                // Not fatal, so the remaining calls and pictures are still tried.
                ADD_FAILURE() << "no error";
            } catch (const ax::RuntimeError& e) {
                EXPECT_EQ(e.Number(), 481);
            }
        }
        EXPECT_NO_THROW(effects.PaintTransparentStdPic(dest.dc, 0, 0, 2, 2, picture, 0, 0, 0));
    }
    EXPECT_EQ(dest.at(0, 0), kGrey);
}

TEST_F(PaintEffectsTest, NormalPaintingCopiesFromTheSourcePosition)
{
    auto bitmap = ole::Picture::FromBitmap(Pixels(3, 1, qRgb(1, 2, 3), {{2, 0, qRgb(9, 9, 9)}}));
    Canvas dest(2, 1, kGrey);
    // Starts at source column 1, so the two destination pixels take columns 1 and 2, which differ
    // in colour.
    PaintEffects().PaintNormalStdPic(dest.dc, 0, 0, 2, 1, bitmap, 1, 0);
    EXPECT_EQ(dest.at(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(dest.at(1, 0), qRgb(9, 9, 9));
}

} // namespace
