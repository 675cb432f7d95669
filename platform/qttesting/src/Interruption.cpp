/*
 * Catches dialogs from inside the event loop, so a flow that blocks in exec() can be driven
 * without a person. The event filter numbers and titles each dialog as it shows and queues its
 * handling through a zero timer. The handling runs the interruption if the number matches, then
 * the answer, then sets a timed close for a dialog that stays open. RunInterrupted makes a new
 * watch for each run: the first run yields the dialog count, which then bounds the interrupted
 * ones. The QApplication must exist before a watch is made.
 */
#include "qttesting/Interruption.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace {

// Counts a window's shows, so that a late close hits only the show it was meant for.
constexpr const char* kShowsProperty = "qttesting_shows";
constexpr int kStuckMs = 5000;

// A window not counted yet lacks the property, and the invalid QVariant reads as 0.
int Shows(const QWidget* widget) { return widget->property(kShowsProperty).toInt(); }

QString TitleOf(const QWidget* dialog) {
    if (const auto* box = qobject_cast<const QMessageBox*>(dialog))
        return box->windowTitle() + ": " + box->text();
    return dialog->windowTitle();
}

void CloseDialog(QWidget* dialog) {
    if (auto* plain = qobject_cast<QDialog*>(dialog))
        plain->reject();
    else
        dialog->close();
}

} // namespace

bool qttesting::IsDialog(const QWidget* widget) {
    return widget && widget->isWindow() && (widget->isModal() || qobject_cast<const QMessageBox*>(widget));
}

void qttesting::PressDefault(QWidget* dialog) {
    if (!dialog || qobject_cast<QProgressDialog*>(dialog))
        return;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        QAbstractButton* button = box->defaultButton();
        for (QAbstractButton* candidate : box->buttons())
            if (!button && box->buttonRole(candidate) == QMessageBox::AcceptRole)
                button = candidate;
        // A box with neither a default nor an accepting button still gets its first button
        // pressed.
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().front();
        if (button) {
            // The click may close and destroy the dialog, so nothing may touch it afterwards.
            button->click();
            return;
        }
    }
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    for (QDialogButtonBox* buttons : dialog->findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok); ok && ok->isEnabled()) {
            ok->click();
            return;
        }
    CloseDialog(dialog);
}

qttesting::CDialogWatch::CDialogWatch(Answer answer) : m_answer(std::move(answer)) {
    qApp->installEventFilter(this);
}

qttesting::CDialogWatch::~CDialogWatch() { qApp->removeEventFilter(this); }

void qttesting::CDialogWatch::InterruptAt(int k, Interruption interruption) {
    m_interruptAt = k;
    m_interruption = std::move(interruption);
    m_interrupted = false;
}

bool qttesting::CDialogWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (IsDialog(widget)) {
            widget->setProperty(kShowsProperty, Shows(widget) + 1);
            // A dialog hidden and shown again is listed again and gets a new number.
            m_titles.append(TitleOf(widget));
            const int number = Count();
            // Once the dialog's own event loop runs, so that it is open as a person sees it.
            QTimer::singleShot(0, this, [this, dialog = QPointer<QWidget>(widget), number] { Handle(dialog, number); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void qttesting::CDialogWatch::Handle(QPointer<QWidget> dialog, int number) {
    // The dialog may have closed or been deleted before the zero timer fired; a deleted one makes
    // the QPointer null.
    if (!dialog || !dialog->isVisible())
        return;
    if (number == m_interruptAt && m_interruption) {
        m_interrupted = true;
        m_interruption(dialog);
        if (!dialog || !dialog->isVisible())
            return;
    }
    // Taken before the answer: if the answer closes the dialog and it shows again, the count goes
    // from 1 to 2, and the late close leaves the second show to its own Handle call.
    const int shows = Shows(dialog);
    if (!m_answer || !m_answer(dialog))
        PressDefault(dialog);
    // A progress dialog that PressDefault left alone is closed here too if it is still open after
    // the delay.
    if (dialog && dialog->isVisible())
        QTimer::singleShot(kStuckMs, this, [dialog, shows] {
            if (dialog && dialog->isVisible() && Shows(dialog) == shows)
                CloseDialog(dialog);
        });
}

bool qttesting::CDialogWatch::WaitForNoDialog(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    auto open = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && IsDialog(window))
                return true;
        return false;
    };
    while (open() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked again, since the last pass may have closed the dialog just as the time ran out.
    return !open();
}

std::string qttesting::CInterruptionRun::Describe() const {
    if (interruption.empty())
        return "uninterrupted run (" + std::to_string(dialogs) + " dialogs)";
    std::string text = interruption + " at dialog " + std::to_string(dialog) + " of " + std::to_string(dialogs);
    // Dialogs count from 1 but the list from 0, so dialog 2 reads shown[1]; an interrupted run may
    // show fewer dialogs than the counting run.
    if (dialog >= 1 && dialog <= shown.size())
        text += " (" + shown[dialog - 1].toStdString() + ")";
    if (!interrupted)
        text += ", which did not show";
    return text;
}

qttesting::CInterruptionCounts qttesting::RunInterrupted(const CInterruptedFlow& flow,
                                                         const std::vector<CInterruption>& interruptions) {
    CInterruptionCounts counts;
    auto once = [&](const CInterruption* interruption, int k) {
        if (flow.start)
            flow.start();
        CInterruptionRun run;
        {
            // The watch ends with this block, so its filter no longer answers dialogs when check
            // and finish run.
            CDialogWatch watch(flow.answer);
            if (interruption)
                watch.InterruptAt(k, interruption->act);
            flow.run();
            CDialogWatch::WaitForNoDialog();
            run.shown = watch.Titles();
            run.interrupted = watch.Interrupted();
        }
        run.interruption = interruption ? interruption->name : std::string();
        run.dialog = k;
        run.dialogs = counts.dialogs;
        if (!interruption)
            run.dialogs = counts.dialogs = static_cast<int>(run.shown.size());
        if (flow.check)
            flow.check(run);
        if (flow.finish)
            flow.finish();
    };
    once(nullptr, 0);
    // With 3 dialogs and 2 interruptions this makes 6 runs after the counting one; with no dialogs
    // it makes none.
    for (const CInterruption& interruption : interruptions)
        for (int k = 1; k <= counts.dialogs; ++k) {
            once(&interruption, k);
            ++counts.runs;
        }
    return counts;
}

bool qttesting::WideInterruptionMatrix() {
    const char* matrix = std::getenv("VIDEVOV_INTERRUPTION_MATRIX");
    return matrix && std::strcmp(matrix, "wide") == 0;
}
