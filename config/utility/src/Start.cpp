#include "Start.h"

#include "ImpldlgMain.h"
#include "WriteAccess.h"

#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "qtapp/UniqueApplication.h"

#include <QCoreApplication>
#include <QLocale>
#include <QScreen>

#include <optional>

// The pictures live in this library's resources, which the linker keeps only when asked for.
static void InitResources() { Q_INIT_RESOURCE(vrlConfig); }

namespace config {
namespace {

constexpr EmbeddedImage kImages[] = {
    {"vrlAbout.png", 418, 57, 32, false},
    {"vrlConfig.png", 32, 32, 32, true},
};

// The window's write probes wait on the disk: they run while the toolkit
// starts and the window is built. The toolkit starts them once it has its
// display: a start without one ends before that, and must end unprobed.
std::optional<ProbesAhead>* g_probes = nullptr;

void StartProbes()
{
    if (g_probes && !*g_probes)
        g_probes->emplace();
}

} // namespace

void InitImages()
{
    InitResources();
    InitImageCollection(":/vrlConfig", kImages);
}

void CentreOnDesktop(QWidget& window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect();
    window.move((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

int Run(int argc, char** argv, UINT instanceMessage)
{
    if (!qtapp::ClaimSingleInstance(kInstanceMutex, instanceMessage))
        return 1;
    InitImages();
    CImageCollectionOwner images;
    std::optional<ProbesAhead> probes;
    g_probes = &probes;
    qAddPreRoutine(StartProbes);
    CUniqueApplication application(argc, argv, instanceMessage);
    g_probes = nullptr;
    qtapp::InstallTranslator(application, "vrlConfig", QLocale::system().name());
    ImpldlgMain window;
    application.mainWindow = &window;
    CentreOnDesktop(window);
    window.show();
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, &QCoreApplication::quit);
    return application.exec();
}

} // namespace config
