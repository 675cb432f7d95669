#include "PinPrompt.h"

#include "qttesting/Application.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Answers the next modal box: types the text and accepts, or cancels.
void AnswerBox(const QString& text, bool accept)
{
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box)
            return AnswerBox(text, accept); // not shown yet
        box->findChild<QLineEdit*>(QStringLiteral("pin"))->setText(text);
        if (const char* shot = std::getenv("VIDEVOV_SCREENSHOT"))
            box->grab().save(QString::fromLocal8Bit(shot));
        accept ? box->accept() : box->reject();
    });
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

TEST(PinPromptTest, NoTerminalMeansNoPrompt)
{
    if (isatty(STDIN_FILENO))
        GTEST_SKIP() << "standard input is a terminal";
    scu::SecureBytes pin;
    EXPECT_FALSE(cardcsp::AskPinOnTerminal(pin));
}

} // namespace
