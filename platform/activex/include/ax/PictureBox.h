// The run time's picture box that keeps its drawing (auto-redraw): a
// persistent image the size of the box that the drawing statements paint and
// the box shows. Coordinates and lengths are twips from the box's top left
// corner (the box has no border, so its scale size is its size); colours are
// OLE colours. Drawing lands at the nearest pixel.
#pragma once

#include "ax/StdControls.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <limits>

namespace ax {

class PictureBox : public QWidget, public StdControl {
    Q_OBJECT
public:
    enum FillStyleConstants : std::int16_t { vbFSSolid = 0, vbFSTransparent = 1 };
    enum DrawStyleConstants : std::int16_t { vbSolid = 0, vbInvisible = 5 };
    // A colour argument that stands for "the foreground colour".
    static constexpr std::int64_t kForeColor = -1;

    explicit PictureBox(QWidget* parent = nullptr);

    // Setting BackColor clears the drawing, as the run time's box does.
    std::uint32_t BackColor() const { return m_backColor; }
    void SetBackColor(std::uint32_t colour);
    std::uint32_t ForeColor() const { return m_foreColor; }
    void SetForeColor(std::uint32_t colour) { m_foreColor = colour; }
    std::uint32_t FillColor() const { return m_fillColor; }
    void SetFillColor(std::uint32_t colour) { m_fillColor = colour; }
    // 0 solid, 1 transparent (other values error 380).
    std::int16_t FillStyle() const { return m_fillStyle; }
    void SetFillStyle(std::int16_t style);
    // 0 solid, 5 invisible (other values error 380).
    std::int16_t DrawStyle() const { return m_drawStyle; }
    void SetDrawStyle(std::int16_t style);
    // Pen width in pixels, at least 1 (error 380 below).
    std::int16_t DrawWidth() const { return m_drawWidth; }
    void SetDrawWidth(std::int16_t width);
    double CurrentX() const { return m_currentX; }
    void SetCurrentX(double x) { m_currentX = x; }
    double CurrentY() const { return m_currentY; }
    void SetCurrentY(double y) { m_currentY = y; }
    QFont Font() const { return font(); }
    void SetFont(const QFont& f) { setFont(f); }
    double ScaleWidth() const { return Width(); }
    double ScaleHeight() const { return Height(); }

    // Clears the drawing to BackColor; the text position returns to 0, 0.
    void Cls();
    // A line from (x1, y1) to (x2, y2); with box a rectangle, filled in the
    // line's colour when fill is set. The text position moves to (x2, y2).
    void Line(double x1, double y1, double x2, double y2, std::int64_t colour = kForeColor, bool box = false,
              bool fill = false);
    // An ellipse or an arc around (x, y). aspect is height / width: below 1
    // radius is the horizontal radius, above 1 the vertical one. Angles in
    // radians, counter-clockwise from the right, from start to end; a negative
    // angle draws the radius line to its absolute value, and a sector closed
    // by both radius lines (like a whole ellipse) is filled with FillColor
    // under FillStyle solid. Outlined in the colour under DrawStyle solid.
    void Circle(double x, double y, double radius, std::int64_t colour = kForeColor,
                double start = std::numeric_limits<double>::quiet_NaN(),
                double end = std::numeric_limits<double>::quiet_NaN(), double aspect = 1.0);
    // The width and height of a text at the box's font, in twips.
    double TextWidth(const QString& text) const;
    double TextHeight(const QString& text) const;
    // Draws the text at the text position in ForeColor and the font; the
    // position moves to the start of the next line.
    void Print(const QString& text);

    // The kept drawing (one pixel a screen pixel), the size of the box.
    const QImage& Image() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor Resolve(std::int64_t colour) const;
    // The image at the box's size: a hidden box hears of no resize, so every
    // use follows the size; the drawing stays, new area takes BackColor.
    QImage& Surface() const;

    mutable QImage m_image;
    std::uint32_t m_backColor = 0x8000000F;
    std::uint32_t m_foreColor = 0x80000012;
    std::uint32_t m_fillColor = 0;
    std::int16_t m_fillStyle = vbFSTransparent;
    std::int16_t m_drawStyle = vbSolid;
    std::int16_t m_drawWidth = 1;
    double m_currentX = 0, m_currentY = 0;
};

} // namespace ax
