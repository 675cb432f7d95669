/*
 * Paints the icons and button pictures with QPainter instead of loading image files. The public
 * functions each make a canvas, paint on it and return the image by value, so nothing is cached or
 * shared between calls. The helpers in the unnamed namespace supply the transparent canvas, the
 * speech bubble and the centred letter that several icons have in common.
 */
#include "Artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace vrlCMB::artwork {
namespace {

QImage Canvas(int size)
{
    // A new QImage holds uninitialised pixels; without the fill the background would be random.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void Bubble(QPainter& p)
{
    QPainterPath path;
    path.addEllipse(QRectF(2, 2, 28, 22));
    path.moveTo(8, 20);
    path.lineTo(6, 30);
    path.lineTo(15, 23);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(Qt::white);
    // simplified() merges the ellipse and the tail into one outline. Without it the edges would
    // also be drawn where the two overlap.
    p.drawPath(path.simplified());
}

void Glyph(QPainter& p, const QString& text, const QRectF& box, const QColor& colour)
{
    QFont font("DejaVu Sans", 1);
    // Replaces the point size of 1 given above, so the letter fits the 32-pixel icon whatever the
    // screen's resolution.
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace

QImage MessageIcon(int index)
{
    QImage image = Canvas(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0:
        p.setPen(QPen(QColor(128, 0, 0), 1));
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(22, 22));
        p.drawLine(QPointF(22, 10), QPointF(10, 22));
        break;
    case 1:
        Bubble(p);
        Glyph(p, "?", QRectF(2, 2, 28, 22), QColor(0, 0, 200));
        break;
    case 2: {
        QPolygonF triangle({QPointF(16, 2), QPointF(30.5, 29), QPointF(1.5, 29)});
        p.setPen(QPen(QColor(60, 60, 0), 1));
        p.setBrush(QColor(255, 220, 0));
        p.drawPolygon(triangle);
        Glyph(p, "!", QRectF(2, 10, 28, 19), Qt::black);
        break;
    }
    // Index 3 comes here, as does any index outside 0 to 2.
    default:
        Bubble(p);
        Glyph(p, "i", QRectF(2, 2, 28, 22), QColor(0, 0, 200));
        break;
    }
    return image;
}

QImage Tick()
{
    QImage image = Canvas(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 150, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 3.5)}));
    return image;
}

QImage NoEntry()
{
    QImage image = Canvas(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 0, 0));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 7, 8, 2));
    return image;
}

QImage Cross()
{
    // Has no alpha channel: the coloured square belongs to the picture.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(220, 220, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 60, 200), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
    return image;
}

} // namespace vrlCMB::artwork
