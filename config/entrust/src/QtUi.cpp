/*
 * Puts the enabler's notices, questions and file choice on screen as modal Qt dialogs, in a host
 * that may or may not have its own application object. CanShowDialogs belongs before the
 * constructor, which creates a QApplication when the process has none. Each dialog blocks its
 * caller until the user has answered.
 */
#include "QtUi.h"

#include "Texts.h"

#include "qtapp/Display.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace entrust {
namespace {

QString Q(unsigned int id) { return QString::fromStdString(Text(id)); }

// QApplication keeps referring to the argument count and array, so they must outlive it and cannot
// be locals of the constructor.
int g_argc = 1;
char g_name[] = "vrlEtUpd";
char* g_argv[] = {g_name, nullptr};

} // namespace

bool QtUi::CanShowDialogs()
{
    // A host with a non-widget application object cannot have widgets.
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    return qtapp::CanShowWindows();
}

QtUi::QtUi()
{
    // An application created here ends with this object; a host's own is left alone.
    if (!QApplication::instance())
        m_application = std::make_unique<QApplication>(g_argc, g_argv);
}

QtUi::~QtUi() = default;

void QtUi::Notice(const std::string& text)
{
    QMessageBox::information(nullptr, Q(kNoticeCaption), QString::fromStdString(text));
}

bool QtUi::Question(const std::string& text)
{
    return QMessageBox::question(nullptr, Q(kQuestionCaption), QString::fromStdString(text),
                                 QMessageBox::Ok | QMessageBox::Cancel)
           == QMessageBox::Ok;
}

std::optional<std::string> QtUi::ChooseFile(const std::string& prompt)
{
    // The layouts hand the widgets to the dialog as parent, so they are destroyed with it on
    // return.
    QDialog dialog;
    dialog.setWindowTitle(Q(kFileCaption));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromStdString(prompt)));
    auto* row = new QHBoxLayout;
    auto* path = new QLineEdit;
    auto* browse = new QPushButton(Q(kBrowse));
    row->addWidget(path);
    row->addWidget(browse);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, path] {
        QString chosen = QFileDialog::getOpenFileName(&dialog, Q(kFileCaption), path->text(), Q(kBrowseFilter),
                                                      nullptr, QFileDialog::ReadOnly);
        // Cancelling the browser gives an empty string, and the path typed so far stays.
        if (!chosen.isEmpty())
            path->setText(chosen);
    });
    dialog.raise();
    dialog.activateWindow();
    path->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The text is returned as typed, even empty; SettingsFile tests whether it opens.
    return path->text().toStdString();
}

} // namespace entrust
