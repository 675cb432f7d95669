/*
 * Starts the program under a single-instance mutex: a second start returns 1 before anything is
 * built, otherwise the event loop's result is returned.
 */
#include "Start.h"

#include "Icons.h"
#include "ImplDiagMain.h"

#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "qtapp/UniqueApplication.h"

#include <QLocale>
#include <QStatusBar>

namespace diag {

int Run(int argc, char** argv, UINT instanceMessage)
{
    if (!qtapp::ClaimSingleInstance(kInstanceMutex, instanceMessage))
        return 1;
    InitImages();
    CImageCollectionOwner images; // lives as long as the program's windows
    CUniqueApplication application(argc, argv, instanceMessage);
    qtapp::InstallTranslator(application, "vrlDiag", QLocale::system().name());
    // Made after the translator is installed, so its texts can be translated while it is built;
    // declared last, it is destroyed first.
    ImplDiagMain window;
    application.mainWindow = &window;
    window.statusBar()->hide();
    window.show();
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, &QCoreApplication::quit);
    return application.exec();
}

} // namespace diag
