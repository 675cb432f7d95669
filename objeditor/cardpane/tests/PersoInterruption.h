// The personalisation flows under the interruption harness: a person's answers to
// the editor's dialogs (the real message box, the PIN entry, the PIN retry),
// the card taken out (and put back) at a dialog, and the check that the
// reader is free and the editor can connect again afterwards.
#pragma once

#include "EditorFixture.h"

#include "vrlZeph/frmSetPIN.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Interruption.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

namespace editorinterruption {

// The PIN a person types at the editor's PIN entry and retry dialog.
struct Answers {
    QString pin;      // the entry's
    QString retryPin; // the retry dialog's, one the card's policy takes
};

// The real message box's first button (the editor's boxes make it the
// default), pressed as a mouse does.
inline bool PressFirstButton(QWidget* dialog)
{
    std::vector<ax::Control*> buttons;
    for (ax::Control* control : dialog->findChildren<ax::Control*>())
        if (control->isVisible() && control->inherits("vrlCB::CoolButton"))
            buttons.push_back(control);
    if (buttons.empty())
        return false;
    ax::Control* first = *std::min_element(buttons.begin(), buttons.end(), [](ax::Control* a, ax::Control* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    DialogScript::Press(first->property("Caption").toString())(dialog);
    return true;
}

// A person's answer to each dialog of a personalisation.
inline qttesting::CDialogWatch::Answer PersonAnswers(Answers answers)
{
    return [answers](QWidget* dialog) {
        if (auto* retry = qobject_cast<vrlZeph::frmSetPIN*>(dialog)) {
            retry->txtPIN->setText(answers.retryPin);
            retry->cmdMain[0]->click();
            return true;
        }
        if (qobject_cast<vrlZeph::frmEnterPIN*>(dialog)) {
            DialogScript::EnterPin(answers.pin)(dialog);
            return true;
        }
        return PressFirstButton(dialog);
    };
}

// Lets events run until the editor has let go of the card, at most 5 s.
inline void WaitUntilDisconnected(const vrlZeph::Zeph& zeph)
{
    QElapsedTimer timer;
    timer.start();
    while (zeph.m_bConnected && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The card taken out at a dialog (and, in the second, put back at once); the
// system's removal event reaches the editor as the card monitor raises it.
inline std::vector<qttesting::CInterruption> CardInterruptions(cardobjects::testing::FakeSystem*& system,
                                                               const std::unique_ptr<vrlZeph::Zeph>& zeph)
{
    auto out = [&system, &zeph](QWidget*) {
        iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
        if (system)
            system->RaiseCardRemoved(iop::testing::kReader);
        if (zeph)
            WaitUntilDisconnected(*zeph);
    };
    return {{"card out", out},
            {"card out and in", [out](QWidget* dialog) {
                 out(dialog);
                 iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
             }}};
}

// After an interrupted run: the reader's lock free for another holder within
// a second, the card back in the reader, and the editor connected to it again.
// The connection's dialogs (the PIN entry) get the person's answers.
inline void ExpectReaderFreeAndConnectsAgain(vrlZeph::Zeph& zeph, cardobjects::testing::FakeSystem& system,
                                             const Answers& answers, const std::string& run)
{
    EXPECT_TRUE(iop::testing::IsReaderLockFreeWithin(iop::testing::kReader, std::chrono::seconds(1))) << run;
    if (zeph.m_bConnected)
        system.RaiseCardRemoved(iop::testing::kReader);
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    qttesting::CDialogWatch watch(PersonAnswers(answers));
    EXPECT_TRUE(zeph.ConnectToReader(iop::testing::kReader)) << run;
    EXPECT_TRUE(zeph.m_bConnected) << run;
    EXPECT_EQ(zeph.m_iTransCount, 0) << run;
    EXPECT_TRUE(zeph.vsTabMain->isEnabled()) << run;
}

// The commands of a traced run, from first on, that a torn-card test tears:
// every other one whose instruction is among writes (two hex digits), every
// one of them in the wide matrix.
inline std::vector<qsizetype> TornPoints(const QStringList& trace, qsizetype first, const QStringList& writes)
{
    std::vector<qsizetype> points;
    for (qsizetype at = first, seen = 0; at < trace.size(); ++at)
        if (writes.contains(trace[at].mid(2, 2)) && (qttesting::WideInterruptionMatrix() || seen++ % 2 == 0))
            points.push_back(at);
    return points;
}

// The editor connected to the simulated reader, the PIN typed where the
// connection asks for it.
inline void ConnectTypingPin(vrlZeph::Zeph& zeph, DialogScript& dialogs, const QString& pin)
{
    dialogs.actions.clear();
    dialogs.actions.push_back(DialogScript::EnterPin(pin));
    EXPECT_TRUE(zeph.ConnectToReader(iop::testing::kReader));
    dialogs.actions.clear();
}

} // namespace editorinterruption
