#include "QtUi.h"

#include "Texts.h"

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

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace entrust {
namespace {

QString Q(unsigned int id) { return QString::fromStdString(Text(id)); }

int g_argc = 1;
char g_name[] = "vrlEtUpd";
char* g_argv[] = {g_name, nullptr};

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether the X server of DISPLAY takes a connection, asked through the X
// client library that Qt's own X platform loads as well.
bool XServerAnswers()
{
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool answers = false;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        answers = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    dlclose(xcb);
    return answers;
}

} // namespace

bool QtUi::CanShowDialogs()
{
    if (QApplication::instance())
        return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0)
        return true;
    if (Set("WAYLAND_DISPLAY") && !(platform && std::strncmp(platform, "xcb", 3) == 0))
        return true;
    return Set("DISPLAY") && XServerAnswers();
}

QtUi::QtUi()
{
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
        if (!chosen.isEmpty())
            path->setText(chosen);
    });
    dialog.raise();
    dialog.activateWindow();
    path->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return path->text().toStdString();
}

} // namespace entrust
