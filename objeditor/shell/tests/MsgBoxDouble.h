// The editor tests' message box. Each MessageBox call records what it shows
// and takes the next scripted step: the box's own queue (answers) first, then
// the queue shared by every box of the test program (script). A step answers
// at once, or waits in the box's own event loop until CloseWindow or Reply
// ends it, as a shown box does. With nothing scripted the box answers 0.
#pragma once

#include "ax/Control.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QEventLoop>

#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class MsgBoxDouble : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(QString checkboxText READ checkboxText WRITE SetCheckboxText)
    Q_PROPERTY(int checkboxValue READ checkboxValue WRITE SetCheckboxValue)

public:
    struct Shown {
        QString box; // the object name of the box that showed it
        QString text;
        int icon, style, defaultbutton;
        QString title, checkboxText;
        std::int16_t pointer; // the screen's mouse pointer while the box is up
    };

    // One scripted step: an answer at once, with the check box's state when the
    // box closes (only a box with a check box caption takes it; none leaves the
    // box as it was), or any action on the box that returns the answer.
    class Step {
    public:
        Step(int result, std::optional<int> checkbox = std::nullopt) // NOLINT: an answer reads as its number
            : m_run([result, checkbox](MsgBoxDouble& box) {
                  if (checkbox && !box.m_text.isEmpty())
                      box.m_value = *checkbox;
                  return result;
              })
        {
        }
        template <class F>
            requires std::invocable<F&, MsgBoxDouble&>
        Step(F run) : m_run(std::move(run)) // NOLINT: a lambda is a step
        {
        }
        int operator()(MsgBoxDouble& box) const { return m_run(box); }

    private:
        std::function<int(MsgBoxDouble&)> m_run;
    };

    explicit MsgBoxDouble(QWidget* parent = nullptr) : Control("MsgBoxDouble", parent) {}
    ~MsgBoxDouble() override
    {
        if (m_loop)
            m_loop->exit(0);
        std::erase(waiting, this);
    }

    ax::DispTable Dispids() const override
    {
        using E = ax::DispEntry;
        static const E table[] = {{0x68030001, E::Property, "checkboxText"},
                                  {0x68030000, E::Property, "checkboxValue"},
                                  {0x60030002, E::Method, "MessageBox"},
                                  {0x60030007, E::Method, "CloseWindow"}};
        return table;
    }
    // As the real box: no caption, the check box ticked.
    void InitProperties() override
    {
        m_text.clear();
        m_value = 1;
    }

    QString checkboxText() const { return m_text; }
    void SetCheckboxText(const QString& text) { m_text = text; }
    int checkboxValue() const { return m_value; }
    void SetCheckboxValue(int value) { m_value = value; }

    std::deque<Step> answers; // this box's own steps, taken before the shared ones
    std::vector<Shown> shown; // what this box showed

    // Shared by every box of the test program; a test sets them up and clears them.
    static inline std::deque<Step> script;
    static inline std::vector<Shown> allShown;           // what every box showed, in order
    static inline std::vector<MsgBoxDouble*> waiting; // boxes in Wait, innermost last

    static Step Answer(int result) { return Step(result); }
    // Runs action from the box's loop, then waits until the box is answered or closed.
    static Step WaitAfter(std::function<void()> action)
    {
        return [action = std::move(action)](MsgBoxDouble& box) {
            QMetaObject::invokeMethod(&box, action, Qt::QueuedConnection);
            return box.Wait();
        };
    }
    static void Reset()
    {
        script.clear();
        allShown.clear();
        waiting.clear();
    }

    int Wait()
    {
        QEventLoop loop;
        m_loop = &loop;
        waiting.push_back(this);
        const int result = loop.exec();
        std::erase(waiting, this);
        m_loop = nullptr;
        return result;
    }
    // Ends a waiting box with an answer, as a click on one of its buttons.
    void Reply(int result)
    {
        if (m_loop)
            m_loop->exit(result);
    }

public slots:
    // As the real box: a second box while one waits is refused (error 5), and
    // CloseWindow without a waiting box has no object (error 91).
    int MessageBox(const QString& Message, int icon, int style, int defaultbutton, const QString& Title)
    {
        if (m_loop)
            throw ax::RuntimeError(ax::errInvalidCall, "vrlCMB", "A message box is already open on this control.");
        const Shown record{objectName(), Message, icon, style, defaultbutton, Title, m_text, ax::Screen::MousePointer()};
        shown.push_back(record);
        allShown.push_back(record);
        std::deque<Step>& queue = answers.empty() ? script : answers;
        if (queue.empty())
            return 0;
        Step next = std::move(queue.front());
        queue.pop_front();
        return next(*this);
    }
    void CloseWindow()
    {
        if (!m_loop)
            throw ax::RuntimeError(ax::errNoObject, "vrlCMB");
        Reply(0);
    }

private:
    QEventLoop* m_loop = nullptr;
    QString m_text;
    int m_value = 0;
};
