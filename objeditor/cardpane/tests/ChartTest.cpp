/*
 * Drives a real chart control on a form and checks the captions, geometry, pixels and stored
 * properties that result. Typically a test places the chart, sets Maximum, Division and items, and
 * reads the outcome from the scale labels, the bars and the grid's image. Positions are in twips,
 * while images are read in pixels of 15 twips. Errors the chart traps are collected as numbers, so
 * a test can show that none occurred or which one did.
 */
#include "vrlZeph/Chart.h"

#include "ResolvedColour.h"

#include "ax/Form.h"
#include "ax/PropertyBag.h"
#include "errortrap/ErrorTrap.h"
#include "gdi/window.h"
#include "ole/ole.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QImage>
#include <QLocale>

#include <gtest/gtest.h>

extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent);

namespace {

using vrlZeph::Chart;

// Rounds to the nearest pixel: 456 twips / 15 = 30.4 gives 30, and 912 / 15 = 60.8 gives 61.
int Px(double twips) { return static_cast<int>(std::lround(twips / 15)); }

class ChartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Takes the place of the error dialog during a test. The hook captures this, so TearDown
        // must put the previous one back before the fixture goes.
        previous = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    void TearDown() override { errortrap::SetDialogHook(previous); }

    // A chart on a form, 5685 wide (bars' room of 5325 while the scale is unbuilt) and 2535 high.
    Chart& Placed(double width = 5685, double height = 2535)
    {
        form.Place(chart, 0, 0, width, height);
        return chart;
    }

    void Add(int count, short value = 7, uint colour = 0xFF0000)
    {
        for (int i = 0; i < count; ++i) {
            uint label = 0;
            chart.AddItem(QString::number(i), value, colour, label);
        }
    }

    // Sets the height so that the grid is `grid` high under the item labels as they stand.
    void GridHeight(double grid)
    {
        // Works back from the layout: 60 above the grid, then the grid, then the item label. The
        // label's height is read from the control, so call this after adding items.
        form.SiteOf(chart)->SetHeight(grid + 60 + chart.lblXAxis(0)->Height());
    }

    QColor GridPixel(double x, double y) const
    {
        return chart.picGrid->Image().pixelColor(Px(x), Px(y));
    }

    // Initialised first, because Qt needs its application object before a widget such as form or
    // chart is constructed.
    QApplication& application = qttesting::Application();
    errortrap::DialogHook previous;
    std::vector<long> trapped;
    ax::Form form;
    // Declared after form and so destroyed before it: a Qt parent deletes the children it still
    // has, which must not happen to a member object.
    Chart chart;
};

// Five rows of a 2280 grid are 456 high and worth 35 / 5 = 7 each. Label k reads 35 - 7k with its
// top at 456k - 30, so k = 2 gives "21" at 882; the first stands at 30 instead of -30.
TEST_F(ChartTest, ScaleLabelsAndGridLinesOfTheWorkedExample)
{
    Placed();
    chart.SetMaximum(35);
    chart.SetDivision(5);
    EXPECT_EQ(chart.picGrid->Height(), 2280);
    const struct {
        const char* text;
        double top;
    } labels[] = {{"35", 30}, {"28", 426}, {"21", 882}, {"14", 1338}, {"7", 1794}, {"0", 2250}};
    ASSERT_EQ(chart.lblYAxis.Count(), 6);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(chart.lblYAxis(k)->Caption(), labels[k].text);
        EXPECT_EQ(chart.lblYAxis(k)->Top(), labels[k].top);
        EXPECT_EQ(chart.lblYAxis(k)->Left(), 30);
        EXPECT_EQ(chart.lblYAxis(k)->Width(), chart.lblYAxis(0)->Width());
        EXPECT_TRUE(chart.lblYAxis(k)->Visible());
    }
    const QColor line = Resolved(0x80000008), back = Resolved(0xFFFFFF);
    // Lines lie at multiples of 456, except that the last is one pixel up, at 2280 - 15 = 2265,
    // because 2280 is already below the image.
    for (double y : {0.0, 456.0, 912.0, 1368.0, 1824.0, 2265.0})
        EXPECT_EQ(GridPixel(1000, y), line) << y;
    for (double y : {228.0, 690.0, 2100.0})
        EXPECT_EQ(GridPixel(1000, y), back) << y;
    // The grid stands right of the scale and ends at the control's right edge.
    const double W0 = chart.lblYAxis(0)->Width();
    EXPECT_EQ(chart.picGrid->Left(), 30 + W0 + 15);
    EXPECT_EQ(chart.picGrid->Left() + chart.picGrid->Width(), 5685);
    EXPECT_EQ(chart.picGrid->Top(), 60);
}

// The default gap of 45 leaves 5325 - 75 - 5 x 45 = 5025 for the bars, 1005 each, so each left is
// 1005 + 45 after the one before. A value of 7 out of 35 is 2280 / 5 = 456 high, with its top at
// 2280 - 456 = 1824.
TEST_F(ChartTest, BarsOfTheWorkedExample)
{
    Placed();
    chart.SetMaximum(35);
    Add(5);
    GridHeight(2280);
    ASSERT_EQ(chart.picGrid->Width(), 5310); // the bars' room is 5325
    EXPECT_EQ(chart.BarsWidth(), 5025);
    EXPECT_EQ(chart.BarWidth(), 1005);
    const double lefts[] = {50, 1100, 2150, 3200, 4250};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chart.Item(i)->Left(), lefts[i]);
        EXPECT_EQ(chart.Item(i)->Width(), 1005);
        EXPECT_EQ(chart.Item(i)->Height(), 456);
        EXPECT_EQ(chart.Item(i)->Top(), 1824);
        EXPECT_TRUE(chart.Item(i)->Visible());
        EXPECT_EQ(chart.lblXAxis(i)->Caption(), QString::number(i));
        EXPECT_EQ(chart.lblXAxis(i)->Left(), 375 + lefts[i]);
        EXPECT_EQ(chart.lblXAxis(i)->Width(), 1005);
        EXPECT_EQ(chart.lblXAxis(i)->Top(), chart.ControlHeight() - chart.lblXAxis(i)->Height());
    }
}

// Both widths end in a half: 4502 / 4 = 1125.5 and 4506 / 4 = 1126.5. Rounding to the even
// neighbour gives 1126 twice; rounding up would give 1127 for the second, truncating 1125 for the
// first.
TEST_F(ChartTest, BarWidthHalvesToEven)
{
    Placed();
    chart.SetMaximum(10);
    // Four items in a room 5325 wide: 5325 - 75 - 4 gaps.
    for (auto [gap, barsWidth] : {std::pair<short, int>{187, 4502}, {186, 4506}}) {
        chart.SetGapSpace(gap);
        if (chart.ItemCount() == 0)
            Add(4);
        EXPECT_EQ(chart.BarsWidth(), barsWidth);
        EXPECT_EQ(chart.BarWidth(), 1126) << barsWidth;
    }
}

// 10 / 3 as a float is 3.3333332538604736, which leaves 6.66666674613953 to 15 digits. A double
// step would show 6.66666666666667.
TEST_F(ChartTest, ScaleStepIsSinglePrecision)
{
    Placed();
    chart.SetMaximum(10);
    chart.SetDivision(3);
    ASSERT_GE(chart.lblYAxis.Count(), 3);
    EXPECT_EQ(chart.lblYAxis(0)->Caption(), "10");
    EXPECT_EQ(chart.lblYAxis(1)->Caption(), "6.66666674613953");
}

TEST_F(ChartTest, ScaleTextKeepsAPointWhateverTheLocale)
{
    const QLocale before;
    // German writes a decimal comma, so a conversion that followed the default locale would fail
    // on 0.5. The default is process-wide and is restored at the end.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const struct {
        double value;
        const char* text;
    } cases[] = {{35, "35"}, {0, "0"}, {-0.0, "0"}, {0.5, "0.5"}, {-7, "-7"},
                 {10 - 3.3333332538604736, "6.66666674613953"}, {1.0 / 3, "0.333333333333333"}};
    for (const auto& c : cases)
        EXPECT_EQ(vrlZeph::ScaleText(c.value), c.text) << c.value;
    QLocale::setDefault(before);
}

TEST_F(ChartTest, AHundredItemsAtMost)
{
    Placed();
    chart.SetMaximum(5);
    Add(100, 1);
    EXPECT_TRUE(trapped.empty());
    EXPECT_EQ(chart.ItemCount(), 100);
    Add(1, 1);
    EXPECT_EQ(trapped, (std::vector<long>{9}));
    EXPECT_EQ(chart.ItemCount(), 100);
}

// The gap total has to fit a short: 400 x 81 = 32400 is below 32767, one item more is not. That
// item is already counted when the error comes, so ItemCount is 82, unlike the refused item past a
// hundred.
TEST_F(ChartTest, GapProductOverflows)
{
    Placed();
    chart.SetMaximum(5);
    chart.SetGapSpace(400);
    Add(81, 1);
    EXPECT_TRUE(trapped.empty());
    Add(1, 1); // 400 x 82 = 32800
    EXPECT_EQ(trapped, (std::vector<long>{6}));
    EXPECT_EQ(chart.ItemCount(), 82);
}

// Clear hides the bars and item labels but keeps the controls for later items: the item added
// afterwards shows Item(0) again while Item(1) stays hidden. The scale does not depend on the
// items and remains.
TEST_F(ChartTest, ClearHidesBarsAndKeepsTheGrid)
{
    Placed();
    chart.SetMaximum(35);
    chart.SetDivision(5);
    Add(3);
    const QColor line = GridPixel(1000, 456);
    chart.Clear();
    EXPECT_EQ(chart.ItemCount(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(chart.Item(i)->Visible()) << i;
        EXPECT_FALSE(chart.lblXAxis(i)->Visible()) << i;
    }
    EXPECT_EQ(chart.lblYAxis.Count(), 6);
    EXPECT_TRUE(chart.lblYAxis(5)->Visible());
    EXPECT_EQ(GridPixel(1000, 456), line);
    chart.Clear(); // nothing held: nothing changes
    EXPECT_TRUE(trapped.empty());
    Add(1);
    EXPECT_TRUE(chart.Item(0)->Visible());
    EXPECT_FALSE(chart.Item(1)->Visible());
    EXPECT_EQ(chart.BarWidth(), chart.BarsWidth());
}

// A resize redraws the lines at the new row height but leaves the scale labels where they were
// until the scale is rebuilt. The added 750 goes to the grid alone: 2280 + 750 = 3030, in five
// rows of 606.
TEST_F(ChartTest, ResizeRedrawsOnlyTheLines)
{
    Placed();
    chart.SetMaximum(35);
    chart.SetDivision(5);
    std::vector<double> tops;
    for (int k = 0; k < 6; ++k)
        tops.push_back(chart.lblYAxis(k)->Top());
    form.SiteOf(chart)->SetHeight(2535 + 750); // a grid of 3030: rows of 606
    EXPECT_EQ(chart.picGrid->Height(), 3030);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(chart.lblYAxis(k)->Top(), tops[k]) << k;
    const QColor line = Resolved(0x80000008), back = Resolved(0xFFFFFF);
    EXPECT_EQ(GridPixel(1000, 606), line);
    EXPECT_EQ(GridPixel(1000, 456), back);
    EXPECT_EQ(GridPixel(1000, 3015), line);
    // Setting Maximum again, even to the same value, rebuilds the scale.
    chart.SetMaximum(35);
    EXPECT_EQ(chart.lblYAxis(1)->Top(), 606 - 30);
    EXPECT_EQ(chart.lblYAxis.Count(), 6);
}

// The setter stores and announces the colour but paints nothing; the next layout does. Red is the
// lowest byte, so 0x0000FF comes out as QColor(255, 0, 0).
TEST_F(ChartTest, GridColorShowsAtTheNextLayout)
{
    Placed();
    chart.SetMaximum(35);
    chart.SetDivision(5);
    QStringList changed;
    QObject::connect(&chart, &ax::Control::propertyChanged, [&](const QString& key) { changed << key; });
    chart.SetGridColor(0x0000FF);
    EXPECT_EQ(changed, QStringList{"GridColor"});
    EXPECT_EQ(chart.GridColor(), 0x0000FFu);
    EXPECT_EQ(GridPixel(1000, 456), Resolved(0x80000008));
    chart.LayoutChart();
    EXPECT_EQ(GridPixel(1000, 456), QColor(255, 0, 0));
}

// With either value at 0 the one label present from the start stays hidden and the grid keeps its
// left of 375. Each case uses a new chart, so no earlier scale can remain.
TEST_F(ChartTest, WithoutDivisionOrMaximumNoScaleIsDrawn)
{
    for (auto [maximum, division] : {std::pair<double, short>{0, 5}, {35, 0}}) {
        ax::Form place;
        Chart fresh;
        place.Place(fresh, 0, 0, 5685, 2535);
        fresh.SetMaximum(maximum);
        fresh.SetDivision(division);
        EXPECT_FALSE(fresh.lblYAxis(0)->Visible());
        EXPECT_EQ(fresh.lblYAxis.Count(), 1);
        EXPECT_EQ(fresh.picGrid->Left(), 375);
        EXPECT_EQ(fresh.picGrid->Width(), 5685 - 375);
        const QImage& image = fresh.picGrid->Image();
        EXPECT_EQ(image.pixelColor(50, 0), Resolved(0xFFFFFF));
        EXPECT_EQ(image.pixelColor(50, image.height() - 2), Resolved(0xFFFFFF));
    }
}

// A row would be 2280 / 30000 = 0.076 twips high, so the rows are skipped and the top label alone
// remains, without an error.
TEST_F(ChartTest, RowHeightBelowATwipDrawsNoRows)
{
    Placed();
    chart.SetMaximum(1);
    chart.SetDivision(30000);
    EXPECT_TRUE(trapped.empty());
    EXPECT_EQ(chart.lblYAxis.Count(), 1);
    EXPECT_TRUE(chart.lblYAxis(0)->Visible());
}

// Bars are not clamped to the scale: 70 / 35 x 2280 = 4560, with the top at 2280 - 4560 = -2280. A
// negative value hides the bar, while its label still shows.
TEST_F(ChartTest, BarsBeyondAndBelowTheScale)
{
    Placed();
    chart.SetMaximum(35);
    Add(1, 70);
    GridHeight(2280);
    EXPECT_EQ(chart.Item(0)->Height(), 4560); // cut off by the grid's top edge
    EXPECT_EQ(chart.Item(0)->Top(), -2280);
    uint colour = 0x00FF00, label = 0;
    chart.AddItem("minus", -1, colour, label);
    EXPECT_FALSE(chart.Item(1)->Visible());
    EXPECT_TRUE(chart.lblXAxis(1)->Visible());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ChartTest, AGrabShowsBarsAndLinesWhereTheGeometryPutsThem)
{
    Placed();
    chart.show();
    chart.SetMaximum(35);
    chart.SetDivision(5);
    uint blue = 0xFF0000, green = 0x00FF00, label = 0;
    chart.AddItem("a", 21, blue, label);
    chart.AddItem("b", 7, green, label);
    QApplication::processEvents();
    const QImage image = chart.grab().toImage();
    const double gridLeft = chart.picGrid->Left(), gridTop = chart.picGrid->Top();
    // Takes twips within the grid and adds its position, because the grab covers the whole
    // control.
    auto at = [&](double x, double y) { return image.pixelColor(Px(gridLeft + x), Px(gridTop + y)); };
    for (int i = 0; i < 2; ++i) {
        const ax::Shape* bar = chart.Item(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(at(bar->Left() + bar->Width() / 2, bar->Top() + bar->Height() / 2),
                  i == 0 ? QColor(0, 0, 255) : QColor(0, 255, 0));
    }
    // A grid line between the bars, and the grid's background above the lower bar.
    const ax::Shape* second = chart.Item(1);
    const double between = (chart.Item(0)->Left() + chart.Item(0)->Width() + second->Left()) / 2;
    EXPECT_EQ(at(between, 0), Resolved(0x80000008));
    // The value 7 reaches exactly one row up, onto a grid line. 200 twips higher is clear of that
    // line and still below the next.
    EXPECT_EQ(at(second->Left() + second->Width() / 2, second->Top() - 200), Resolved(0xFFFFFF));
}

// Properties at their defaults are left out of the bag, so an untouched chart writes no key. The
// seven changed ones are written in a fixed order, saved to a file and loaded into a second chart,
// which must not announce them as changes.
TEST_F(ChartTest, TheSevenKeysRoundTripThroughTheBag)
{
    Placed();
    ax::PropertyBag fresh;
    chart.WriteProperties(fresh);
    EXPECT_TRUE(fresh.Keys().isEmpty()) << fresh.Keys().join(",").toStdString();

    QFont font("Serif", 14);
    chart.SetBackColor(0xC0C0C0);
    chart.SetEnabled(false);
    chart.SetGridColor(0x808080);
    chart.SetFont(std::make_shared<ole::Font>(font));
    chart.SetDivision(4);
    chart.SetMaximum(12.5);
    chart.SetGapSpace(60);
    ax::PropertyBag bag;
    chart.WriteProperties(bag);
    EXPECT_EQ(bag.Keys(),
              (QStringList{"BackColor", "GridColor", "Enabled", "Font", "Division", "Maximum", "GapSpace"}));
    const QString file = QString("%1/chart.bag").arg(qEnvironmentVariable("VIDEVOV_ROOT", "."));
    bag.Save(file);

    ax::Form other;
    Chart restored;
    QStringList changed;
    QObject::connect(&restored, &ax::Control::propertyChanged, [&](const QString& key) { changed << key; });
    const ax::PropertyBag loaded = ax::PropertyBag::Load(file);
    other.Place(restored, 0, 0, 5685, 2535, nullptr, &loaded);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(restored.BackColor(), 0xC0C0C0u);
    EXPECT_FALSE(restored.Enabled());
    EXPECT_EQ(restored.GridColor(), 0x808080u);
    EXPECT_EQ(restored.Font()->Value().family(), font.family());
    EXPECT_EQ(restored.Font()->Value().pointSize(), 14);
    EXPECT_EQ(restored.Division(), 4);
    EXPECT_EQ(restored.Maximum(), 12.5);
    EXPECT_EQ(restored.GapSpace(), 60);
    // The restored grid keeps the template's colour for its lines.
    EXPECT_EQ(restored.picGrid->ForeColor(), 0x80000008u);
    EXPECT_TRUE(restored.lblYAxis(0)->Visible());
}

TEST_F(ChartTest, ANewChartsDefaultsAndInterface)
{
    ax::Form place;
    std::unique_ptr<ax::Control> made(AxCreateControl(Chart::kProgId, &place));
    auto* created = dynamic_cast<Chart*>(made.get());
    ASSERT_NE(created, nullptr);
    place.Place(*created, 0, 0, 5100, 3840);
    EXPECT_EQ(created->GapSpace(), 45);
    EXPECT_EQ(created->Division(), 0);
    EXPECT_EQ(created->Maximum(), 0);
    EXPECT_EQ(created->BackColor(), 0x8000000Fu);
    EXPECT_EQ(created->GridColor(), 0u);
    EXPECT_EQ(created->Font()->Value(), place.SiteOf(*created)->Ambients().font->Value());
    const ax::DispTable table = created->Dispids();
    EXPECT_STREQ(ax::Lookup(table, 0x60030008, ax::DispEntry::Method).name, "AddItem");
    EXPECT_STREQ(ax::Lookup(table, 0x68030001, ax::DispEntry::Property).name, "ItemCount");
    EXPECT_EQ(ax::GetProperty(*created, "ItemCount").toInt(), 0);
    ax::SetProperty(*created, "Maximum", 10.0);
    ax::CallMethod(*created, "AddItem", {"late", 5, 0xFF0000u, 0u});
    EXPECT_EQ(ax::GetProperty(*created, "ItemCount").toInt(), 1);
    ax::CallMethod(*created, "Clear");
    EXPECT_EQ(ax::GetProperty(*created, "ItemCount").toInt(), 0);
    // ItemCount is read-only.
    long number = 0;
    // The write must throw; number stays 0 if it goes through.
    try {
        ax::SetProperty(*created, "ItemCount", 3);
    } catch (const ax::RuntimeError& error) {
        number = error.Number();
    }
    EXPECT_NE(number, 0);
}

} // namespace
