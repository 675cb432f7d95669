#include "PinPrompt.h"

#include "qttesting/Application.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs action on the next modal box once it shows.
void WhenBox(const std::function<void(QDialog*)>& action)
{
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box)
            return WhenBox(action); // not shown yet
        action(box);
    });
}

// Answers the next modal box: types the text and accepts, or cancels.
void AnswerBox(const QString& text, bool accept)
{
    WhenBox([=](QDialog* box) {
        box->findChild<QLineEdit*>(QStringLiteral("pin"))->setText(text);
        if (const char* shot = std::getenv("VIDEVOV_SCREENSHOT"))
            box->grab().save(QString::fromLocal8Bit(shot));
        accept ? box->accept() : box->reject();
    });
}

// The terminal prompt in a child whose terminal is a new pseudo-terminal: once
// "PIN: " shows, the person types typed. Gives whether a PIN came and the PIN.
std::pair<bool, std::string> AskOnPseudoTerminal(const std::string& typed)
{
    int answer[2];
    if (pipe(answer) != 0)
        return {false, "no pipe"};
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        close(answer[0]);
        scu::SecureBytes pin;
        const bool given = cardcsp::AskPinOnTerminal(pin);
        (void)!write(answer[1], pin.data(), pin.size());
        _exit(given ? 1 : 0);
    }
    close(answer[1]);
    EXPECT_GT(child, 0);
    std::string shown;
    pollfd wait{terminal, POLLIN, 0};
    while (shown.find("PIN: ") == std::string::npos && poll(&wait, 1, 10000) > 0) {
        char bytes[64];
        const ssize_t got = read(terminal, bytes, sizeof bytes);
        if (got <= 0)
            break;
        shown.append(bytes, static_cast<std::size_t>(got));
    }
    EXPECT_NE(shown.find("PIN: "), std::string::npos) << shown;
    EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string pin;
    char byte = 0;
    while (read(answer[0], &byte, 1) == 1)
        pin += byte;
    int status = 0;
    waitpid(child, &status, 0);
    close(answer[0]);
    close(terminal);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 1, pin};
}

std::string Text(const scu::SecureBytes& pin) { return std::string(pin.begin(), pin.end()); }

TEST(PinPromptTest, TheBoxGivesTheTypedPinOrACancel)
{
    qttesting::Application();
    scu::SecureBytes pin;
    AnswerBox(QStringLiteral("12ü4"), true);
    ASSERT_TRUE(cardcsp::AskPin("Virtual PCD 00 00", pin)); // a QApplication runs: the box
    EXPECT_EQ(Text(pin), "12\xC3\xBC" "4");

    AnswerBox(QStringLiteral("9999"), false);
    EXPECT_FALSE(cardcsp::AskPinInBox("Virtual PCD 00 00", pin));

    // From another thread, the box still opens on the application's thread.
    AnswerBox(QStringLiteral("4321"), true);
    bool given = false;
    scu::SecureBytes fromThread;
    std::thread worker([&] {
        given = cardcsp::AskPinInBox("R", fromThread);
        QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); });
    });
    QApplication::exec();
    worker.join();
    EXPECT_TRUE(given);
    EXPECT_EQ(Text(fromThread), "4321");
}

// An empty PIN would cost the card a try: Enter and OK on the empty field
// leave the box open; the PIN typed then is taken.
TEST(PinPromptTest, TheBoxTakesNoEmptyPin)
{
    qttesting::Application();
    bool okWhenEmpty = true;
    bool openAfterEnter = false;
    WhenBox([&](QDialog* box) {
        auto* entry = box->findChild<QLineEdit*>(QStringLiteral("pin"));
        QPushButton* ok = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        okWhenEmpty = ok->isEnabled();
        QTest::keyClick(entry, Qt::Key_Return);
        QTest::mouseClick(ok, Qt::LeftButton);
        openAfterEnter = box->isVisible();
        QTest::keyClicks(entry, QStringLiteral("2580"));
        QTest::keyClick(entry, Qt::Key_Return);
    });
    scu::SecureBytes pin;
    EXPECT_TRUE(cardcsp::AskPinInBox("Virtual PCD 00 00", pin));
    EXPECT_FALSE(okWhenEmpty);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(Text(pin), "2580");
}

// On the terminal, Enter on an empty line is a cancel; a typed PIN comes back.
TEST(PinPromptTest, AnEmptyLineOnTheTerminalIsACancel)
{
    const struct {
        const char* typed;
        bool given;
        const char* pin;
    } cases[] = {{"\r", false, ""}, {"2580\r", true, "2580"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto [given, pin] = AskOnPseudoTerminal(c.typed);
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(pin, c.pin);
    }
}

TEST(PinPromptTest, NoTerminalMeansNoPrompt)
{
    if (isatty(STDIN_FILENO))
        GTEST_SKIP() << "standard input is a terminal";
    scu::SecureBytes pin;
    EXPECT_FALSE(cardcsp::AskPinOnTerminal(pin));
}

} // namespace
