// The ActiveX host: one control on a form, driven by commands.
#pragma once

#include "ax/Form.h"

#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QTextStream>

#include <memory>

class QLabel;
class QProgressBar;
class QSocketNotifier;
class QStatusBar;
class QTimer;

namespace ax {

class EventSink;

class Host : public QObject {
public:
    // Places the control on a new form and loads its state: from the bag when
    // there is one, else as a new instance. Width and height are in twips; 0
    // places the control at its own size. The form fits the control as the
    // control sizes itself. A control that reports status and progress
    // (events StatusMsg, ProgVisible, ProgValue, property ProgressMax) gets a
    // status bar under it that shows them.
    Host(Control& control, double width, double height, const QString& bagPath, QTextStream& out);
    ~Host() override;

    Form& Window() { return m_form; }

    // Runs one command line; false for an unknown command. Commands:
    //   set NAME VALUE | get NAME | call NAME [ARG...]   NAME or #DISPID
    //   click CHILD [ENTRY] | key TEXT | focus | save FILE | grab FILE | quit
    //   press X Y [BUTTON] | move X Y [BUTTONS] | release X Y [BUTTON] | dblclick X Y
    // Values: 12, 0x8000000F, true, false, text, "quoted text"; a value
    // converts to the member's type as late binding converts it.
    bool Run(const QString& line);

    // Reads commands from standard input while the window is live. A command
    // waits for the one before it, unless that one waits on a dialog it opened
    // (then the next commands are for the dialog).
    void ReadStandardInput();
    // Takes command text as it comes (lines end with a line feed); at the end
    // what is left runs as a line.
    void Feed(const QByteArray& data, bool end = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString MemberName(const QString& word, DispEntry::Kind kind) const;
    void Mouse(QEvent::Type type, const QStringList& words);
    void Click(const QStringList& words);
    void Keys(const QString& text);
    void Report(const DispEntry& event, const QVariantList& args);
    void FitToControl();
    void Pump();

    Form m_form;
    Control& m_control;
    QTextStream& m_out;
    std::unique_ptr<EventSink> m_events;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    // Standard input: the lines not run yet, and the commands under way with
    // the dialog that was up when each began.
    QSocketNotifier* m_input = nullptr;
    QByteArray m_partial;
    QStringList m_queue;
    QTimer* m_pump = nullptr;
    std::vector<QPointer<QWidget>> m_running;
};

// Splits a command line into words; "quoted text" is one word without its quotes.
QStringList SplitCommand(const QString& line);
// A word as a value: a number in hex (0x...) as an integer, true and false as
// Booleans, anything else as text (which converts to a number where one is taken).
QVariant ParseValue(const QString& word);
// The child of the top-level windows (a dialog first) or of the control whose object name is NAME.
QWidget* FindChild(QWidget& control, const QString& name);

} // namespace ax
