// The up-down control: two arrow buttons that step a value between Min and
// Max, optionally bound to a text box (its buddy). A click on an arrow steps
// the value by Increment (held to the range), writes the new value into the
// buddy's text and raises Change; setting Value from code raises Change but
// leaves the buddy alone. A press on an arrow takes the focus (Tab passes
// the up-down by), so a buddy that had it gets its LostFocus before the step.
#pragma once

#include "ax/StdControls.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>

namespace ax {

class UpDown : public QWidget, public StdControl {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    std::int32_t Value() const { return m_value; }
    // Error 380 outside Min to Max (either way round); Change when it changes.
    void SetValue(std::int32_t value);
    std::int32_t Min() const { return m_min; }
    void SetMin(std::int32_t value) { m_min = value; }
    std::int32_t Max() const { return m_max; }
    void SetMax(std::int32_t value) { m_max = value; }
    std::int32_t Increment() const { return m_increment; }
    // Error 380 below 1.
    void SetIncrement(std::int32_t value);
    // The text box that shows the value; null for none.
    TextBox* BuddyControl() const { return m_buddy.data(); }
    void SetBuddyControl(TextBox* buddy) { m_buddy = buddy; }

    // What a click on the up (true) or down (false) arrow does.
    void Step(bool up);

    QToolButton* UpButton() const { return m_up; }
    QToolButton* DownButton() const { return m_down; }

signals:
    void Change();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::int32_t m_value = 0;
    std::int32_t m_min = 0;
    std::int32_t m_max = 10;
    std::int32_t m_increment = 1;
    QPointer<TextBox> m_buddy;
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace ax
