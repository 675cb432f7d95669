#include "qtapp/Font.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>

namespace qtapp {

namespace {

constexpr double kLetterPerEm = 0.52;
constexpr int kNarrowest = 70;

double LetterWidth(const QFont& font)
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
}

} // namespace

QFont FitFont(QFont font)
{
    const double em = QFontInfo(font).pixelSize();
    if (em <= 0)
        return font;
    const double room = kLetterPerEm * em;
    const double width = LetterWidth(font);
    if (width <= room)
        return font;
    // The first guess is checked and narrowed further while the letters are
    // still too wide (advances are rounded to pixels).
    const int base = font.stretch() > 0 ? font.stretch() : 100;
    int stretch = std::max(kNarrowest, static_cast<int>(base * room / width) + 1);
    font.setStretch(stretch);
    while (stretch > kNarrowest && LetterWidth(font) > room)
        font.setStretch(--stretch);
    return font;
}

QFont FormFont(double points)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(points);
    return FitFont(font);
}

void UseFormFont(QApplication&)
{
    QApplication::setFont(FormFont());
}

} // namespace qtapp
