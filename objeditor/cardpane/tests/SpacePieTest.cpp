// The space pies, read back from the picture box's kept drawing.
#include "vrlZeph/SpacePie.h"
#include "vrlZeph/Zeph.h"

#include "ResolvedColour.h"

#include "ax/PictureBox.h"
#include "cardobjects/Fake.h"
#include "gdi/window.h"
#include "ole/ole.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using vrlZeph::Zeph;

// Editors of this program get fake card objects and no message box control.
class Fakes : public ::testing::Environment {
public:
    void SetUp() override
    {
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget*) -> ax::Control* { return nullptr; });
    }
};
[[maybe_unused]] ::testing::Environment* const g_fakes = ::testing::AddGlobalTestEnvironment(new Fakes);

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kDarkRed(128, 0, 0), kDarkGreen(0, 128, 0);

class SpacePieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeph = std::make_unique<Zeph>();
        pic = zeph->picTabs.at(Zeph::TabCard);
        shp0 = Shape(1200, 2400);
        shp1 = Shape(1200, 2520);
    }

    // A never-shown shape 2400 x 1200 on the card page.
    ax::Shape* Shape(double left, double top)
    {
        auto* shape = new ax::Shape(pic);
        shape->Move(left, top, 2400, 1200);
        return shape;
    }

    // The top face's pixel at an angle (radians, counter-clockwise from the
    // right) and a fraction of the way from the centre to the rim.
    QColor TopFace(double angle, double reach = 0.6) const
    {
        const double cx = shp0->Left() + 1200, cy = shp0->Top() + 600;
        const double x = cx + reach * 1200 * std::cos(angle), y = cy - reach * 600 * std::sin(angle);
        return pic->Image().pixelColor(static_cast<int>(x / 15), static_cast<int>(y / 15));
    }

    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    ax::PictureBox* pic = nullptr;
    ax::Shape* shp0 = nullptr;
    ax::Shape* shp1 = nullptr;
};

// Angles to sample: a little either side of the axes and the diagonals.
constexpr double kPi = std::numbers::pi;

TEST_F(SpacePieTest, TopFaceSharesAndLabels)
{
    const double upperLeft = 0.75 * kPi, upperRight = 0.25 * kPi, lowerLeft = 1.25 * kPi, lowerRight = 1.75 * kPi;
    const double top = 0.5 * kPi;
    const struct {
        float pctFree;
        const char* label;
        std::vector<std::pair<double, QColor>> samples;
    } cases[] = {
        // Nothing used: green all round (the red hairline at the left end is thinner than a sample).
        {1, "0%", {{upperLeft, kGreen}, {upperRight, kGreen}, {lowerLeft, kGreen}, {lowerRight, kGreen}}},
        {0, "100%", {{upperLeft, kRed}, {upperRight, kRed}, {lowerLeft, kRed}, {lowerRight, kRed}}},
        // A quarter used: the quarter between the top and the left end.
        {0.75f, "25%",
         {{upperLeft, kRed}, {top - 0.1, kGreen}, {top + 0.1, kRed}, {kPi - 0.1, kRed}, {kPi + 0.1, kGreen},
          {upperRight, kGreen}, {lowerLeft, kGreen}, {lowerRight, kGreen}}},
        {0.5f, "50%",
         {{upperLeft, kRed}, {upperRight, kRed}, {0.1, kRed}, {-0.1, kGreen}, {lowerLeft, kGreen},
          {lowerRight, kGreen}}},
        // 130 % used: 70 % red counter-clockwise from the left end, 30 % dark red.
        {-0.3f, "130%",
         {{kPi + 0.1, kRed}, {lowerRight, kRed}, {0.4 * kPi - 0.1, kRed}, {0.4 * kPi + 0.1, kDarkRed},
          {upperLeft, kDarkRed}}},
        {-1, "200%", {{upperLeft, kDarkRed}, {upperRight, kDarkRed}, {lowerLeft, kDarkRed}, {lowerRight, kDarkRed}}},
        // A used share of -0.25 is drawn as 0.75 used.
        {1.25f, "-25%",
         {{upperLeft, kRed}, {upperRight, kRed}, {lowerRight, kRed}, {lowerLeft, kGreen}, {1.5 * kPi - 0.1, kGreen},
          {1.5 * kPi + 0.1, kRed}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zeph->DrawPie(pic, shp0, shp1, c.pctFree, true);
        for (const auto& [angle, colour] : c.samples)
            EXPECT_EQ(TopFace(angle), colour) << "at " << angle;
    }
}

TEST(SpacePieLabel, WholePercentHalvesAwayFromZero)
{
    const struct {
        float used;
        const char* text;
    } cases[] = {{0, "0%"}, {1, "100%"}, {0.25f, "25%"}, {0.256f, "26%"}, {0.744f, "74%"}, {1.3f, "130%"},
                 {1 - -0.3f, "130%"}, {2, "200%"}, {-0.25f, "-25%"}, {0.125f, "13%"}, {-0.125f, "-13%"}};
    for (const auto& c : cases)
        EXPECT_EQ(vrlZeph::PercentText(c.used), c.text) << c.used;
}

TEST_F(SpacePieTest, LabelIsPrintedInTheForegroundColourAtItsPlace)
{
    // Shares whose boundary line runs level or downwards, clear of the label.
    for (auto [pctFree, label] : {std::pair<float, const char*>{0.256f, "74%"}, {1.25f, "-25%"}, {0.5f, "50%"}}) {
        SCOPED_TRACE(label);
        zeph->DrawPie(pic, shp0, shp1, pctFree, true);
        // The text stands from shp0's top + a quarter of its height, centred.
        const double width = pic->TextWidth(label), centre = shp0->Left() + 1200;
        const double top = shp0->Top() + 300, height = pic->TextHeight(label);
        const QColor ink = Resolved(pic->ForeColor());
        int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
        for (int y = static_cast<int>((shp0->Top() + 150) / 15); y < static_cast<int>((shp0->Top() + 585) / 15); ++y)
            for (int x = static_cast<int>((centre - width) / 15); x < static_cast<int>((centre + width) / 15); ++x)
                if (pic->Image().pixelColor(x, y) == ink) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        ASSERT_GE(maxX, 0);
        EXPECT_NEAR((minX + maxX) / 2.0, centre / 15, 2.0);
        EXPECT_GE(minY, static_cast<int>(top / 15));
        EXPECT_LE(maxY, static_cast<int>((top + height) / 15));
    }
}

TEST_F(SpacePieTest, RimLayersFillTheSidesAndTheShapesStayPut)
{
    // Flat shapes, so that near the ends only the layers between the faces reach
    // half-way down the rim.
    shp0->Move(1200, 2400, 2400, 300);
    shp1->Move(1200, 2520, 2400, 300);
    for (auto [pctFree, rim] : {std::pair<float, QColor>{0, kDarkRed}, {1, kDarkGreen}}) {
        zeph->DrawPie(pic, shp0, shp1, pctFree, true);
        const int y = static_cast<int>((2400 + 150 + 60) / 15);
        EXPECT_EQ(pic->Image().pixelColor(static_cast<int>((1200 + 45) / 15), y), rim);
        EXPECT_EQ(pic->Image().pixelColor(static_cast<int>((3600 - 45) / 15), y), rim);
        EXPECT_EQ(pic->Image().pixelColor(static_cast<int>((1200 - 30) / 15), y), Resolved(pic->BackColor()));
    }
    EXPECT_EQ(shp1->Top(), 2520);
    EXPECT_EQ(shp0->Top(), 2400);
    EXPECT_FALSE(shp0->Visible());
    EXPECT_FALSE(shp1->Visible());
    EXPECT_EQ(pic->FillStyle(), ax::PictureBox::vbFSSolid);
    EXPECT_EQ(pic->DrawStyle(), ax::PictureBox::vbSolid);
}

TEST_F(SpacePieTest, KeepingTheSurfaceKeepsTheOtherPie)
{
    ax::Shape* other0 = Shape(3600, 2400);
    ax::Shape* other1 = Shape(3600, 2520);
    zeph->DrawPie(pic, other0, other1, 0, true);
    zeph->DrawPie(pic, shp0, shp1, 1, false);
    const QPoint otherFace((3600 + 600) / 15, (2400 + 450) / 15);
    EXPECT_EQ(pic->Image().pixelColor(otherFace), kRed);
    EXPECT_EQ(TopFace(0.25 * kPi), kGreen);
    zeph->DrawPie(pic, shp0, shp1, 1, true);
    EXPECT_EQ(pic->Image().pixelColor(otherFace), Resolved(pic->BackColor()));
}

TEST_F(SpacePieTest, LevelShapesDrawNoLayersBetween)
{
    shp1->SetTop(2400);
    zeph->DrawPie(pic, shp0, shp1, 0.5f, true);
    EXPECT_EQ(TopFace(0.25 * kPi), kRed);
    EXPECT_EQ(TopFace(1.75 * kPi), kGreen);
    // Below the face nothing of the rim shows.
    EXPECT_EQ(pic->Image().pixelColor(static_cast<int>((shp0->Left() + 1200) / 15),
                                      static_cast<int>((shp0->Top() + 1200 + 30) / 15)),
              pic->Image().pixelColor(0, 0));
}

} // namespace

namespace {

TEST_F(SpacePieTest, AGrabOfTheCardPageShowsThePies)
{
    ax::Shape* other0 = Shape(3600, 2400);
    ax::Shape* other1 = Shape(3600, 2520);
    zeph->show();
    zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
    if (zeph->chartObjects) // the object chart stands where these pies are drawn
        zeph->chartObjects->hide();
    zeph->DrawPie(pic, shp0, shp1, 0.75f, true);
    zeph->DrawPie(pic, other0, other1, 0.5f, false);
    QApplication::processEvents();
    const QImage grabbed = pic->grab().toImage();
    auto at = [&](const ax::Shape* face, double angle) {
        const double x = face->Left() + 1200 + 0.6 * 1200 * std::cos(angle);
        const double y = face->Top() + 600 - 0.6 * 600 * std::sin(angle);
        return grabbed.pixelColor(static_cast<int>(x / 15), static_cast<int>(y / 15));
    };
    EXPECT_EQ(at(shp0, 0.6 * kPi), kRed);
    EXPECT_EQ(at(shp0, 0.4 * kPi), kGreen);
    EXPECT_EQ(at(shp0, 1.5 * kPi), kGreen);
    EXPECT_EQ(at(other0, 0.25 * kPi), kRed);
    EXPECT_EQ(at(other0, 1.75 * kPi), kGreen);
    EXPECT_EQ(grabbed.pixelColor(static_cast<int>((1200 + 1200) / 15), static_cast<int>((2520 + 1200 - 30) / 15)),
              kDarkGreen);
}

} // namespace
