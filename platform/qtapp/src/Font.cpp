#include "qtapp/Font.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QScreen>

#include <algorithm>
#include <mutex>
#include <optional>

namespace qtapp {

namespace {

constexpr double kLetterPerEm = 0.52;
constexpr int kNarrowest = 70;

double LetterWidth(const QFont& font)
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
}

// The font as asked for at the screen's resolution (which sets the pixel size
// of a size in points); empty without a screen.
QString AskedKey(const QFont& font)
{
    int dpi = 96;
    if (!QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) {
        const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
        if (!screen)
            return {};
        dpi = qRound(screen->logicalDotsPerInchY());
    }
    return font.key() + QStringLiteral("@") + QString::number(dpi);
}

} // namespace

QFont FitFont(QFont font)
{
    // The fit depends only on the font and its pixel size: each is measured
    // once per process (a measure loads a face for every stretch it tries).
    // A font asked for again at the same resolution is answered without its
    // pixel size, which loads the face on each thread (the face caches are
    // per thread).
    static std::mutex mutex;
    static QHash<QString, int> stretches; // 0: the font fits as it is
    auto known = [&](const QString& key) -> std::optional<int> {
        std::lock_guard lock(mutex);
        auto it = stretches.constFind(key);
        return it == stretches.constEnd() ? std::nullopt : std::optional<int>(*it);
    };
    auto fitted = [&](int stretch) {
        if (stretch > 0)
            font.setStretch(stretch);
        return font;
    };
    const QString asked = AskedKey(font);
    if (const std::optional<int> stretch = asked.isEmpty() ? std::nullopt : known(asked))
        return fitted(*stretch);
    const double em = QFontInfo(font).pixelSize();
    if (em <= 0)
        return font;
    const QString key = font.key() + QLatin1Char('/') + QString::number(em);
    if (const std::optional<int> stretch = known(key)) {
        if (!asked.isEmpty()) {
            std::lock_guard lock(mutex);
            stretches.insert(asked, *stretch);
        }
        return fitted(*stretch);
    }
    const double room = kLetterPerEm * em;
    const double width = LetterWidth(font);
    int stretch = 0;
    if (width > room) {
        // The widest stretch up to a first guess whose letters fit (advances are
        // rounded to pixels, so the guess may be too wide). The letters narrow as
        // the stretch does: a second guess from the width at the first is moved
        // to where the next wider stretch no longer fits, which saves most of the
        // faces a step-by-step search loads.
        const int base = font.stretch() > 0 ? font.stretch() : 100;
        const int top = std::max(kNarrowest, static_cast<int>(base * room / width) + 1);
        font.setStretch(top);
        stretch = top;
        if (const double topWidth = top > kNarrowest ? LetterWidth(font) : 0; topWidth > room) {
            auto fits = [&](int at) {
                font.setStretch(at);
                return LetterWidth(font) <= room;
            };
            stretch = std::clamp(static_cast<int>(top * room / topWidth), kNarrowest, top - 1);
            if (fits(stretch)) {
                while (stretch + 1 < top && fits(stretch + 1))
                    ++stretch;
            } else {
                while (stretch > kNarrowest && !fits(--stretch)) {
                }
            }
            font.setStretch(stretch);
        }
    }
    std::lock_guard lock(mutex);
    stretches.insert(key, stretch);
    if (!asked.isEmpty())
        stretches.insert(asked, stretch);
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
