#include "qtapp/Font.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>

#include <fontconfig/fontconfig.h>
#include <sched.h>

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

FontConfigPreload::FontConfigPreload()
{
    // A new thread waits on its creator's core for up to a scheduler tick
    // (about 4 ms) before an idle core takes it; started on another core, it
    // runs at once.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    cpu_set_t others;
    if (const int self = sched_getcpu(); self >= 0 && sched_getaffinity(0, sizeof others, &others) == 0) {
        CPU_CLR(self, &others);
        if (CPU_COUNT(&others) > 0)
            pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    // Without a thread the toolkit loads the configuration itself when it needs it.
    m_running = pthread_create(&m_thread, &attributes, [](void*) -> void* {
        FcInit();
        return nullptr;
    }, nullptr) == 0;
    pthread_attr_destroy(&attributes);
}

void FontConfigPreload::Wait()
{
    if (m_running)
        pthread_join(m_thread, nullptr);
    m_running = false;
}

} // namespace qtapp
