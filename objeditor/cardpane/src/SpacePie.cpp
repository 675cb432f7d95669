// The space pies: a used share drawn as a slanted disc with a darker rim and
// the used percentage printed on it.
#include "vrlZeph/SpacePie.h"
#include "vrlZeph/Zeph.h"

#include "../../shell/src/Procedure.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"
#include "gdi/gdi.h"

#include <cmath>

namespace vrlZeph {
namespace {

// Angles run counter-clockwise from the right end of the disc, so kPi is its left end, where the
// free and the used part meet.
constexpr double kPi = 3.14159;

constexpr ole::OLE_COLOR kRed = gdi::RGB(255, 0, 0);
constexpr ole::OLE_COLOR kGreen = gdi::RGB(0, 255, 0);
constexpr ole::OLE_COLOR kDarkRed = gdi::RGB(128, 0, 0);
constexpr ole::OLE_COLOR kDarkGreen = gdi::RGB(0, 128, 0);

// The angle at which the used part of a share f ends.
double Boundary(float f)
{
    // The used part runs from this angle counter-clockwise to kPi. A share of 0.25 gives theta
    // -kPi/2 and the result kPi/2, a quarter turn before kPi; 0.75 gives kPi/2, one turn less is
    // -3kPi/2, and the result 3kPi/2 leaves three quarters of a turn. One subtraction is enough
    // for f up to 1.5, and the result stays within 0 and 2 kPi.
    double theta = 2 * kPi * f - kPi;
    if (theta > 0)
        theta -= 2 * kPi;
    return std::fabs(theta);
}

// A filled sector counter-clockwise from `from` to `to`, closed by both radius lines.
void Sector(ax::PictureBox& pic, double x, double y, double radius, double aspect, double from, double to,
            ole::OLE_COLOR colour)
{
    pic.SetFillColor(colour);
    // The minus signs ask Circle for the radius lines; the angles are the values without them.
    pic.Circle(x, y, radius, ax::PictureBox::kForeColor, -from, -to, aspect);
}

// One disc of a pie in the rectangle of shp: color1 the free part, color2 the used one.
void DrawLayer(ax::PictureBox& pic, const ax::Shape& shp, float pct, ole::OLE_COLOR color1, ole::OLE_COLOR color2)
{
    const double W = ax::Round(shp.Width());
    const double H = ax::Round(shp.Height());
    const double x = ax::Round(shp.Left() + std::floor(W / 2));
    const double y = ax::Round(shp.Top() + std::floor(H / 2));
    // The radius is half the width, and the aspect squashes the circle to the height: a shape of
    // 1200 by 600 gives radius 600 and aspect 0.5.
    const double radius = std::floor(W / 2);
    const double aspect = static_cast<float>(shp.Height() / shp.Width());

    // Exactly 0 or 1 would put the boundary on kPi, so both sectors would start and end at one
    // angle. A sliver of 0.0001 keeps them apart.
    if (pct == 1)
        pct = 0.9999f;
    else if (pct == 0)
        pct = 0.0001f;

    if (pct <= 1) {
        const float f = pct - std::floor(pct);
        const double B = Boundary(f);
        Sector(pic, x, y, radius, aspect, kPi, B, color1);
        Sector(pic, x, y, radius, aspect, B, kPi, color2);
    } else if (pct < 2) {
        // More than the whole is used: the excess is drawn in dark red over a disc that is
        // otherwise color2, so 1.25 shows a dark quarter. Adding 1 to f leaves the angle as it
        // was, since Boundary takes a turn off again. From 0.5 on, the small addition moves the
        // end away from angle 0: 0.5 becomes 0.5009, about 6.2775.
        float f = pct - std::floor(pct);
        if (f >= 0 && f <= 0.499999f)
            f += 1;
        else if (f >= 0.5f && f <= 0.509999f)
            f += 0.0009f;
        const double B = Boundary(f);
        Sector(pic, x, y, radius, aspect, kPi, B, color2);
        Sector(pic, x, y, radius, aspect, B, kPi, kDarkRed);
    } else {
        // From twice the whole on, there is one nearly full dark red sector and no second part.
        Sector(pic, x, y, radius, aspect, Boundary(0.9999f), kPi, kDarkRed);
    }
}

} // namespace

QString PercentText(float used)
{
    // Halves round away from zero, so 0.125 gives "13%", and a share above 1 prints as more than
    // 100, such as "125%".
    return QString::number(static_cast<long long>(std::round(static_cast<double>(used) * 100))) + "%";
}

// Draws the pie from the bottom up: shp1 marks the lowest disc and shp0 the top face. The dark
// discs in between form the rim, and the bright face and the text go over them last.
void Zeph::DrawPie(ax::PictureBox* pic, ax::Shape* shp0, ax::Shape* shp1, float pctFree, bool fClear)
{
    Procedure("DrawPie", [&] {
        m_cardPaneCalls << QString("DrawPie %1 %2 %3 %4 %5")
                               .arg(pic ? pic->objectName() : QString(), shp0 ? shp0->objectName() : QString(),
                                    shp1 ? shp1->objectName() : QString())
                               .arg(static_cast<double>(pctFree))
                               .arg(fClear ? "True" : "False");
        if (!pic || !shp0 || !shp1)
            throw ax::RuntimeError(ax::errNoObject);
        const float u = 1 - pctFree;
        shp0->SetVisible(false);
        shp1->SetVisible(false);
        pic->SetFillStyle(ax::PictureBox::vbFSSolid);
        if (fClear)
            pic->Cls();
        // Paints the face's rectangle in the background colour, which removes the old face and
        // text there even when fClear is False.
        pic->Line(shp0->Left(), shp0->Top(), shp0->Left() + shp0->Width(), shp0->Top() + shp0->Height(),
                  pic->BackColor(), true, true);
        DrawLayer(*pic, *shp1, u, kDarkGreen, kDarkRed);
        const double top = ax::Round(shp1->Top());
        // Moves shp1 up one pixel at a time and stops exactly at shp0. With tops 300 and 240 and
        // 15 twips to the pixel, discs are drawn at 285, 270, 255 and 240. The invisible draw
        // style leaves out their outlines, so they merge into one rim.
        while (shp1->Top() > shp0->Top()) {
            pic->SetDrawStyle(ax::PictureBox::vbInvisible);
            shp1->SetTop(std::max(shp1->Top() - ax::Screen::TwipsPerPixelY(), shp0->Top()));
            DrawLayer(*pic, *shp1, u, kDarkGreen, kDarkRed);
            pic->SetDrawStyle(ax::PictureBox::vbSolid);
        }
        // The loop used shp1 as its moving position; without this the next call would find no
        // height left for the rim.
        shp1->SetTop(top);
        DrawLayer(*pic, *shp0, u, kGreen, kRed);
        const QString t = PercentText(u);
        pic->SetCurrentX(shp0->Left() + shp0->Width() / 2 - pic->TextWidth(t) / 2);
        pic->SetCurrentY(shp0->Top() + shp0->Height() / 4);
        pic->Print(t);
    });
}

} // namespace vrlZeph
