/*
 * Builds the about box: logo and product texts on top, a description and a dividing line below
 * them, then the warning beside the OK button. The constructor first creates the widgets without
 * text and lays them out, then has languageChange fill in the texts, and sizes the window last
 * because the size hint depends on them. languageChange only sets texts on existing widgets, so it
 * can run again for another language.
 */
#include "DiagAbout.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The label belongs to parent, which deletes it.
QLabel* Label(QWidget* parent, const char* name, int margin = 0)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setMargin(margin);
    return label;
}

} // namespace

DiagAbout::DiagAbout(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(name ? name : "DiagAbout");
    setModal(modal);

    imgLogo = Label(this, "imgLogo");
    imgLogo->setFixedSize(125, 120);
    FileDescLabel = Label(this, "FileDescLabel");
    // font() gives read access only, so a copy is made bold and set back.
    QFont bold = FileDescLabel->font();
    bold.setBold(true);
    FileDescLabel->setFont(bold);
    VersionLabel = Label(this, "VersionLabel");
    textLabelCopyright = Label(this, "textLabelCopyright");
    textLabel3 = Label(this, "textLabel3", 6);
    line1 = new QFrame(this);
    line1->setObjectName("line1");
    line1->setFrameShape(QFrame::HLine);
    line1->setFrameShadow(QFrame::Sunken);
    textLabel4 = Label(this, "textLabel4", 6);
    textLabel4->setTextFormat(Qt::RichText);
    textLabel4->setWordWrap(true);
    cmdOK = new QPushButton(this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);

    // Two columns: the logo and the texts share row 0, and the rows below span both.
    auto* layout = new QGridLayout(this);
    layout->setObjectName("DiagAboutLayout");
    auto* texts = new QVBoxLayout;
    texts->addStretch();
    texts->addWidget(FileDescLabel);
    texts->addWidget(VersionLabel);
    texts->addWidget(textLabelCopyright);
    texts->addStretch();
    layout->addWidget(imgLogo, 0, 0);
    layout->addLayout(texts, 0, 1);
    layout->addWidget(textLabel3, 1, 0, 1, 2);
    layout->addWidget(line1, 2, 0, 1, 2);
    auto* bottom = new QHBoxLayout;
    // The stretch of 1 gives the warning the spare width for its wrapped lines; the button keeps
    // its own width.
    bottom->addWidget(textLabel4, 1);
    bottom->addWidget(cmdOK, 0, Qt::AlignBottom);
    layout->addLayout(bottom, 3, 0, 1, 2);

    languageChange();
    // The larger value wins in each direction: a hint of 450 by 200 gives 450 by 260.
    resize(QSize(419, 260).expandedTo(sizeHint()));
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::close);
}

DiagAbout::~DiagAbout() = default;

void DiagAbout::displayAbout() { qWarning("DiagAbout::displayAbout(): Not implemented yet"); }

void DiagAbout::languageChange()
{
    setWindowTitle(tr("About Vorlent Diagnostic Utility"));
    FileDescLabel->setText(tr("Vorlent Diagnostic Utility"));
    VersionLabel->setText(tr("<Version>"));
    textLabelCopyright->setText(tr("Copyright (C) Vorlent. All rights reserved."));
    textLabel3->setText(tr("Allows diagnostic and file check utilites for the Vorlent Videvov Client Software \n"
                           "and system configuration for the smart card usage."));
    textLabel4->setText(tr("<p><b>Warning:</b> this program is protected by copyright law and international "
                           "treaties. Unauthorised reproduction or distribution of it, or of any part of it, may "
                           "lead to civil and criminal penalties.</p>"));
    cmdOK->setText(tr("OK"));
}
