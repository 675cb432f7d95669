// What a Qt program learns about itself at start.
#pragma once

#include <QString>

class QCoreApplication;
class QTranslator;

namespace qtapp {

// The folder of the running program's own file (not of its command line).
QString GetApplicationDirectory();

// Loads program + "_" + locale + ".qm" from the program's folder with the
// toolkit's default search (the name is also tried cut at its last "_" or ".",
// e.g. vrlConfig_de_DE.qm, vrlConfig_de.qm, vrlConfig.qm) and installs it only
// when it loaded. The translator lives as long as the application; null when
// nothing loaded.
QTranslator* InstallTranslator(QCoreApplication& application, const QString& program, const QString& locale);

} // namespace qtapp
