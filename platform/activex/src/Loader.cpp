#include "ax/Loader.h"

#include "qtapp/Font.h"
#include "qtapp/StartBeside.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibrary>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include <dlfcn.h>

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

// The files LoadControl tries in one folder, in its order.
QFileInfoList Libraries(const QString& folder)
{
    return QDir(folder).entryInfoList({"lib*.so"}, QDir::Files);
}

} // namespace

Control* LoadControl(const QString& progId, const QStringList& folders, QWidget* parent)
{
    // Joined before the return.
    std::jthread fitting = FitFormFontAhead();
    QByteArray name = progId.toUtf8();
    for (const QString& folder : folders)
        for (const QFileInfo& file : Libraries(folder)) {
            QLibrary library(file.absoluteFilePath());
            auto create = reinterpret_cast<CreateControlFunction>(library.resolve("AxCreateControl"));
            if (!create)
                continue;
            if (Control* control = create(name.constData(), parent))
                return control; // the library stays loaded
        }
    return nullptr;
}

void LoadAhead(const QString& progId, const QStringList& folders)
{
    const QString named = "lib" + progId.section(u'.', 0, 0) + ".so";
    std::vector<QByteArray> tried;
    for (const QString& folder : folders)
        for (const QFileInfo& file : Libraries(folder)) {
            // QLibrary, a QObject, would make this thread the toolkit's main
            // thread before the application object is made. It tries
            // haswell/NAME before NAME on most processors: a folder with such
            // files is left to LoadControl.
            if (QFileInfo::exists(file.absolutePath() + "/haswell/" + file.fileName()))
                return;
            tried.push_back(QFile::encodeName(file.absoluteFilePath()));
            if (file.fileName() != named)
                continue;
            // QLibrary's flags; one that does not load is left to LoadControl,
            // which skips it as before.
            for (const QByteArray& path : tried)
                dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL);
            return;
        }
}

QStringList ControlPath()
{
    return QString::fromLocal8Bit(qgetenv("VIDEVOV_CONTROL_PATH")).split(u':', Qt::SkipEmptyParts);
}

} // namespace ax
