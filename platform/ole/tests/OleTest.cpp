/*
 * Checks system colours against the application's palette, and picture ownership against the
 * number of live gdi objects. Both cases run in one fixture that asks for the Qt application
 * first.
 */
#include "ole/ole.h"

#include "gdi/window.h"
#include "qttesting/Application.h"
#include "win/errors.h"

#include <QGuiApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

class Ole : public ::testing::Test {
protected:
    // Runs before the body of each case, because the palette and the images are used there.
    void SetUp() override { qttesting::Application(); }
};

TEST_F(Ole, ColoursResolveFromThePalette)
{
    gdi::COLORREF rgb = 0;
    ASSERT_EQ(ole::OleTranslateColor(0x00123456, 0, &rgb), S_OK);
    EXPECT_EQ(rgb, 0x123456u);
    QPalette palette = QGuiApplication::palette();
    // Pairs a system colour with the palette role it must resolve to; 0x8000000F is index 15, the
    // button colour.
    struct Case {
        ole::OLE_COLOR colour;
        QColor expected;
    } cases[] = {{0x8000000F, palette.color(QPalette::Button)},
                 {0x80000010, palette.color(QPalette::Dark)},
                 {0x80000011, palette.color(QPalette::Disabled, QPalette::WindowText)},
                 {0x80000012, palette.color(QPalette::ButtonText)},
                 {0x80000014, palette.color(QPalette::Light)},
                 {0x80000015, palette.color(QPalette::Shadow)}};
    for (const Case& c : cases) {
        ASSERT_EQ(ole::OleTranslateColor(c.colour, 0, &rgb), S_OK) << std::hex << c.colour;
        // COLORREF holds red in its low byte and Qt's rgb() holds blue there, so both sides are
        // compared as Qt values.
        EXPECT_EQ(gdi::ToQColor(rgb).rgb(), c.expected.rgb()) << std::hex << c.colour;
    }
    EXPECT_EQ(ole::OleTranslateColor(0x800000FF, 0, &rgb), E_INVALIDARG);
    EXPECT_EQ(ole::OleTranslateColor(0x40000000, 0, &rgb), E_INVALIDARG);
}

TEST_F(Ole, PicturesOwnTheirHandlesAndKnowTheirSize)
{
    // Taken before the inner block, whose end drops the last reference to the picture and with it
    // the handle.
    std::size_t before = gdi::ObjectCount();
    {
        QImage image(16, 32, QImage::Format_RGB32);
        image.fill(Qt::red);
        ole::PicturePtr bitmap = ole::Picture::FromBitmap(image);
        EXPECT_EQ(bitmap->Type(), ole::Picture::Bitmap);
        EXPECT_NE(bitmap->Handle(), 0);
        // 16 * 2540 / 96 is 423.33, rounded to 423. The height of 32 pixels is stored as 847 and
        // comes back as 32.01.
        EXPECT_EQ(bitmap->Width(), 423);
        EXPECT_EQ(std::lround(ole::HimetricToPixels(bitmap->Height())), 32);
        EXPECT_EQ(bitmap->Image().pixel(0, 0), qRgb(255, 0, 0));
        EXPECT_TRUE(ole::HasImage(bitmap));
        EXPECT_FALSE(ole::HasImage(std::make_shared<ole::Picture>()));
        EXPECT_FALSE(ole::HasImage(nullptr));
        EXPECT_EQ(gdi::ObjectCount(), before + 1);
    }
    EXPECT_EQ(gdi::ObjectCount(), before);
}

} // namespace
