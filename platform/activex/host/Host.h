// The ActiveX host: one control on a form, driven by commands.
#pragma once

#include "ax/Form.h"

#include <QEvent>
#include <QTextStream>

#include <memory>

namespace ax {

class EventSink;

class Host {
public:
    // Places the control on a new form, sized in twips, and loads its state:
    // from the bag when there is one, else as a new instance.
    Host(Control& control, double width, double height, const QString& bagPath, QTextStream& out);
    ~Host();

    Form& Window() { return m_form; }

    // Runs one command line; false for an unknown command. Commands:
    //   set NAME VALUE | get NAME | call NAME [ARG...]   NAME or #DISPID
    //   press X Y [BUTTON] | move X Y [BUTTONS] | release X Y [BUTTON] | dblclick X Y
    //   key TEXT | focus | save FILE | grab FILE
    // Values: 12, 0x8000000F, true, false, "text".
    bool Run(const QString& line);

private:
    QString MemberName(const QString& word, DispEntry::Kind kind) const;
    void Mouse(QEvent::Type type, const QStringList& words);

    Form m_form;
    Control& m_control;
    QTextStream& m_out;
    std::unique_ptr<EventSink> m_events;
};

// Splits a command line into words; "quoted text" is one word without its quotes.
QStringList SplitCommand(const QString& line);
QVariant ParseValue(const QString& word);

} // namespace ax
