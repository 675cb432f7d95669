#include "ax/Loader.h"

#include <QDir>
#include <QLibrary>

namespace ax {

Control* LoadControl(const QString& progId, const QStringList& folders, QWidget* parent)
{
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
