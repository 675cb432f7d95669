#include "qtapp/Program.h"

#include "win/folders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTranslator>

namespace qtapp {

QString GetApplicationDirectory()
{
    char path[4096] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    return QFileInfo(QString::fromLocal8Bit(path, static_cast<qsizetype>(length))).absolutePath();
}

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
