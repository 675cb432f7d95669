/*
 * Fills the about box: the logo comes from the image collection, the version line from the version
 * data of the running program.
 */
#include "ImplDiagAbout.h"

#include "qtapp/FileVersionInfo.h"
#include "qtapp/ImageCollection.h"

#include <QLabel>

ImplDiagAbout::ImplDiagAbout(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : DiagAbout(parent, name, modal, flags)
{
}

void ImplDiagAbout::displayAbout()
{
    imgLogo->setPixmap(PixmapFromCollection("vrlAbout.png"));
    CFileVersionInfo info;
    VS_FIXEDFILEINFO* fixed = nullptr;
    if (!info.IsLoaded() || !info.GetFixedFileInfo(&fixed) || !fixed)
        return;
    VersionLabel->setText(QString("v%1.%2.%3.%4")
                              .arg(fixed->dwFileVersionMS >> 16)
                              .arg(fixed->dwFileVersionMS & 0xFFFF)
                              .arg(fixed->dwFileVersionLS >> 16)
                              .arg(fixed->dwFileVersionLS & 0xFFFF));
}
