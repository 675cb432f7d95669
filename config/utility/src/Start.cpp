#include "Start.h"

#include "ImpldlgMain.h"
#include "WriteAccess.h"

#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "qtapp/UniqueApplication.h"

#include <QLocale>
#include <QScreen>

// The pictures live in this library's resources, which the linker keeps only when asked for.
static void InitResources() { Q_INIT_RESOURCE(vrlConfig); }

namespace config {
namespace {

constexpr EmbeddedImage kImages[] = {
    {"vrlAbout.png", 418, 57, 32, false},
    {"vrlConfig.png", 32, 32, 32, true},
};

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
    CUniqueApplication application(argc, argv, instanceMessage);
    // The window's write probes wait on the disk: they run while it is built.
    // Not before the toolkit has started: a start without a display ends there,
    // and must end without having probed.
    ProbesAhead probes;
    qtapp::InstallTranslator(application, "vrlConfig", QLocale::system().name());
    ImpldlgMain window;
    application.mainWindow = &window;
    CentreOnDesktop(window);
    window.show();
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, &QCoreApplication::quit);
    return application.exec();
}

} // namespace config
