/*
 * Fills the about box with its pictures and a version line read from the program's version
 * information. When no product version can be read, init() returns early and the label keeps the
 * text it had.
 */
#include "ImpldlgAbout.h"

#include "qtapp/FileVersionInfo.h"
#include "qtapp/ImageCollection.h"

#include <QLabel>

ImpldlgAbout::ImpldlgAbout(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : dlgAbout(parent, name, modal, flags)
{
    init();
}

// Runs twice for the main window's about box, from the constructor and from mnuAbout_Click, so it
// must only set whole values and never append to the label.
void ImpldlgAbout::init()
{
    setWindowIcon(PixmapFromCollection("vrlConfig.png"));
    imgLogo->setPixmap(PixmapFromCollection("vrlAbout.png"));

    CFileVersionInfo info;
    // One byte more than the length given keeps each text terminated.
    char product[256] = {};
    char special[256] = {};
    unsigned productLength = 255;
    unsigned specialLength = 255;
    if (!info.IsLoaded() || !info.GetProductVersion(product, productLength))
        return;
    QString text = tr("Version: ") + QString::fromUtf8(product);
    // The length is tested after the call, so an empty special build adds no empty brackets.
    if (info.GetSpecialBuild(special, specialLength) && specialLength > 0)
        text += "(" + QString::fromUtf8(special) + ")";
    lblVersion->setText(text);
}
