#include "PinPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace cardcsp {
namespace {

constexpr int kMaxPin = 255;

bool RunBox(const std::string& reader, scu::SecureBytes& pin)
{
    QDialog box(QApplication::activeWindow());
    box.setWindowTitle(QStringLiteral("Smart card PIN"));
    box.setModal(true);
    box.setMinimumWidth(320);
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel(QStringLiteral("Enter the user PIN of the card in %1:").arg(QString::fromStdString(reader)));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* entry = new QLineEdit;
    entry->setObjectName(QStringLiteral("pin"));
    entry->setEchoMode(QLineEdit::Password);
    entry->setMaxLength(kMaxPin);
    layout->addWidget(entry);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // An empty PIN would only cost the card a try: OK waits for a character.
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    QObject::connect(entry, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    entry->setFocus();
    const bool accepted = box.exec() == QDialog::Accepted && !entry->text().isEmpty();
    if (accepted) {
        QByteArray bytes = entry->text().toUtf8();
        pin = scu::SecureBytes(reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
        scu::SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    entry->clear();
    return accepted;
}

} // namespace

bool AskPinInBox(const std::string& reader, scu::SecureBytes& pin)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread())
        return RunBox(reader, pin);
    bool accepted = false;
    QMetaObject::invokeMethod(
        app, [&] { accepted = RunBox(reader, pin); }, Qt::BlockingQueuedConnection);
    return accepted;
}

bool AskPinOnTerminal(scu::SecureBytes& pin)
{
    if (!isatty(STDIN_FILENO))
        return false;
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    termios saved{};
    const bool haveModes = tcgetattr(tty, &saved) == 0;
    if (haveModes) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSANOW, &quiet);
    }
    constexpr char kPrompt[] = "PIN: ";
    bool written = write(tty, kPrompt, sizeof kPrompt - 1) == static_cast<ssize_t>(sizeof kPrompt - 1);
    std::array<unsigned char, kMaxPin + 1> line{};
    std::size_t length = 0;
    bool ended = false;
    while (written && length < line.size()) {
        unsigned char c = 0;
        ssize_t got = read(tty, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        line[length++] = c;
    }
    if (haveModes)
        tcsetattr(tty, TCSANOW, &saved);
    close(tty);
    // An empty line is a cancel: an empty PIN would only cost the card a try.
    const bool given = ended && length > 0;
    if (given)
        pin = scu::SecureBytes(line.data(), length);
    scu::SecureZero(line.data(), line.size());
    return given;
}

bool AskPin(const std::string& reader, scu::SecureBytes& pin)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return AskPinInBox(reader, pin);
    return AskPinOnTerminal(pin);
}

} // namespace cardcsp
