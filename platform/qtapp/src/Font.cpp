#include "qtapp/Font.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <mutex>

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
    // The fit depends only on the font and its pixel size: each is measured
    // once per process (a measure loads a face for every stretch it tries).
    static std::mutex mutex;
    static QHash<QString, int> stretches; // 0: the font fits as it is
    const QString key = font.key() + QLatin1Char('/') + QString::number(em);
    {
        std::lock_guard lock(mutex);
        if (auto it = stretches.constFind(key); it != stretches.constEnd()) {
            if (*it > 0)
                font.setStretch(*it);
            return font;
        }
    }
    const double room = kLetterPerEm * em;
    const double width = LetterWidth(font);
    int stretch = 0;
    if (width > room) {
        // The first guess is checked and narrowed further while the letters
        // are still too wide (advances are rounded to pixels).
        const int base = font.stretch() > 0 ? font.stretch() : 100;
        stretch = std::max(kNarrowest, static_cast<int>(base * room / width) + 1);
        font.setStretch(stretch);
        while (stretch > kNarrowest && LetterWidth(font) > room)
            font.setStretch(--stretch);
    }
    std::lock_guard lock(mutex);
    stretches.insert(key, stretch);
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
