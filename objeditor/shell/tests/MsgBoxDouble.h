// A message box that answers from a queue and records what it was asked to show.
#pragma once

#include "ax/Control.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <deque>
#include <vector>

class MsgBoxDouble : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(QString checkboxText READ checkboxText WRITE SetCheckboxText)
    Q_PROPERTY(int checkboxValue READ checkboxValue WRITE SetCheckboxValue)

public:
    struct Answer {
        int result;
        int checkbox; // the check box's state when the box closes
    };
    struct Shown {
        QString text;
        int icon, style, defaultbutton;
        QString title, checkboxText;
        std::int16_t pointer; // the screen's mouse pointer while the box is up
    };

    explicit MsgBoxDouble(QWidget* parent = nullptr) : Control("MsgBoxDouble", parent) {}

    ax::DispTable Dispids() const override
    {
        using E = ax::DispEntry;
        static const E table[] = {{0x68030001, E::Property, "checkboxText"},
                                  {0x68030000, E::Property, "checkboxValue"},
                                  {0x60030002, E::Method, "MessageBox"},
                                  {0x60030007, E::Method, "CloseWindow"}};
        return table;
    }

    QString checkboxText() const { return m_text; }
    void SetCheckboxText(const QString& text) { m_text = text; }
    int checkboxValue() const { return m_value; }
    void SetCheckboxValue(int value) { m_value = value; }

    std::deque<Answer> answers;
    std::vector<Shown> shown;

public slots:
    int MessageBox(const QString& Message, int icon, int style, int defaultbutton, const QString& Title)
    {
        shown.push_back({Message, icon, style, defaultbutton, Title, m_text, ax::Screen::MousePointer()});
        if (answers.empty())
            return 0;
        Answer answer = answers.front();
        answers.pop_front();
        if (!m_text.isEmpty())
            m_value = answer.checkbox;
        return answer.result;
    }
    // It answers at once, so no box is ever up to close: error 91, as the real
    // box raises without an open box.
    void CloseWindow() { throw ax::RuntimeError(ax::errNoObject, "vrlCMB"); }

private:
    QString m_text;
    int m_value = 1;
};
