// A message box for the editor's tests: each MessageBox call records what it
// shows and takes the next scripted answer, which may wait in the box's own
// event loop until CloseWindow or Answer ends it (as a shown box does).
#pragma once

#include "ax/Control.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QEventLoop>

#include <deque>
#include <functional>
#include <vector>

class ScriptedBox : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(QString checkboxText READ checkboxText WRITE SetCheckboxText)
    Q_PROPERTY(int checkboxValue READ checkboxValue WRITE SetCheckboxValue)

public:
    struct Shown {
        QString box; // the object name of the box that showed it
        QString text;
        int icon, style;
        QString title;
        std::int16_t pointer; // the mouse pointer while it is up
        int defaultButton = 0;
    };
    using Script = std::function<int(ScriptedBox&)>;

    explicit ScriptedBox(QWidget* parent = nullptr) : Control("ScriptedBox", parent) {}
    ~ScriptedBox() override
    {
        if (m_loop)
            m_loop->exit(0);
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

    QString checkboxText() const { return m_text; }
    void SetCheckboxText(const QString& text) { m_text = text; }
    int checkboxValue() const { return m_value; }
    void SetCheckboxValue(int value) { m_value = value; }

    // Shared by every box of the test program; a test sets them up and clears them.
    static inline std::deque<Script> script;
    static inline std::vector<Shown> shown;
    static inline std::vector<ScriptedBox*> waiting; // boxes in Wait, innermost last

    static Script Answer(int result)
    {
        return [result](ScriptedBox&) { return result; };
    }
    // Runs action from the box's loop, then waits until the box is answered or closed.
    static Script WaitAfter(std::function<void()> action)
    {
        return [action](ScriptedBox& box) {
            QMetaObject::invokeMethod(&box, action, Qt::QueuedConnection);
            return box.Wait();
        };
    }
    static void Reset()
    {
        script.clear();
        shown.clear();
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
        shown.push_back({objectName(), Message, icon, style, Title, ax::Screen::MousePointer(), defaultbutton});
        if (script.empty())
            return 0;
        Script next = std::move(script.front());
        script.pop_front();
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
