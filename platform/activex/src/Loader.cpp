#include "ax/Loader.h"

#include "qtapp/Font.h"
#include "qtapp/StartBeside.h"

#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QThread>

#include <atomic>
#include <thread>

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

} // namespace

Control* LoadControl(const QString& progId, const QStringList& folders, QWidget* parent)
{
    // Joined before the return.
    std::jthread fitting = FitFormFontAhead();
    QByteArray name = progId.toUtf8();
    for (const QString& folder : folders)
        for (const QFileInfo& file : QDir(folder).entryInfoList({"lib*.so"}, QDir::Files)) {
            QLibrary library(file.absoluteFilePath());
            auto create = reinterpret_cast<CreateControlFunction>(library.resolve("AxCreateControl"));
            if (!create)
                continue;
            if (Control* control = create(name.constData(), parent))
                return control; // the library stays loaded
        }
    return nullptr;
}

QStringList ControlPath()
{
    return QString::fromLocal8Bit(qgetenv("VIDEVOV_CONTROL_PATH")).split(u':', Qt::SkipEmptyParts);
}

} // namespace ax
