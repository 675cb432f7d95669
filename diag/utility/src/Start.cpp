#include "Start.h"

#include "Icons.h"
#include "ImplDiagMain.h"

#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "qtapp/UniqueApplication.h"

#include <QLocale>
#include <QStatusBar>

namespace diag {
namespace {

// The image collection lives as long as the program's windows.
struct Images {
    Images() { InitImages(); }
    ~Images() { CleanupImageCollection(); }
    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;
};

} // namespace

int Run(int argc, char** argv, UINT instanceMessage)
{
    if (!qtapp::ClaimSingleInstance(kInstanceMutex, instanceMessage))
        return 1;
    Images images;
    CUniqueApplication application(argc, argv, instanceMessage);
    qtapp::InstallTranslator(application, "vrlDiag", QLocale::system().name());
    ImplDiagMain window;
    application.mainWindow = &window;
    window.statusBar()->hide();
    window.show();
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, &QCoreApplication::quit);
    return application.exec();
}

} // namespace diag
