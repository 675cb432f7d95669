#include "qttesting/Modal.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>

void qttesting::WhenModal(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start(5);
}

void qttesting::SelectFile(QFileDialog* dialog, const QString& file)
{
    // selectFile leaves the name box alone while it has the focus, which it
    // gets once the window system has activated the dialog: sooner or later
    // than the test's answer, as the machine's load has it.
    if (QWidget* focused = dialog->focusWidget())
        focused->clearFocus();
    dialog->selectFile(file);
}
