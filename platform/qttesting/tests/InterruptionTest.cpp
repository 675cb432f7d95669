#include "qttesting/Application.h"
#include "qttesting/Interruption.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A flow of three dialogs: a question, a prompt whose OK is its default
// button, and a box that says what the flow ended with.
struct CThreeDialogs {
    QStringList log;

    void Run() {
        log.clear();
        const auto answer = QMessageBox::question(nullptr, "Go on?", "Remove it?", QMessageBox::Yes | QMessageBox::No,
                                                  QMessageBox::Yes);
        log << (answer == QMessageBox::Yes ? "yes" : "no");
        QDialog prompt;
        prompt.setWindowTitle("Enter PIN");
        auto* layout = new QVBoxLayout(&prompt);
        auto* field = new QLineEdit(&prompt);
        field->setObjectName("pin");
        auto* ok = new QPushButton("OK", &prompt);
        ok->setDefault(true);
        layout->addWidget(field);
        layout->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, &prompt, &QDialog::accept);
        log << (prompt.exec() == QDialog::Accepted ? "pin " + field->text() : QString("cancelled"));
        QMessageBox::information(nullptr, "Done", "Finished.");
    }
};

TEST(Interruption, CountsEveryDialogAndInterruptsEachBeforeItsAnswer) {
    qttesting::Application();
    CThreeDialogs flow;
    std::vector<std::string> runs;
    QStringList interruptedAt;
    qttesting::CInterruptedFlow plan;
    plan.run = [&] { flow.Run(); };
    // The flow's own answer: the PIN typed; the rest goes to the default button.
    plan.answer = [](QWidget* dialog) {
        auto* field = dialog->findChild<QLineEdit*>("pin");
        if (field)
            field->setText("1234");
        return false;
    };
    plan.check = [&](const qttesting::CInterruptionRun& run) {
        runs.push_back(run.Describe());
        EXPECT_EQ(run.shown, (QStringList{"Go on?: Remove it?", "Enter PIN", "Done: Finished."})) << run.Describe();
        EXPECT_EQ(run.interrupted, run.dialog > 0);
        // A dialog the interruption closed gets no answer: the flow goes on with its refusal.
        const QStringList expected = run.interruption == "close" && run.dialog == 1   ? QStringList{"no", "pin 1234"}
                                     : run.interruption == "close" && run.dialog == 2 ? QStringList{"yes", "cancelled"}
                                                                                      : QStringList{"yes", "pin 1234"};
        EXPECT_EQ(flow.log, expected) << run.Describe();
    };
    const qttesting::CInterruption look{"look", [&](QWidget* dialog) {
                                            EXPECT_TRUE(dialog->isVisible());
                                            interruptedAt << dialog->windowTitle();
                                        }};
    const qttesting::CInterruption close{"close", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); }};
    const qttesting::CInterruptionCounts counts = qttesting::RunInterrupted(plan, {look, close});
    EXPECT_EQ(counts.dialogs, 3);
    EXPECT_EQ(counts.runs, 6);
    EXPECT_EQ(interruptedAt, (QStringList{"Go on?", "Enter PIN", "Done"}));
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[0], "uninterrupted run (3 dialogs)");
    EXPECT_EQ(runs[5], "close at dialog 2 of 3 (Enter PIN)");
}

// A dialog whose OK stays disabled does not hang the run: it is closed.
TEST(Interruption, ADialogThatCannotBeAnsweredIsClosed) {
    qttesting::Application();
    qttesting::CDialogWatch watch;
    QDialog dialog;
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    ok->setEnabled(false);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(watch.Count(), 1);
    EXPECT_FALSE(watch.Interrupted());
}

} // namespace
