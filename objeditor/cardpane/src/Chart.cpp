/*
 * Draws a bar chart from stored items: horizontal grid lines with scale labels at the left, and a
 * bar with a caption below it for an item. The setters for the scale and the gap, AddItem and a
 * resize all end in LayoutChart, which sizes the grid, draws the scale, works out the bar width
 * and hands over to DrawBars. Measurements are in twips. The visibility of lblYAxis(0) doubles as
 * the flag that the scale labels are built, so ResetScale has to hide it before a new maximum or
 * division can show.
 */
#include "vrlZeph/Chart.h"

#include "../../shell/src/Procedure.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"
#include "ax/Site.h"

#include <algorithm>
#include <cmath>

namespace vrlZeph {
namespace {

// In an OLE colour the high bit marks the low byte as an index into the system colours instead of
// an RGB value.
constexpr ole::OLE_COLOR kButtonFace = 0x8000000F;
constexpr ole::OLE_COLOR kWindowText = 0x80000008;

// 16-bit arithmetic of the run time: a result outside -32768..32767 is error 6.
std::int16_t Add16(std::int32_t a, std::int32_t b)
{
    // Two 16-bit operands cannot overflow the 32-bit sum, so the range test sees the true result:
    // 32000 + 1000 gives 33000 and raises the error.
    const std::int32_t sum = a + b;
    if (sum < INT16_MIN || sum > INT16_MAX)
        throw ax::RuntimeError(ax::errOverflow);
    return static_cast<std::int16_t>(sum);
}

std::int16_t Mul16(std::int32_t a, std::int32_t b)
{
    const std::int32_t product = a * b;
    if (product < INT16_MIN || product > INT16_MAX)
        throw ax::RuntimeError(ax::errOverflow);
    return static_cast<std::int16_t>(product);
}

// A statement of DrawBars: one that fails is abandoned and the next runs.
template <class F>
void Skip(F&& statement)
{
    // Catches every C++ exception, not just ax::RuntimeError. An assignment inside the statement
    // that throws on its right-hand side leaves the old value in place.
    try {
        statement();
    } catch (...) {
    }
}

ax::Shape* BarTemplate(QWidget* grid)
{
    auto* bar = new ax::Shape(grid);
    bar->SetDrawn(true);
    bar->Move(0, 0, 1215, 495);
    bar->SetFillStyle(ax::Shape::vbFSSolid);
    bar->SetVisible(false);
    return bar;
}

ax::Label* LabelTemplate(QWidget* chart, double left, double top, double width, double height,
                         std::int16_t alignment)
{
    auto* label = new ax::Label(chart);
    label->SetAlignment(alignment);
    label->SetBackStyle(ax::Label::vbTransparent);
    label->Move(left, top, width, height);
    label->SetAutoSize(true);
    // The template keeps its laid-out size until its text changes.
    label->Move(left, top, width, height);
    label->SetVisible(false);
    return label;
}

} // namespace

QString ScaleText(double value)
{
    // Negative zero also compares equal to 0 here; QString::number would give it a minus sign.
    // Other values get up to 15 significant digits without trailing zeros, so 2.50 becomes "2.5".
    if (value == 0)
        return "0";
    return QString::number(value, 'g', 15);
}

// BarTemplate takes picGrid as its parent, so the grid must be constructed before Item; C++
// follows the order of declaration in the class, not the order of this list. Bars are children of
// the grid and axis labels are children of the control, which is why DrawBars converts between the
// two when it places captions.
Chart::Chart(QWidget* parent)
    : Control("Chart", parent),
      picGrid(new ax::PictureBox(this)),
      Item(BarTemplate(picGrid), "Item"),
      lblXAxis(LabelTemplate(this, 510, 3540, 315, 195, ax::Label::vbCenter), "lblXAxis"),
      lblYAxis(LabelTemplate(this, 90, 30, 270, 195, ax::Label::vbRightJustify), "lblYAxis")
{
    // The form's design: colours of the surface, the grid without a border.
    SetHostBackColor(kButtonFace);
    SetHostForeColor(0);
    picGrid->SetName("picGrid");
    picGrid->Move(360, 60, 4695, 3435);
    picGrid->SetForeColor(kWindowText);
    picGrid->SetBackColor(0xFFFFFF);
    Cls();
}

ax::DispTable Chart::Dispids() const
{
    using E = ax::DispEntry;
    // Static storage lets the rows outlive the call. An id, its kind and its name belong together,
    // since ax::Lookup finds a name by id and kind.
    static const E table[] = {
        {0x68030000, E::Property, "Maximum"},  {0x68030001, E::Property, "ItemCount"},
        {0x68030002, E::Property, "GridColor"}, {0x68030003, E::Property, "GapSpace"},
        {0x68030004, E::Property, "Font"},     {0x68030005, E::Property, "Enabled"},
        {0x68030006, E::Property, "Division"}, {0x68030007, E::Property, "BackColor"},
        {0x60030008, E::Method, "AddItem"},    {0x60030009, E::Method, "Clear"},
    };
    return table;
}

double Chart::ControlWidth() const
{
    // A sited control takes its size from the container, otherwise from the widget's pixels. At 96
    // dpi a pixel is 15 twips, so 100 pixels count as 1500.
    const ax::Site* site = ControlSite();
    return site ? site->Width() : ax::PixelsToTwips(width());
}

double Chart::ControlHeight() const
{
    const ax::Site* site = ControlSite();
    return site ? site->Height() : ax::PixelsToTwips(height());
}

void Chart::InitProperties()
{
    Procedure("Chart.UserControl_InitProperties", [&] {
        // The container's font: its site's, or, placed inside another control, the one it was given.
        SetHostFont(std::make_shared<ole::Font>(ControlSite() ? Ambients().font->Value() : font()));
    });
    Procedure("Chart.UserControl_InitProperties", [&] {
        // A division of 0 means no scale is drawn. The values 0, 0 and 45 match the defaults in
        // ReadProperties and WriteProperties; change them together, or a new chart and a loaded
        // one will differ.
        m_Division = 0;
        m_Maximum = 0;
        m_GapSpace = 45;
    });
}

void Chart::ReadProperties(const ax::PropertyBag& PropBag)
{
    Procedure("Chart.UserControl_ReadProperties", [&] {
        auto colour = [&](const char* key, ole::OLE_COLOR fallback) {
            // The bag holds colours as signed 32-bit numbers, so 0x8000000F travels as -2147483633
            // and is cast back here. WriteProperties makes the opposite cast.
            return static_cast<ole::OLE_COLOR>(
                ax::ToLong(PropBag.ReadProperty(key, static_cast<std::int32_t>(fallback))));
        };
        SetHostBackColor(colour("BackColor", kButtonFace));
        Cls();
        setEnabled(ax::ToBoolean(PropBag.ReadProperty("Enabled", true)));
        SetHostForeColor(colour("GridColor", 0));
        // The control's own font is the fallback when asking for the ambient font raises a
        // run-time error; other exceptions still leave the block.
        QFont ambient = font();
        try {
            ambient = Ambients().font->Value();
        } catch (const ax::RuntimeError&) {
        }
        SetHostFont(std::make_shared<ole::Font>(PropBag.ReadProperty("Font", ambient).value<QFont>()));
        // The fields are set directly, not through the setters, so loading reports no property
        // change and lays the chart out once, after the last value is in.
        m_Division = ax::ToInteger(PropBag.ReadProperty("Division", 0));
        m_Maximum = ax::ToDouble(PropBag.ReadProperty("Maximum", 0));
        m_GapSpace = ax::ToInteger(PropBag.ReadProperty("GapSpace", 45));
        LayoutChart();
    });
}

void Chart::WriteProperties(ax::PropertyBag& PropBag) const
{
    Procedure("Chart.UserControl_WriteProperties", [&] {
        auto colour = [](ole::OLE_COLOR c) { return static_cast<std::int32_t>(c); };
        PropBag.WriteProperty("BackColor", colour(HostBackColor()), colour(kButtonFace));
        PropBag.WriteProperty("GridColor", colour(HostForeColor()), 0);
        PropBag.WriteProperty("Enabled", isEnabled(), true);
        // If there is no ambient font, the value being saved also serves as its own default.
        QFont ambient = HostFont()->Value();
        try {
            ambient = Ambients().font->Value();
        } catch (const ax::RuntimeError&) {
        }
        PropBag.WriteProperty("Font", HostFont()->Value(), ambient);
        PropBag.WriteProperty("Division", m_Division, 0);
        PropBag.WriteProperty("Maximum", m_Maximum, 0);
        PropBag.WriteProperty("GapSpace", m_GapSpace, 45);
    });
}

void Chart::OnResize()
{
    Procedure("Chart.UserControl_Resize", [&] { LayoutChart(); });
}

// Back to the unbuilt scale: label 0 hidden, the labels above it destroyed.
void Chart::ResetScale()
{
    if (!lblYAxis(0)->Visible())
        return;
    lblYAxis(0)->SetVisible(false);
    // The upper bound is read before anything is unloaded, because unloading may change it. Exists
    // passes over gaps in the array.
    const int highest = lblYAxis.UBound();
    for (int k = 1; k <= highest; ++k)
        if (lblYAxis.Exists(k))
            lblYAxis.Unload(k);
}

void Chart::SetMaximum(double New_Maximum)
{
    Procedure("Chart.Maximum", [&] {
        // Must come before LayoutChart: with label 0 still visible the layout would keep the
        // captions of the old maximum.
        ResetScale();
        m_Maximum = New_Maximum;
        PropertyChanged("Maximum");
        LayoutChart();
    });
}

void Chart::SetDivision(short New_Division)
{
    Procedure("Chart.Division", [&] {
        ResetScale();
        m_Division = New_Division;
        PropertyChanged("Division");
        LayoutChart();
    });
}

void Chart::SetGapSpace(short New_GapSpace)
{
    Procedure("Chart.GapSpace", [&] {
        // The gap affects only the bars, so the scale labels stay and ResetScale is not needed.
        m_GapSpace = New_GapSpace;
        PropertyChanged("GapSpace");
        LayoutChart();
    });
}

void Chart::SetGridColor(uint New_GridColor)
{
    Procedure("Chart.GridColor", [&] {
        // The host colour is the one WriteProperties saves, while LayoutChart draws its lines in
        // the grid's own colour.
        SetHostForeColor(New_GridColor);
        picGrid->SetForeColor(New_GridColor);
        PropertyChanged("GridColor");
    });
}

void Chart::SetBackColor(uint New_BackColor)
{
    Procedure("Chart.BackColor", [&] {
        SetHostBackColor(New_BackColor);
        Cls();
        RefreshImage();
        PropertyChanged("BackColor");
    });
}

void Chart::SetEnabled(bool New_Enabled)
{
    Procedure("Chart.Enabled", [&] {
        setEnabled(New_Enabled);
        PropertyChanged("Enabled");
    });
}

void Chart::SetFont(ole::FontPtr New_Font)
{
    Procedure("Chart.Font", [&] {
        // Null is refused before anything is stored, since WriteProperties dereferences the host
        // font.
        if (!New_Font)
            throw ax::RuntimeError(ax::errNoObject);
        SetHostFont(std::move(New_Font));
        PropertyChanged("Font");
    });
}

void Chart::AddItem(const QString& Label, short Value, uint& Color, uint& LabelColor)
{
    Procedure("Chart.AddItem", [&] {
        // The new item goes into slot Count. A full chart raises the subscript error before any
        // array is written, so a refused item changes nothing.
        const int i = m_Items.Count;
        if (i >= kMaxItems)
            throw ax::RuntimeError(ax::errSubscript);
        m_Items.Values[i] = static_cast<float>(Value);
        m_Items.Labels[i] = Label;
        m_Items.Colors[i] = Color;
        m_Items.LabelColors[i] = LabelColor;
        // Raised only once the arrays are filled. The layout that follows narrows the bars already
        // there to make room.
        ++m_Items.Count;
        LayoutChart();
    });
}

void Chart::Clear()
{
    Procedure("Chart.Clear", [&] {
        // The count is kept in n because the loop itself sets m_Items.Count to 0. The bars and
        // captions are hidden rather than unloaded, so a later AddItem can use them again.
        const int n = m_Items.Count;
        for (int i = 0; i < n; ++i) {
            m_Items.Count = 0;
            m_Items.Colors[i] = 0xFFFFFF;
            m_Items.Labels[i].clear();
            m_Items.LabelColors[i] = 0xFFFFFF;
            m_Items.Values[i] = 0;
            lblXAxis(i)->SetVisible(false);
            Item(i)->SetVisible(false);
        }
    });
}

void Chart::LayoutChart()
{
    Procedure("Chart.LayoutChart", [&] {
        picGrid->Cls();
        // A control too small for the grid leaves it without height or width.
        picGrid->SetHeight(std::max(0.0, ControlHeight() - 60 - lblXAxis(0)->Height()));
        // This test also guards the two divisions by m_Division below.
        if (m_Division >= 1) {
            const double H = picGrid->Height();
            const float R = static_cast<float>(H / m_Division);
            const float S = static_cast<float>(m_Maximum / m_Division);
            picGrid->SetDrawWidth(1);
            if (m_Maximum > 0) {
                // Worked example: height and ScaleHeight 3540, division 4, maximum 100. R is 885,
                // E is 2655 and S is 25, so lines fall at 0, 885, 1770 and 2655, and the labels
                // beside them read 75, 50, 25 and 0, below the 100 of label 0.
                const std::int16_t E = ax::ToInt16(picGrid->ScaleHeight() - R);
                const std::int16_t T = ax::ToInt16(R);
                // Read once, before label 0 is shown; testing the visibility inside the loop would
                // find it visible and load no further labels.
                const bool build = !lblYAxis(0)->Visible();
                if (build) {
                    ax::Label* first = lblYAxis(0);
                    // Auto size fits the label to the maximum's text and is then switched off to
                    // fix that width, which the other scale labels copy and the grid's left edge
                    // depends on.
                    first->SetAutoSize(true);
                    first->SetCaption(ScaleText(m_Maximum));
                    first->SetTop(30);
                    first->SetLeft(30);
                    first->SetAutoSize(false);
                    first->SetVisible(true);
                }
                // A row height that rounds to 0 or less draws no rows.
                if (T > 0) {
                    std::int16_t k = 1;
                    for (std::int32_t y = 0; y <= E; y = Add16(y, T)) {
                        if (build) {
                            ax::Label* label = lblYAxis.Load(k);
                            label->SetCaption(ScaleText(m_Maximum - static_cast<float>(S * k)));
                            label->SetTop(y + R - 30);
                            label->SetLeft(30);
                            label->SetWidth(lblYAxis(0)->Width());
                            label->SetVisible(true);
                        }
                        // Drawn on each layout, since Cls has erased the earlier lines; the labels
                        // are separate controls and are loaded only on a build.
                        picGrid->Line(0, y, picGrid->ScaleWidth(), y, picGrid->ForeColor());
                        k = Add16(k, 1);
                    }
                }
                // Placed 15 twips above the lower edge so that the line falls inside the grid.
                picGrid->Line(0, H - 15, picGrid->ScaleWidth(), H - 15, picGrid->ForeColor());
            }
        }
        // Label 0 keeps its room even while hidden: at its design position, 90 with a width of
        // 270, the grid starts at 375.
        const double W0 = lblYAxis(0)->Width(), L0 = lblYAxis(0)->Left();
        picGrid->SetLeft(L0 + W0 + 15);
        // The bars share the room of a grid as wide as the control less the scale; the grid
        // itself stops at the control's right edge (15 twips short of that room), where the
        // last bar still ends inside it.
        const double room = std::max(0.0, ControlWidth() - W0 - L0);
        picGrid->SetWidth(std::max(0.0, room - 15));
        if (m_Items.Count > 0) {
            // With a room of 4440, a gap of 45 and 4 items, 4440 - 75 - 180 leaves 4185, or 1046 a
            // bar. The bars start at 50, 1141, 2232 and 3323, and the last ends at 4369, inside
            // the grid's 4425. A result beyond 16 bits raises an error before DrawBars is reached.
            m_BarsWidth = ax::ToInt16(room - 75 - Mul16(m_GapSpace, m_Items.Count));
            m_BarWidth = ax::ToInt16(static_cast<double>(m_BarsWidth) / m_Items.Count);
            DrawBars();
        }
    });
}

void Chart::DrawBars()
{
    errortrap::Scope scope(std::string(kModuleName) + ".Chart.DrawBars");
    const double H = picGrid->Height();
    const double A = H / 100;
    std::int16_t x = 50;
    const int n = m_Items.Count;
    for (int i = 0; i < n; ++i) {
        // Runs for indexes that earlier layouts loaded as well; if Load raises for those, Skip
        // drops the error and the existing bar is just updated.
        Skip([&] { Item.Load(i); });
        Skip([&] { Item(i)->SetLeft(x); });
        Skip([&] { Item(i)->SetWidth(m_BarWidth); });
        Skip([&] { Item(i)->SetFillColor(m_Items.Colors[i]); });
        // A bar whose height cannot be computed (no positive maximum, a
        // negative value) is not shown.
        const double P = static_cast<double>(m_Items.Values[i]) / m_Maximum * 100;
        // A value of 50 with a maximum of 200 and a grid height of 3540 gives 25 percent of 35.4
        // each, a height of 885 and a top of 2655. A zero maximum yields infinity or NaN, which
        // the test below rejects; a value of 0 passes with height 0.
        const float height = static_cast<float>(P * A);
        if (m_Maximum > 0 && std::isfinite(height) && height >= 0) {
            Skip([&] { Item(i)->SetHeight(height); });
            // The height has to be set first, because the top is worked out from the height the
            // bar reports.
            Skip([&] { Item(i)->SetTop(H - Item(i)->Height()); });
            Skip([&] { Item(i)->SetVisible(true); });
        } else {
            Skip([&] { Item(i)->SetVisible(false); });
        }
        Skip([&] { lblXAxis.Load(i); });
        Skip([&] { lblXAxis(i)->SetCaption(m_Items.Labels[i]); });
        // The bar's left edge is relative to the grid and the caption's to the control, so the
        // grid's own offset is added. LayoutChart has set it by now.
        Skip([&] { lblXAxis(i)->SetLeft(picGrid->Left() + Item(i)->Left()); });
        Skip([&] { lblXAxis(i)->SetWidth(Item(i)->Width()); });
        Skip([&] { lblXAxis(i)->SetTop(ControlHeight() - lblXAxis(i)->Height()); });
        Skip([&] { lblXAxis(i)->SetForeColor(m_Items.LabelColors[i]); });
        Skip([&] { lblXAxis(i)->SetVisible(true); });
        // If this overflows, x keeps its value and the next bar takes the same position.
        Skip([&] { x = Add16(Add16(x, m_BarWidth), m_GapSpace); });
    }
}

} // namespace vrlZeph
