/*
 * Draws the tray pictures in code and builds the tray dialog by hand, so no image or form files
 * are read. Ids select the picture or dialog in LoadResourceImage and CreateResourceDialog. Tagged
 * stores a control id on each widget the dialog's user may need, and DialogItem later finds the
 * widget by that same property.
 */
#include "scu/ResourceWidgets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace scu {
namespace {

constexpr unsigned kFirstTrayIcon = 14024, kLastTrayIcon = 14031, kTrayBitmap = 14038, kTrayDialog = 14023;
constexpr char kControlId[] = "controlId";

// A card with a chip; a blue gear-like dot for the middleware, a green
// stripe for a card access, a red badge for an alert.
QImage TrayIcon(unsigned state)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before the first shape.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 70), 1.5));
    painter.setBrush(QColor(235, 235, 240));
    painter.drawRoundedRect(QRectF(2.5, 7.5, 27, 19), 3, 3);
    painter.setBrush(QColor(212, 175, 55));
    painter.drawRoundedRect(QRectF(6.5, 12.5, 7, 6), 1, 1);
    if (state & 2) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 160, 60));
        painter.drawRect(QRectF(3, 21, 26, 4));
    }
    if (state & 1) {
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(QColor(30, 90, 200));
        painter.drawEllipse(QRectF(17, 9, 10, 10));
    }
    // Drawn last because the badge overlaps the dot: the dot starts at y = 9 and the badge reaches
    // down to 12.5.
    if (state & 4) {
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(QColor(210, 30, 30));
        painter.drawEllipse(QRectF(19, 0.5, 12, 12));
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(QPointF(25, 3), QPointF(25, 7.5));
        painter.drawPoint(QPointF(25, 10));
    }
    return image;
}

QImage TrayBitmap()
{
    QImage image(64, 96, QImage::Format_RGB32);
    QLinearGradient gradient(0, 0, 0, 96);
    gradient.setColorAt(0, QColor(20, 50, 110));
    gradient.setColorAt(1, QColor(70, 130, 200));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), gradient);
    // The plain card is scaled from 32 to 48 pixels, and x = 8 centres it in the width of 64: (64
    // - 48) / 2.
    painter.drawImage(QRect(8, 28, 48, 48), TrayIcon(0));
    return image;
}

// Returns the widget with its own type, so creating and tagging fit in one expression.
template <class Widget>
Widget* Tagged(Widget* widget, int id)
{
    widget->setProperty(kControlId, id);
    return widget;
}

// The widgets get the dialog as parent and are deleted with it, so the raw pointers here need no
// delete.
std::unique_ptr<QDialog> TrayDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->resize(560, 320);
    auto* outer = new QHBoxLayout(dialog.get());
    auto* picture = Tagged(new QLabel(dialog.get()), 14037);
    picture->setAlignment(Qt::AlignTop);
    outer->addWidget(picture);
    // Has no parent at first; addLayout hands it to the outer layout.
    auto* column = new QVBoxLayout;
    outer->addLayout(column, 1);
    auto* version = Tagged(new QLabel(dialog.get()), 14034);
    auto* copyright = Tagged(new QLabel(dialog.get()), 14035);
    column->addWidget(version);
    column->addWidget(copyright);
    auto* list = Tagged(new QTreeWidget(dialog.get()), 14033);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(list, 1);
    auto* warning = Tagged(new QLabel(dialog.get()), 14036);
    warning->setWordWrap(true);
    QFont small = warning->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    warning->setFont(small);
    column->addWidget(warning);
    auto* buttons = new QDialogButtonBox(dialog.get());
    auto* ok = Tagged(buttons->addButton(QDialogButtonBox::Ok), 1);
    ok->setDefault(true);
    column->addWidget(buttons);
    return dialog;
}

} // namespace

QImage LoadResourceImage(unsigned int id)
{
    // The offset from the first icon is the bit mask itself: 14029 gives 5, which is bits 1 and 4,
    // a dot and a badge without the stripe.
    if (id >= kFirstTrayIcon && id <= kLastTrayIcon)
        return TrayIcon(id - kFirstTrayIcon);
    if (id == kTrayBitmap)
        return TrayBitmap();
    return {};
}

std::unique_ptr<QDialog> CreateResourceDialog(unsigned int id, QWidget* parent)
{
    if (id == kTrayDialog)
        return TrayDialog(parent);
    return nullptr;
}

QWidget* DialogItem(QWidget* dialog, int id)
{
    if (!dialog)
        return nullptr;
    // findChildren also descends into nested widgets, which is how the button inside the button
    // box is found. A missing property converts to 0, so without the isValid check an id of 0
    // would match an untagged child.
    for (auto* child : dialog->findChildren<QWidget*>())
        if (child->property(kControlId).toInt() == id && child->property(kControlId).isValid())
            return child;
    return nullptr;
}

} // namespace scu
