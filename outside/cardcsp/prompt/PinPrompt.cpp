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
#include <csignal>
#include <fcntl.h>
#include <mutex>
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

namespace {

// The terminal's modes while a PIN is typed, given back on every way out:
// the prompt's end (a line, the end of input, a read error) and a signal that
// ends the program (the interrupt, quit and hang-up characters, SIGTERM). A
// signal's own action follows once the modes are back: the default ends the
// program as it would have, a handler of the program runs and the prompt is
// cancelled.
class CQuietTerminal {
public:
    explicit CQuietTerminal(int tty)
    {
        if (tcgetattr(tty, &g_saved) != 0)
            return;
        g_tty = tty;
        g_signalled = 0;
        struct sigaction catcher {};
        catcher.sa_handler = OnSignal;
        sigfillset(&catcher.sa_mask);  // no second signal while the modes go back
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            // An ignored signal stays ignored.
            m_caught[i] = sigaction(kSignals[i], nullptr, &g_previous[i]) == 0 && g_previous[i].sa_handler != SIG_IGN &&
                          sigaction(kSignals[i], &catcher, nullptr) == 0;
        }
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSANOW, &quiet);
    }
    ~CQuietTerminal()
    {
        if (g_tty < 0)
            return;
        tcsetattr(g_tty, TCSANOW, &g_saved);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            if (m_caught[i])
                sigaction(kSignals[i], &g_previous[i], nullptr);
        g_tty = -1;
    }
    CQuietTerminal(const CQuietTerminal&) = delete;
    CQuietTerminal& operator=(const CQuietTerminal&) = delete;

    // A signal came whose action let the program go on: the prompt ends.
    static bool Signalled() { return g_signalled != 0; }

private:
    static constexpr std::array<int, 4> kSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

    static void OnSignal(int signal)
    {
        const int saved = errno;
        tcsetattr(g_tty, TCSANOW, &g_saved);
        g_signalled = 1;
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            if (kSignals[i] == signal)
                sigaction(signal, &g_previous[i], nullptr);
        // Pending until this handler returns; then the signal's own action.
        raise(signal);
        errno = saved;
    }

    static inline volatile sig_atomic_t g_tty = -1;
    static inline volatile sig_atomic_t g_signalled = 0;
    static inline termios g_saved{};
    static inline std::array<struct sigaction, kSignals.size()> g_previous{};
    std::array<bool, kSignals.size()> m_caught{};
};

} // namespace

bool AskPinOnTerminal(scu::SecureBytes& pin)
{
    if (!isatty(STDIN_FILENO))
        return false;
    // One prompt at a time: the terminal and the signal actions are the process's.
    static std::mutex prompting;
    std::lock_guard hold(prompting);
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    std::array<unsigned char, kMaxPin + 1> line{};
    std::size_t length = 0;
    bool ended = false;
    {
        CQuietTerminal quiet(tty);
        constexpr char kPrompt[] = "PIN: ";
        bool written = write(tty, kPrompt, sizeof kPrompt - 1) == static_cast<ssize_t>(sizeof kPrompt - 1);
        while (written && length < line.size()) {
            unsigned char c = 0;
            ssize_t got = read(tty, &c, 1);
            if (got < 0 && errno == EINTR && !CQuietTerminal::Signalled())
                continue;
            if (got <= 0)
                break;
            if (c == '\n' || c == '\r') {
                ended = true;
                break;
            }
            line[length++] = c;
        }
        if (CQuietTerminal::Signalled())
            ended = false;
    }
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
