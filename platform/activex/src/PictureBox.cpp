/*
 * Draws lines, circles and text into an off-screen image and copies that image to the widget when
 * it paints. Drawing goes through Surface(), which makes the image on first use and remakes it at
 * the box's size after a resize, keeping the old content. Coordinates come in twips and are
 * converted for the painter. Line, Circle, Print and Cls also move the current position, where
 * Print starts, and ask for a repaint.
 */
#include "ax/PictureBox.h"

#include "Colour.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "gdi/window.h"
#include "ole/ole.h"

#include <QPaintEvent>
#include <QPainter>

#include <numbers>

namespace ax {
namespace {

// Qt's angles: sixteenths of a degree, counter-clockwise from the right.
int Sixteenths(double radians)
{
    // For example, pi / 2 is 90 degrees and gives 1440.
    return static_cast<int>(std::lround(radians * 180.0 / std::numbers::pi * 16.0));
}

} // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), StdControl(static_cast<QWidget&>(*this))
{
    // paintEvent covers each pixel it is asked for, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Cls();
}

void PictureBox::SetBackColor(std::uint32_t colour)
{
    // A new back colour also wipes the drawing and resets the current position, through Cls.
    m_backColor = colour;
    Cls();
}

void PictureBox::SetFillStyle(std::int16_t style)
{
    // Only these two styles can be drawn; another value throws and leaves the old style in force.
    if (style != vbFSSolid && style != vbFSTransparent)
        throw RuntimeError(errInvalidPropertyValue);
    m_fillStyle = style;
}

void PictureBox::SetDrawStyle(std::int16_t style)
{
    if (style != vbSolid && style != vbInvisible)
        throw RuntimeError(errInvalidPropertyValue);
    m_drawStyle = style;
}

void PictureBox::SetDrawWidth(std::int16_t width)
{
    // Qt takes a pen width of 0 as a one-pixel hairline, so it is refused here with the negative
    // ones.
    if (width < 1)
        throw RuntimeError(errInvalidPropertyValue);
    m_drawWidth = width;
}

QColor PictureBox::Resolve(std::int64_t colour) const
{
    // kForeColor is replaced by the foreground colour in force at the time of the call.
    return ColourOf(colour == kForeColor ? m_foreColor : static_cast<std::uint32_t>(colour));
}

void PictureBox::Cls()
{
    // An image of another size than the box's (none yet, or one from before a
    // resize) is not cleared but dropped: the next use makes it at the box's
    // size in the back colour, as clearing and then growing it would.
    if (m_image.size() == QSize(std::max(width(), 1), std::max(height(), 1)))
        m_image.fill(ColourOf(m_backColor));
    else
        m_image = QImage();
    m_currentX = m_currentY = 0;
    update();
}

void PictureBox::Line(double x1, double y1, double x2, double y2, std::int64_t colour, bool box, bool fill)
{
    const QColor c = Resolve(colour);
    QPainter painter(&Surface());
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPointF a(TwipsToPixels(x1), TwipsToPixels(y1)), b(TwipsToPixels(x2), TwipsToPixels(y2));
    if (box && fill) {
        const QRect r = QRectF(a, b).normalized().toRect();
        // A filled box ignores the draw style and width. The extra pixel takes in the far edges:
        // corners at pixels 0,0 and 10,10 make a 10 by 10 rectangle but fill 11 by 11, as much as
        // a one-pixel outline covers.
        painter.fillRect(r.adjusted(0, 0, 1, 1), c);
    } else {
        QPen pen(c);
        pen.setWidth(m_drawWidth);
        painter.setPen(m_drawStyle == vbInvisible ? QPen(Qt::NoPen) : pen);
        if (box)
            painter.drawRect(QRectF(a, b).normalized().toRect());
        else
            painter.drawLine(a.toPoint(), b.toPoint());
    }
    // The second point becomes the current position as given, for boxes and invisible lines too.
    m_currentX = x2;
    m_currentY = y2;
    update();
}

void PictureBox::Circle(double x, double y, double radius, std::int64_t colour, double start, double end,
                        double aspect)
{
    const QColor c = Resolve(colour);
    // The radius goes to the longer axis. A radius of 1000 with aspect 0.5 gives 1000 across and
    // 500 down; with aspect 2 it gives 500 across and 1000 down.
    const double rx = aspect <= 1 ? radius : radius / aspect;
    const double ry = aspect <= 1 ? radius * aspect : radius;
    const QRectF rect(TwipsToPixels(x - rx), TwipsToPixels(y - ry), TwipsToPixels(2 * rx), TwipsToPixels(2 * ry));
    QPainter painter(&Surface());
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(c);
    pen.setWidth(m_drawWidth);
    painter.setPen(m_drawStyle == vbInvisible ? QPen(Qt::NoPen) : pen);
    painter.setBrush(m_fillStyle == vbFSSolid ? QBrush(ColourOf(m_fillColor)) : QBrush(Qt::NoBrush));
    // NaN marks an angle that was left out; with both left out the whole ellipse is drawn.
    if (std::isnan(start) && std::isnan(end)) {
        painter.drawEllipse(rect);
    } else {
        // A negative angle (also -0) asks for its radius line.
        const bool startRadius = std::isnan(start) ? false : std::signbit(start);
        const bool endRadius = std::isnan(end) ? false : std::signbit(end);
        const double from = std::isnan(start) ? 0 : std::fabs(start);
        const double to = std::isnan(end) ? 2 * std::numbers::pi : std::fabs(end);
        double span = to - from;
        // The arc runs counter-clockwise and may pass zero: from 3/2 pi to 1/2 pi the difference
        // is -pi, which becomes a span of pi.
        if (span < 0)
            span += 2 * std::numbers::pi;
        // Only with both radius lines is the shape closed, and so only then does the fill brush
        // apply; drawArc leaves the inside alone.
        if (startRadius && endRadius) {
            painter.drawPie(rect, Sixteenths(from), Sixteenths(span));
        } else {
            painter.drawArc(rect, Sixteenths(from), Sixteenths(span));
            const QPointF centre = rect.center();
            auto radiusTo = [&](double angle) {
                // The sine is negated because y grows downwards in the image while angles run
                // counter-clockwise.
                painter.drawLine(centre, centre + QPointF(rect.width() / 2 * std::cos(angle),
                                                          -rect.height() / 2 * std::sin(angle)));
            };
            if (startRadius)
                radiusTo(from);
            if (endRadius)
                radiusTo(to);
        }
    }
    m_currentX = x;
    m_currentY = y;
    update();
}

double PictureBox::TextWidth(const QString& text) const
{
    return PixelsToTwips(QFontMetrics(font()).horizontalAdvance(text));
}

double PictureBox::TextHeight(const QString&) const
{
    // One line's height, whatever the text.
    return PixelsToTwips(QFontMetrics(font()).height());
}

void PictureBox::Print(const QString& text)
{
    QPainter painter(&Surface());
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    QFont plain = font();
    plain.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(plain);
    painter.setPen(ColourOf(m_foreColor));
    // Measured with the box's own font, as TextWidth and TextHeight do, not with the copy that has
    // smoothing turned off.
    const QFontMetrics metrics(font());
    // drawText places the baseline, while the current position is the top of the line; the ascent
    // makes up the difference.
    painter.drawText(QPointF(TwipsToPixels(m_currentX), TwipsToPixels(m_currentY) + metrics.ascent()), text);
    // The next Print starts at the left edge, one line further down.
    m_currentX = 0;
    m_currentY += PixelsToTwips(metrics.height());
    update();
}

void PictureBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), Surface(), event->rect());
}

void PictureBox::resizeEvent(QResizeEvent*)
{
    // Resizes the image now, so each size the box passes through cuts or extends the drawing at
    // once.
    Surface();
}

QImage& PictureBox::Surface() const
{
    // At least one pixel each way, since a painter cannot work on an empty image.
    const QSize size(std::max(width(), 1), std::max(height(), 1));
    if (m_image.size() != size) {
        QImage image(size, QImage::Format_RGB32);
        // Text drawn on it measures as the box's font does.
        image.setDotsPerMeterX(static_cast<int>(std::lround(logicalDpiX() / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(logicalDpiY() / 0.0254)));
        image.fill(ColourOf(m_backColor));
        // The old drawing stays at the top left over the back colour. What no longer fits is lost,
        // and a null image draws nothing.
        QPainter(&image).drawImage(0, 0, m_image);
        m_image = image;
    }
    return m_image;
}

const QImage& PictureBox::Image() const
{
    return Surface();
}

} // namespace ax
