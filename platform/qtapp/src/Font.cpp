#include "qtapp/Font.h"

#include "win/root.h"

#include <QApplication>
#include <QByteArrayList>
#include <QCryptographicHash>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QScreen>

#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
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

// The widest stretch up to a first guess whose letters fit (advances are
// rounded, so the guess may be too wide), 0 when the font fits as it is. The
// letters narrow as the stretch does: a second guess from the width at the
// first is moved to where the next wider stretch no longer fits, which saves
// most of the faces a step-by-step search loads.
int SearchStretch(QFont font, double em)
{
    const double room = kLetterPerEm * em;
    const double width = LetterWidth(font);
    if (width <= room)
        return 0;
    const int base = font.stretch() > 0 ? font.stretch() : 100;
    const int top = std::max(kNarrowest, static_cast<int>(base * room / width) + 1);
    font.setStretch(top);
    const double topWidth = top > kNarrowest ? LetterWidth(font) : 0;
    if (topWidth <= room)
        return top;
    auto fits = [&](int at) {
        font.setStretch(at);
        return LetterWidth(font) <= room;
    };
    int stretch = std::clamp(static_cast<int>(top * room / topWidth), kNarrowest, top - 1);
    if (fits(stretch)) {
        while (stretch + 1 < top && fits(stretch + 1))
            ++stretch;
    } else {
        while (stretch > kNarrowest && !fits(--stretch)) {
        }
    }
    return stretch;
}

// Fits found by earlier processes, kept in a per-user file. The search makes
// a font engine for each stretch it tries, of which the window then uses one;
// a remembered fit makes only that one. A fit is taken only when everything
// it depends on is as it was:
// - the font asked for (its key) and the Qt version;
// - fontconfig's version, configuration files and folders, font folders, and
//   the font files of the family the font resolved to (their times, sizes,
//   inodes);
// - the variables that move Qt's resolution or its hinting choice;
// - and, measured with the engine the window uses anyway, the pixel size and
//   the letters' width at the remembered stretch, to the last bit.
// Anything else searches again and remembers the new fit.
struct Remembered {
    QByteArray fingerprint;
    int em = 0;
    int stretch = 0;
    QByteArray width;
    QByteArrayList files;
    QByteArray filesStamp;
};

constexpr qsizetype kMostRecords = 64;
constexpr off_t kLargestFile = 256 * 1024;

// <root>/fonts/<uid>/form-fits, or nothing where that folder cannot be made.
QByteArray FitsFile()
{
    try {
        return QByteArray::fromStdString((videvov::UserDir("fonts") / "form-fits").string());
    } catch (const std::exception&) {
        return {};
    }
}

void AddStat(QCryptographicHash& hash, const char* path)
{
    struct stat info {};
    hash.addData(QByteArrayView(path));
    if (stat(path, &info) != 0) {
        hash.addData(QByteArrayView("\0missing", 8));
        return;
    }
    const long long fields[] = {static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
                                static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                                static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(fields), sizeof fields));
}

void AddStats(QCryptographicHash& hash, FcStrList* list)
{
    if (!list)
        return;
    while (FcChar8* path = FcStrListNext(list))
        AddStat(hash, reinterpret_cast<const char*>(path));
    FcStrListDone(list);
    hash.addData(QByteArrayView("\0", 1));
}

// What every fit of this process depends on besides its own font files.
QByteArray Fingerprint()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(qVersion()));
    hash.addData(QByteArray::number(FcGetVersion()));
    for (const char* name : {"XDG_CURRENT_DESKTOP", "QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI",
                             "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
                             "FONTCONFIG_SYSROOT", "FC_LANG", "LANG", "LC_ALL", "LC_CTYPE"}) {
        const char* value = std::getenv(name);
        hash.addData(QByteArrayView(name));
        hash.addData(value ? QByteArray("=") + value : QByteArray("\0", 1));
    }
    hash.addData(QGuiApplication::platformName().toUtf8());
    if (FcConfig* config = FcConfigReference(nullptr)) {
        AddStats(hash, FcConfigGetConfigFiles(config));
        AddStats(hash, FcConfigGetConfigDirs(config));
        AddStats(hash, FcConfigGetFontDirs(config));
        FcConfigDestroy(config);
    }
    return hash.result().toHex();
}

// The font files of a family as fontconfig lists them.
QByteArrayList FamilyFiles(const QString& family)
{
    QByteArrayList files;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                files.append(reinterpret_cast<const char*>(file));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::sort(files.begin(), files.end());
    return files;
}

QByteArray FilesStamp(const QByteArrayList& files)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& file : files)
        AddStat(hash, file.constData());
    return hash.result().toHex();
}

QByteArray WidthText(double width) { return QByteArray::number(width, 'g', 17); }

bool ReadAll(int fd, QByteArray& text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text.size() + got > kLargestFile)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, got);
    }
}

bool WriteAll(int fd, const QByteArray& text)
{
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t put = write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

// A record's line: the font's key, the fingerprint, the pixel size, the
// stretch, the letters' width, the family's files and their stamp, separated
// by tabs (the key and the file names percent-encoded, the files by '/').
std::optional<Remembered> ParseRecord(const QByteArray& line)
{
    const QByteArrayList fields = line.split('\t');
    if (fields.size() != 7)
        return std::nullopt;
    Remembered record;
    bool emRead = false;
    bool stretchRead = false;
    record.fingerprint = fields[1];
    record.em = fields[2].toInt(&emRead);
    record.stretch = fields[3].toInt(&stretchRead);
    record.width = fields[4];
    for (const QByteArray& file : fields[5].split('/'))
        if (!file.isEmpty())
            record.files.append(QByteArray::fromPercentEncoding(file));
    record.filesStamp = fields[6];
    if (!emRead || !stretchRead || record.em <= 0 || record.stretch < 0 || record.files.isEmpty())
        return std::nullopt;
    return record;
}

QByteArray RecordLine(const QByteArray& key, const Remembered& record)
{
    QByteArrayList files;
    for (const QByteArray& file : record.files)
        files.append(file.toPercentEncoding());
    return key + '\t' + record.fingerprint + '\t' + QByteArray::number(record.em) + '\t' +
           QByteArray::number(record.stretch) + '\t' + record.width + '\t' + files.join('/') + '\t' +
           record.filesStamp;
}

class RememberedFits {
public:
    // The file is read once per process; a record is parsed when asked for.
    std::optional<Remembered> Find(const QString& key)
    {
        Load();
        const qsizetype at = m_keys.indexOf(key.toUtf8().toPercentEncoding());
        return at < 0 ? std::nullopt : ParseRecord(m_lines[at]);
    }

    void Store(const QString& key, const Remembered& record)
    {
        Load();
        const QByteArray encoded = key.toUtf8().toPercentEncoding();
        if (const qsizetype at = m_keys.indexOf(encoded); at >= 0) {
            m_keys.removeAt(at);
            m_lines.removeAt(at);
        }
        m_keys.append(encoded);
        m_lines.append(RecordLine(encoded, record));
        while (m_keys.size() > kMostRecords) {
            m_keys.removeFirst();
            m_lines.removeFirst();
        }
        Save();
    }

    const QByteArray& ProcessFingerprint()
    {
        if (m_fingerprint.isEmpty())
            m_fingerprint = Fingerprint();
        return m_fingerprint;
    }

    void Forget()
    {
        m_loaded = false;
        m_keys.clear();
        m_lines.clear();
        m_fingerprint.clear();
    }

private:
    void Load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        m_path = FitsFile();
        if (m_path.isEmpty())
            return;
        const int fd = open(m_path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return;
        QByteArray text;
        struct stat info {};
        const bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                          info.st_size <= kLargestFile && ReadAll(fd, text);
        close(fd);
        if (!read)
            return;
        for (const QByteArray& line : text.split('\n')) {
            const QByteArray key = line.left(line.indexOf('\t'));
            if (key.isEmpty() || key.size() == line.size())
                continue;
            if (const qsizetype at = m_keys.indexOf(key); at >= 0) {
                m_keys.removeAt(at);
                m_lines.removeAt(at);
            }
            m_keys.append(key);
            m_lines.append(line);
        }
    }

    // Replaces the file whole (a reader sees the old or the new one); a
    // process that writes at the same time may drop another's new record,
    // which is then searched and written again.
    void Save()
    {
        if (m_path.isEmpty())
            return;
        if (FitsFile() != m_path) // the folder is gone or no longer this user's own
            return;
        const QByteArray text = m_lines.join('\n') + '\n';
        const QByteArray temporary = m_path + '.' + QByteArray::number(getpid());
        const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        const bool written = WriteAll(fd, text);
        if (close(fd) != 0 || !written || rename(temporary.constData(), m_path.constData()) != 0)
            unlink(temporary.constData());
    }

    bool m_loaded = false;
    QByteArray m_path;
    QByteArray m_fingerprint;
    QByteArrayList m_keys; // percent-encoded, oldest first
    QByteArrayList m_lines;
};

struct Fit {
    int stretch; // 0: the font fits as it is
    int em;      // the fitted font's pixel size
};

std::mutex g_mutex;
QHash<QString, Fit> g_fits;     // this process's, by the font's key
QHash<QString, int> g_asked;    // the same by the font's key and the screen's resolution
RememberedFits g_remembered;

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

// The remembered stretch of the font when it holds here, measured with the
// engine of that stretch.
std::optional<int> RememberedStretch(const QString& key, QFont font)
{
    const std::optional<Remembered> record = g_remembered.Find(key);
    if (!record || record->fingerprint != g_remembered.ProcessFingerprint() ||
        record->filesStamp != FilesStamp(record->files))
        return std::nullopt;
    if (record->stretch > 0)
        font.setStretch(record->stretch);
    if (QFontInfo(font).pixelSize() != record->em || WidthText(LetterWidth(font)) != record->width)
        return std::nullopt;
    return record->stretch;
}

void Remember(const QString& key, QFont font, int em, int stretch)
{
    if (stretch > 0)
        font.setStretch(stretch);
    const QFontInfo info(font);
    // A face whose pixel size moves with the stretch (a bitmap face) is not
    // remembered: its check could not tell a new resolution.
    if (info.pixelSize() != em)
        return;
    Remembered record;
    record.fingerprint = g_remembered.ProcessFingerprint();
    record.em = em;
    record.stretch = stretch;
    record.width = WidthText(LetterWidth(font));
    record.files = FamilyFiles(info.family());
    if (record.files.isEmpty())
        return;
    record.filesStamp = FilesStamp(record.files);
    g_remembered.Store(key, record);
}

} // namespace

QFont FitFont(QFont font)
{
    // The fit depends only on the font and its pixel size: each is measured
    // once per process, and a fit is remembered across processes. A font asked
    // for again at the same resolution is answered without its pixel size,
    // which loads the face on each thread (the face caches are per thread).
    const QString key = font.key();
    const QString asked = AskedKey(font);
    auto fitted = [&font](int stretch) {
        if (stretch > 0)
            font.setStretch(stretch);
        return font;
    };
    std::lock_guard lock(g_mutex);
    if (auto it = g_asked.constFind(asked); !asked.isEmpty() && it != g_asked.constEnd())
        return fitted(*it);
    if (auto it = g_fits.constFind(key); it != g_fits.constEnd()) {
        QFont known = font;
        if (it->stretch > 0)
            known.setStretch(it->stretch);
        if (QFontInfo(known).pixelSize() == it->em) {
            if (!asked.isEmpty())
                g_asked.insert(asked, it->stretch);
            return known;
        }
    }
    int stretch = 0;
    if (const std::optional<int> remembered = RememberedStretch(key, font)) {
        stretch = *remembered;
    } else {
        const double em = QFontInfo(font).pixelSize();
        if (em <= 0)
            return font;
        stretch = SearchStretch(font, em);
        Remember(key, font, static_cast<int>(em), stretch);
    }
    if (stretch > 0)
        font.setStretch(stretch);
    g_fits.insert(key, Fit{stretch, QFontInfo(font).pixelSize()});
    if (!asked.isEmpty())
        g_asked.insert(asked, stretch);
    return font;
}

namespace testing {

void ForgetFits()
{
    std::lock_guard lock(g_mutex);
    g_fits.clear();
    g_asked.clear();
    g_remembered.Forget();
}

int SearchedStretch(const QFont& font)
{
    const double em = QFontInfo(font).pixelSize();
    return em > 0 ? SearchStretch(font, em) : 0;
}

} // namespace testing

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
