/*
 * Loads a translation from the program's own folder and installs it on the application; program
 * "app" with locale "de" asks for app_de.qm, and a failed load returns null.
 */
#include "qtapp/Program.h"

#include "win/program.h"

#include <QCoreApplication>
#include <QTranslator>

namespace qtapp {

QString GetApplicationDirectory() { return QString::fromLocal8Bit(win::ProgramFolder()); }

QTranslator* InstallTranslator(QCoreApplication& application, const QString& program, const QString& locale)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(program + '_' + locale + ".qm", GetApplicationDirectory())) {
        delete translator;
        return nullptr;
    }
    application.installTranslator(translator);
    return translator;
}

} // namespace qtapp
