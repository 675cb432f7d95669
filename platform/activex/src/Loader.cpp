#include "ax/Loader.h"

#include "qtapp/Font.h"
#include "qtapp/StartBeside.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibrary>
#include <QThread>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace ax {
namespace {

// Every control starts with the fitted form font (Control's constructor), and
// the first fit measures several faces: a thread does that, once per process,
// while the first control's libraries load, and the fit keeps what it
// measured. A control made before the thread is done fits the font itself, to
// the same result.
std::jthread FitFormFontAhead()
{
    static std::atomic<bool> started{false};
    const QCoreApplication* application = QCoreApplication::instance();
    if (!qobject_cast<const QGuiApplication*>(application) || QThread::currentThread() != application->thread()
        || started.exchange(true))
        return {};
    return qtapp::StartBeside([] { qtapp::FormFont(); });
}

// A folder's libraries as a scan listed them, kept while the folder stays as
// it was then (the same device and inode, change and modification times). A
// library that loaded keeps its entry point, or its lack of one: it stays
// loaded. One that did not load is tried again at the next call.
struct Library {
    QString path;
    bool loaded = false;
    CreateControlFunction create = nullptr;
};

struct Scan {
    struct stat folder {};
    std::vector<Library> libraries;
};

bool SameFolder(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A folder whose entries changed within the last seconds could change again
// unseen within its time stamps' granularity: its scan is not kept. A later
// change gives it a newer modification time.
bool Settled(const struct stat& folder)
{
    constexpr time_t kMargin = 2;
    const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return folder.st_mtim.tv_sec + kMargin < now;
}

// The name filter "lib*.so" as a folder's name filters match (ignoring case),
// without the regular expression a name filter compiles.
bool LibraryName(const QString& name)
{
    return name.size() >= 6 && name.startsWith(u"lib", Qt::CaseInsensitive) && name.endsWith(u".so", Qt::CaseInsensitive);
}

std::mutex g_scansMutex;
std::map<QString, Scan> g_scans; // by the folder as named

// The folder's libraries in the order a scan lists them: the kept scan while
// the folder is unchanged. Nothing for a folder that is not there.
Scan Listed(const QString& folder)
{
    Scan scan;
    if (::stat(QFile::encodeName(folder).constData(), &scan.folder) != 0 || !S_ISDIR(scan.folder.st_mode)) {
        std::lock_guard lock(g_scansMutex);
        g_scans.erase(folder);
        return {};
    }
    {
        std::lock_guard lock(g_scansMutex);
        auto kept = g_scans.find(folder);
        if (kept != g_scans.end() && SameFolder(kept->second.folder, scan.folder))
            return kept->second;
    }
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
        if (LibraryName(file.fileName()))
            scan.libraries.push_back({file.absoluteFilePath()});
    std::lock_guard lock(g_scansMutex);
    if (Settled(scan.folder))
        g_scans[folder] = scan;
    else
        g_scans.erase(folder);
    return scan;
}

// What loading one of the folder's libraries found, kept with the scan it came from.
void Remember(const QString& folder, const struct stat& scanned, const Library& library)
{
    std::lock_guard lock(g_scansMutex);
    auto kept = g_scans.find(folder);
    if (kept == g_scans.end() || !SameFolder(kept->second.folder, scanned))
        return;
    for (Library& entry : kept->second.libraries)
        if (entry.path == library.path)
            entry = library;
}

} // namespace

// No lock is held while a control is created: its construction may load
// controls of its own.
Control* LoadControl(const QString& progId, const QStringList& folders, QWidget* parent)
{
    // Joined before the return.
    std::jthread fitting = FitFormFontAhead();
    const QByteArray name = progId.toUtf8();
    for (const QString& folder : folders) {
        Scan scan = Listed(folder);
        for (Library& library : scan.libraries) {
            if (!library.loaded) {
                QLibrary file(library.path);
                library.create = reinterpret_cast<CreateControlFunction>(file.resolve("AxCreateControl"));
                library.loaded = file.isLoaded();
                if (library.loaded)
                    Remember(folder, scan.folder, library);
            }
            if (!library.create)
                continue;
            if (Control* control = library.create(name.constData(), parent))
                return control; // the library stays loaded
        }
    }
    return nullptr;
}

QStringList ControlPath()
{
    return QString::fromLocal8Bit(qgetenv("VIDEVOV_CONTROL_PATH")).split(u':', Qt::SkipEmptyParts);
}

} // namespace ax
