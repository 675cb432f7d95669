// The picture box that keeps its drawing, control arrays, twips geometry,
// drawn shapes, self-sizing labels and doubles in the property bag.
#include "ax/ControlArray.h"
#include "ax/Error.h"
#include "ax/FileControls.h"
#include "ax/PictureBox.h"
#include "ax/PropertyBag.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using axtest::ErrorOf;

constexpr double kPi = std::numbers::pi;

class Drawing : public ::testing::Test {
protected:
    // Declared before the form because members are built in order, and a QWidget may only be made
    // once a QApplication exists.
    QApplication& application = qttesting::Application();
    QWidget form;
};

// A pixel is 15 twips. The control keeps the numbers it was given and rounds only for the widget:
// 426.4 / 15 is 28.43, so the label shows at row 28 while Top() still says 426.4.
TEST_F(Drawing, PlacesStayInTwipsAndShowAtTheNearestPixel)
{
    ax::Label label(&form);
    label.Move(510, 3540, 315, 195);
    label.SetTop(426.4);
    EXPECT_EQ(label.Left(), 510);
    EXPECT_EQ(label.Top(), 426.4);
    EXPECT_EQ(label.Width(), 315);
    EXPECT_EQ(label.Height(), 195);
    EXPECT_EQ(label.geometry(), QRect(34, 28, 21, 13));
    label.SetWidth(1125.5);
    label.SetHeight(0);
    EXPECT_EQ(label.Width(), 1125.5);
    EXPECT_EQ(label.width(), 75);
    // A negative size is refused with 380 and changes nothing: the width set above is still there
    // afterwards.
    EXPECT_EQ(ErrorOf([&] { label.SetWidth(-1); }), 380);
    EXPECT_EQ(ErrorOf([&] { label.SetHeight(-15); }), 380);
    EXPECT_EQ(label.Width(), 1125.5);
    // Moved by other means, a control reads back its pixels.
    label.move(10, 20);
    EXPECT_EQ(label.Left(), 150);
    EXPECT_EQ(label.Top(), 300);
}

TEST_F(Drawing, LabelsSizeThemselvesToTheirText)
{
    ax::Label label(&form);
    label.Move(90, 30, 270, 195);
    label.SetAutoSize(true);
    label.SetCaption("6.66666674613953");
    const QFontMetrics metrics(label.font());
    // Measured with the label's own font, so the test holds whichever font the machine has.
    EXPECT_EQ(label.Width(), 15 * metrics.horizontalAdvance("6.66666674613953"));
    EXPECT_EQ(label.Height(), 15 * metrics.height());
    EXPECT_EQ(label.Left(), 90);
    EXPECT_EQ(label.Top(), 30);
    label.SetAutoSize(false);
    const double width = label.Width();
    label.SetCaption("0");
    EXPECT_EQ(label.Width(), width);
    EXPECT_EQ(ErrorOf([&] { label.SetAlignment(3); }), 380);
    label.SetAlignment(ax::Label::vbRightJustify);
    EXPECT_TRUE(label.alignment() & Qt::AlignRight);
}

// Load copies element 0 as it stands at the call, not as it was when the array was made: element 1
// keeps "first" and 90, while element 2, loaded after the changes, gets "second" and 500.
TEST_F(Drawing, ArrayElementsCopyTheTemplateAsItIsAndStartHidden)
{
    auto* tmpl = new ax::Label(&form);
    tmpl->Move(90, 30, 270, 195);
    tmpl->SetAlignment(ax::Label::vbCenter);
    tmpl->SetCaption("first");
    tmpl->SetForeColor(0x0000FF);
    ax::ControlArray<ax::Label> labels(tmpl, "lblXAxis");
    EXPECT_EQ(tmpl->Name(), "lblXAxis(0)");
    ax::Label* one = labels.Load(1);
    tmpl->SetCaption("second");
    tmpl->SetLeft(500);
    ax::Label* two = labels.Load(2);
    EXPECT_EQ(one->Caption(), "first");
    EXPECT_EQ(one->Left(), 90);
    EXPECT_EQ(two->Caption(), "second");
    EXPECT_EQ(two->Left(), 500);
    EXPECT_EQ(two->Width(), 270);
    EXPECT_EQ(two->Alignment(), ax::Label::vbCenter);
    EXPECT_EQ(two->ForeColor(), 0x0000FFu);
    EXPECT_EQ(two->parentWidget(), &form);
    EXPECT_EQ(two->Name(), "lblXAxis(2)");
    // True although the form is never shown here: Visible() is the control's own setting, not
    // whether it is on the screen.
    EXPECT_TRUE(tmpl->Visible());
    EXPECT_FALSE(two->Visible());
    EXPECT_EQ(labels.UBound(), 2);

    // Element 0 counts as loaded from the start and can't be unloaded; a negative index and one
    // that was never loaded give the same error.
    const struct {
        std::function<void()> call;
        long error;
    } failures[] = {{[&] { labels.Load(1); }, ax::errAlreadyLoaded},
                    {[&] { labels.Load(0); }, ax::errAlreadyLoaded},
                    {[&] { labels.Load(-1); }, ax::errArrayElement},
                    {[&] { labels.Unload(0); }, ax::errCannotUnload},
                    {[&] { labels.Unload(5); }, ax::errArrayElement},
                    {[&] { labels(5); }, ax::errArrayElement}};
    for (const auto& f : failures)
        EXPECT_EQ(ErrorOf(f.call), f.error);
    // This leaves 0 and 2, so the indexes may have a gap and Count() is not the highest index plus
    // one. Index 1 is then free to load again.
    labels.Unload(1);
    EXPECT_FALSE(labels.Exists(1));
    EXPECT_EQ(labels.Count(), 2);
    EXPECT_EQ(labels.Load(1)->Caption(), "second");
}

// A shape is painted only with SetDrawn(true) and while visible. The first shape is never set to
// be drawn; the array's template is drawn but made invisible, and its copy takes over the drawing
// flag and the fill.
TEST_F(Drawing, ShapesAreDrawnOnlyWhenAsked)
{
    form.resize(200, 100);
    auto* hidden = new ax::Shape(&form);
    hidden->Move(0, 0, 1500, 1500);
    hidden->SetFillStyle(ax::Shape::vbFSSolid);
    hidden->SetFillColor(0x0000FF);
    ax::ControlArray<ax::Shape> bars(new ax::Shape(&form), "Item");
    bars(0)->SetDrawn(true);
    bars(0)->SetFillStyle(ax::Shape::vbFSSolid);
    // Colours are 0xBBGGRR, so this is blue, as the pixel check below expects, and the 0x0000FF
    // above is red.
    bars(0)->SetFillColor(0xFF0000);
    bars(0)->SetVisible(false);
    ax::Shape* bar = bars.Load(1);
    // Covers pixels 100 to 149 across and 0 to 49 down, so (125, 25) is in its middle.
    bar->Move(1500, 0, 750, 750);
    EXPECT_FALSE(bar->isVisible());
    bar->SetVisible(true);
    form.show();
    QApplication::processEvents();
    const QImage image = form.grab().toImage();
    EXPECT_EQ(image.pixelColor(125, 25), QColor(0, 0, 255));
    EXPECT_NE(image.pixelColor(50, 50), QColor(255, 0, 0));
    EXPECT_TRUE(hidden->Visible());
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(ErrorOf([&] { bar->SetFillStyle(7); }), 380);
}

// Gives each test a white picture box with a black pen on a form that is never shown; the colours
// are read from the image the box keeps.
class Picture : public Drawing {
protected:
    void SetUp() override
    {
        pic = new ax::PictureBox(&form);
        pic->Move(0, 0, 3000, 1500); // 200 x 100 pixels, hidden
        pic->SetBackColor(0xFFFFFF);
        pic->SetForeColor(0);
    }
    // Takes a point in twips and cuts it down to whole pixels: 456 / 15 is 30.4, so row 30. The
    // point must lie inside the image.
    QColor At(double x, double y) const
    {
        return pic->Image().pixelColor(static_cast<int>(x / 15), static_cast<int>(y / 15));
    }
    ax::PictureBox* pic = nullptr;
};

TEST_F(Picture, ClsLineAndBox)
{
    EXPECT_EQ(pic->Image().size(), QSize(200, 100));
    EXPECT_EQ(pic->ScaleWidth(), 3000);
    EXPECT_EQ(pic->ScaleHeight(), 1500);
    pic->Line(0, 456, 3000, 456);
    EXPECT_EQ(At(1500, 456), QColor(0, 0, 0));
    EXPECT_EQ(At(1500, 456 + 30), QColor(255, 255, 255));
    EXPECT_EQ(pic->CurrentX(), 3000);
    // The two flags make it a filled box. Both corners belong to it: pixels 10 to 40 are green,
    // and 700 / 15 gives 46, outside.
    pic->Line(150, 150, 600, 600, 0x00FF00, true, true);
    EXPECT_EQ(At(375, 375), QColor(0, 255, 0));
    EXPECT_EQ(At(150, 150), QColor(0, 255, 0));
    EXPECT_EQ(At(600, 600), QColor(0, 255, 0));
    EXPECT_EQ(At(700, 375), QColor(255, 255, 255));
    pic->Cls();
    EXPECT_EQ(At(1500, 456), QColor(255, 255, 255));
    EXPECT_EQ(At(375, 375), QColor(255, 255, 255));
    EXPECT_EQ(pic->CurrentX(), 0);
    EXPECT_EQ(pic->CurrentY(), 0);
    // The drawing stays when the box grows; the new area takes the background.
    pic->Line(0, 0, 900, 900, 0xFF0000, true, true);
    pic->SetWidth(4500);
    EXPECT_EQ(At(450, 450), QColor(0, 0, 255));
    EXPECT_EQ(At(4200, 450), QColor(255, 255, 255));
}

TEST_F(Picture, AClsAfterAResizeClearsTheWholeNewSize)
{
    pic->Line(0, 0, 900, 900, 0xFF0000, true, true);
    EXPECT_EQ(At(450, 450), QColor(0, 0, 255));
    // The first pass clears straight after the resize, the second draws in between; the clear has
    // to reach the full new width both ways. Column 280 is new in the first pass and still green
    // from it in the second, so an area left out would show.
    for (bool drawnBetween : {false, true}) {
        pic->SetWidth(drawnBetween ? 6000 : 4500);
        if (drawnBetween)
            pic->Line(0, 0, 900, 900, 0xFF0000, true, true);
        pic->SetBackColor(drawnBetween ? 0xFFFFFF : 0x00FF00); // clears in the new colour
        const QColor back = drawnBetween ? QColor(255, 255, 255) : QColor(0, 255, 0);
        EXPECT_EQ(pic->Image().size(), QSize(drawnBetween ? 400 : 300, 100));
        EXPECT_EQ(At(450, 450), back);
        EXPECT_EQ(At(4200, 450), back);
        pic->Line(0, 0, 900, 900, 0xFF0000, true, true);
        EXPECT_EQ(At(450, 450), QColor(0, 0, 255));
    }
}

// Angles are in radians. A minus sign doesn't turn an angle round: its size is the angle, and the
// sign asks for the line from the centre to that end.
TEST_F(Picture, SectorsRunCounterClockwiseAndCloseWithTheirRadii)
{
    pic->SetFillStyle(ax::PictureBox::vbFSSolid);
    pic->SetFillColor(0x0000FF); // red
    // A quarter from the top to the left end, on an ellipse half as high as wide.
    pic->Circle(1500, 750, 1200, ax::PictureBox::kForeColor, -kPi / 2, -kPi, 0.5);
    // Reach 1 is the outline of the ellipse, 0.5 half way out. The sine is subtracted because y
    // grows downwards while angles run counter-clockwise from the right.
    auto on = [&](double angle, double reach) {
        return At(1500 + reach * 1200 * std::cos(angle), 750 - reach * 600 * std::sin(angle));
    };
    EXPECT_EQ(on(0.75 * kPi, 0.6), QColor(255, 0, 0));
    for (double angle : {0.25 * kPi, 1.25 * kPi, 1.75 * kPi})
        EXPECT_EQ(on(angle, 0.6), QColor(255, 255, 255)) << angle;
    EXPECT_EQ(on(0.75 * kPi, 1.1), QColor(255, 255, 255)); // the vertical radius is 600
    EXPECT_EQ(on(kPi / 2, 0.5), QColor(0, 0, 0));          // the radius line at the top
    // From the end past 2 pi round to the start: the three other quarters; no outline.
    pic->Cls();
    pic->SetDrawStyle(ax::PictureBox::vbInvisible);
    pic->SetFillColor(0x00FF00);
    // The start is larger than the end, so the sweep runs on from pi to 2.5 pi. The check at angle
    // 0 lies where it passes 2 pi.
    pic->Circle(1500, 750, 1200, ax::PictureBox::kForeColor, -kPi, -kPi / 2, 0.5);
    for (double angle : {0.25 * kPi, 1.25 * kPi, 1.75 * kPi})
        EXPECT_EQ(on(angle, 0.6), QColor(0, 255, 0)) << angle;
    EXPECT_EQ(on(0.75 * kPi, 0.6), QColor(255, 255, 255));
    EXPECT_EQ(on(0, 0.5), QColor(0, 255, 0));
    // -0 still asks for its radius: a closed lower half.
    pic->Cls();
    // -0.0 compares equal to 0, so only the sign bit tells the two apart. The green fill set
    // earlier survives Cls.
    pic->Circle(1500, 750, 1200, ax::PictureBox::kForeColor, -kPi, -0.0, 0.5);
    EXPECT_EQ(on(1.5 * kPi, 0.6), QColor(0, 255, 0));
    EXPECT_EQ(on(0.5 * kPi, 0.6), QColor(255, 255, 255));
    // Transparent fill leaves the inside alone.
    pic->Cls();
    pic->SetDrawStyle(ax::PictureBox::vbSolid);
    pic->SetFillStyle(ax::PictureBox::vbFSTransparent);
    pic->Circle(1500, 750, 600);
    EXPECT_EQ(At(1500, 750), QColor(255, 255, 255));
    EXPECT_EQ(At(1500 + 600, 750), QColor(0, 0, 0));
    EXPECT_EQ(ErrorOf([&] { pic->SetDrawStyle(2); }), 380);
    EXPECT_EQ(ErrorOf([&] { pic->SetFillStyle(2); }), 380);
    EXPECT_EQ(ErrorOf([&] { pic->SetDrawWidth(0); }), 380);
}

TEST_F(Picture, PrintAndTextWidth)
{
    const QFontMetrics metrics(pic->font());
    EXPECT_EQ(pic->TextWidth("130%"), 15 * metrics.horizontalAdvance("130%"));
    EXPECT_EQ(pic->TextHeight("x"), 15 * metrics.height());
    pic->SetCurrentX(300);
    pic->SetCurrentY(150);
    pic->Print("88");
    EXPECT_EQ(pic->CurrentX(), 0);
    EXPECT_EQ(pic->CurrentY(), 150 + pic->TextHeight("88"));
    // Counts the pixels that differ from the background, shades of smoothed edges included, inside
    // and outside the text's rectangle. One spare column on the right allows for a glyph reaching
    // past its advance.
    int ink = 0, stray = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            if (pic->Image().pixelColor(x, y) == QColor(255, 255, 255))
                continue;
            const bool inside = x >= 20 && x < 20 + metrics.horizontalAdvance("88") + 1 && y >= 10 &&
                                y < 10 + metrics.height();
            ++(inside ? ink : stray);
        }
    EXPECT_GT(ink, 10);
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(ax::Screen::TwipsPerPixelX(), 15);
    EXPECT_EQ(ax::Screen::TwipsPerPixelY(), 15);
}

// A value equal to its default isn't kept, and 0.0 equals the integer 0 here. 1e-300 does not, so
// the comparison can't be one within a tolerance.
TEST_F(Drawing, DoublesInTheBag)
{
    ax::PropertyBag bag;
    bag.WriteProperty("Zero", 0.0, 0);
    bag.WriteProperty("Maximum", 6.66666674613953, 0);
    bag.WriteProperty("Small", 1e-300, 0);
    EXPECT_EQ(bag.Keys(), (QStringList{"Maximum", "Small"}));
    QTemporaryDir dir;
    const QString file = dir.filePath("bag");
    bag.Save(file);
    const ax::PropertyBag loaded = ax::PropertyBag::Load(file);
    EXPECT_EQ(ax::ToDouble(loaded.ReadProperty("Maximum", 0)), 6.66666674613953);
    EXPECT_EQ(ax::ToDouble(loaded.ReadProperty("Small", 0)), 1e-300);
    EXPECT_EQ(ax::ToDouble(loaded.ReadProperty("Missing", 0)), 0);
    EXPECT_EQ(ErrorOf([&] { ax::ToDouble(QString("x")); }), 13);
    EXPECT_EQ(ErrorOf([&] { ax::ToDouble(true); }), 13);
}

// A path without a drive letter counts as on c:, and the letter may be in either case. The box is
// already on c:, so none of these raises Change; an unlisted drive gives 68.
TEST_F(Drawing, ADriveListTakesAPathsDrive)
{
    ax::DriveListBox drive(&form);
    int changes = 0;
    QObject::connect(&drive, &ax::DriveListBox::Change, [&] { ++changes; });
    for (const char* path : {"/tmp/profiles", "c:\\profiles", "C:", "/"}) {
        drive.SetDrive(path);
        EXPECT_EQ(drive.Drive(), "c:") << path;
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ErrorOf([&] { drive.SetDrive("d:\\profiles"); }), 68);
}

} // namespace
