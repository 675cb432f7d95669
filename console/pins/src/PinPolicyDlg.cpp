/*
 * Builds the small requirements dialog, whose text is filled in by the caller through two setters
 * and whose OK button closes it.
 */
#include "PinPolicyDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

PINPolicy::PINPolicy(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(name ? name : "PINPolicy");
    setModal(modal);
    setSizeGripEnabled(true);
    PinPolicyLabel = new QLabel(this);
    PinPolicyLabel->setObjectName("PinPolicyLabel");
    TextEditPolicy = new QTextEdit(this);
    TextEditPolicy->setObjectName("TextEditPolicy");
    TextEditPolicy->setReadOnly(true);
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(buttonOk);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PinPolicyLabel);
    layout->addWidget(TextEditPolicy);
    layout->addLayout(row);
    // Closing only hides the dialog, as delete-on-close is not set, so one instance can be filled
    // and shown again.
    connect(buttonOk, &QPushButton::clicked, this, &QWidget::close);
    // Runs last because it writes to the label and button made above. The qualified name makes
    // plain that a constructor cannot reach a subclass's override.
    PINPolicy::languageChange();
}

void PINPolicy::languageChange()
{
    setWindowTitle(tr("Pin Policy"));
    PinPolicyLabel->setText(tr("This new PIN must meet the following requirements on this smart card."));
    buttonOk->setText(tr("&OK"));
    buttonOk->setShortcut(QKeySequence(tr("Alt+O")));
}

// Plain text, so angle brackets in a policy are shown and not read as markup.
void PINPolicy::SetPolicyText(const QString& text) { TextEditPolicy->setPlainText(text); }

void PINPolicy::SetLabelText(const QString& text) { PinPolicyLabel->setText(text); }
