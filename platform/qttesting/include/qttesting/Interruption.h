// Interrupting a flow at each of its dialogs: the dialogs are caught where
// they show (an event filter on the application), counted, and answered; at
// the k-th one an interruption (a card taken out, ...) runs before the answer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qttesting {

// A widget that counts as a dialog when it shows: a modal window or a message box.
bool IsDialog(const QWidget* widget);

// A person's answer to a dialog they did not expect: the default button (a
// message box's default, else its accepting button), else Escape. A progress
// dialog is left to close by itself.
void PressDefault(QWidget* dialog);

// Watches the whole application for dialogs while it lives. Each dialog that
// shows is answered once the event loop runs it: answer first (false leaves
// it to PressDefault); one still open 5 s after its answer is closed.
class CDialogWatch : public QObject {
public:
    using Answer = std::function<bool(QWidget* dialog)>;
    using Interruption = std::function<void(QWidget* dialog)>;

    explicit CDialogWatch(Answer answer = {});
    ~CDialogWatch() override;
    CDialogWatch(const CDialogWatch&) = delete;
    CDialogWatch& operator=(const CDialogWatch&) = delete;

    // Runs interruption at the appearance of dialog k (from 1), before its answer.
    void InterruptAt(int k, Interruption interruption);
    bool Interrupted() const { return m_interrupted; }
    // The dialogs shown so far, by window title (a message box: title, then its text).
    int Count() const { return static_cast<int>(m_titles.size()); }
    const QStringList& Titles() const { return m_titles; }
    // Processes events while a dialog is open, at most timeoutMs; whether none is.
    static bool WaitForNoDialog(int timeoutMs = 10000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Handle(QPointer<QWidget> dialog, int number);

    Answer m_answer;
    int m_interruptAt = 0;
    Interruption m_interruption;
    bool m_interrupted = false;
    QStringList m_titles;
};

// One run of a flow under the harness.
struct CInterruptionRun {
    std::string interruption;  // its name; empty for the counting run
    int dialog = 0;            // the dialog it came at (from 1); 0 for the counting run
    int dialogs = 0;           // the flow's dialogs in the counting run
    QStringList shown;         // the dialogs this run showed
    bool interrupted = false;  // whether dialog `dialog` showed, so the interruption ran
    // "card out at dialog 2 of 3 (Enter PIN)", for failure messages.
    std::string Describe() const;
};

struct CInterruptedFlow {
    std::function<void()> start;                   // a fresh program and card, before each run
    std::function<void()> run;                     // the flow; returns once it has ended
    CDialogWatch::Answer answer;                   // the flow's own answers (may be empty)
    std::function<void(const CInterruptionRun&)> check;  // after each run, all dialogs closed
    std::function<void()> finish;                  // after each run's check
};

struct CInterruption {
    std::string name;
    CDialogWatch::Interruption act;
};

struct CInterruptionCounts {
    int dialogs = 0;  // N, the dialogs of the uninterrupted run
    int runs = 0;     // interrupted runs: N for each interruption
};

// Runs the flow once uninterrupted to count its dialogs N, then N times for
// each interruption, interrupting at dialog 1..N; check follows every run.
CInterruptionCounts RunInterrupted(const CInterruptedFlow& flow, const std::vector<CInterruption>& interruptions);

// Whether the widest matrix of cards and flows runs (VIDEVOV_INTERRUPTION_MATRIX=wide).
bool WideInterruptionMatrix();

} // namespace qttesting
