/*
 * Lays out the about box at fixed pixel positions and fills in its texts. The constructor creates
 * the widgets first and then calls languageChange, which writes to them and so needs them to
 * exist. The OK button closes the dialog.
 */
#include "dlgAbout.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

template <class T>
T* Place(QWidget* parent, const char* name, QRect geometry)
{
    // The parent owns the widget and deletes it, so callers keep only a plain pointer.
    T* widget = new T(parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

dlgAbout::dlgAbout(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(name ? name : "dlgAbout");
    setModal(modal);
    setModal(false); // the caller's exec() shows it modally all the same

    // The label has the size of vrlAbout.png, 418 by 57, so the picture needs no scaling; no
    // picture is set here.
    imgLogo = Place<QLabel>(this, "imgLogo", {0, 0, 418, 57});
    imgLogo->setScaledContents(false);
    lblApp = Place<QLabel>(this, "lblApp", {12, 66, 394, 20});
    QFont bold = lblApp->font();
    bold.setBold(true);
    lblApp->setFont(bold);
    lblVersion = Place<QLabel>(this, "lblVersion", {12, 88, 394, 18});
    lblCopyRight = Place<QLabel>(this, "lblCopyRight", {12, 108, 394, 18});
    lblDescription = Place<QLabel>(this, "lblDescription", {12, 128, 394, 36});
    lblDescription->setWordWrap(true);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line1 = Place<QFrame>(this, "line1", {12, 170, 394, 2});
    line1->setFrameShape(QFrame::HLine);
    line1->setFrameShadow(QFrame::Sunken);
    line1->setLineWidth(2);
    lblLegal = Place<QLabel>(this, "lblLegal", {12, 178, 296, 74});
    lblLegal->setWordWrap(true);
    lblLegal->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont small = lblLegal->font();
    // Scales from the label's own font, so a 10-point font becomes 8.5 points.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lblLegal->setFont(small);
    cmdOK = Place<QPushButton>(this, "cmdOK", {320, 220, 86, 28});
    cmdOK->setDefault(true);

    // The dialog has no layout, so the hint is an invalid size and the result stays 418 by 260.
    resize(QSize(418, 260).expandedTo(minimumSizeHint()));
    languageChange();
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::close);
}

dlgAbout::~dlgAbout() = default;

void dlgAbout::init() {}

void dlgAbout::languageChange()
{
    setWindowTitle(tr("About Vorlent Configuration Utility"));
    lblApp->setText(tr("Vorlent Configuration Utility"));
    // Calling languageChange again puts this text back over a version set later.
    lblVersion->setText(tr("Version Not Available"));
    lblCopyRight->setText(tr("Copyright (C) Vorlent. All rights reserved."));
    lblDescription->setText(
        tr("Allows registry configuration for the Vorlent Videvov Client and system configuration."));
    lblLegal->setText(tr("Warning: this program is protected by copyright law and international treaties. "
                         "Unauthorised reproduction or distribution of it, or of any part of it, may lead to "
                         "civil and criminal penalties."));
    cmdOK->setText(tr("&OK"));
    // Must follow setText, which replaces the button's shortcut with the one from its "&" letter.
    cmdOK->setShortcut(QKeySequence(tr("Alt+O")));
}
