#include "ax/UpDown.h"

#include "ax/Error.h"

#include <algorithm>

namespace ax {

UpDown::UpDown(QWidget* parent) : QWidget(parent), StdControl(static_cast<QWidget&>(*this))
{
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_up, m_down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { Step(true); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(false); });
    // A press on an arrow takes the focus (the buttons pass it to the up-down),
    // so the buddy's LostFocus runs before the step; Tab does not stop here.
    setFocusPolicy(Qt::ClickFocus);
}

void UpDown::SetValue(std::int32_t value)
{
    if (value < std::min(m_min, m_max) || value > std::max(m_min, m_max))
        throw RuntimeError(errInvalidPropertyValue);
    if (value == m_value)
        return;
    m_value = value;
    emit Change();
}

void UpDown::SetIncrement(std::int32_t value)
{
    if (value < 1)
        throw RuntimeError(errInvalidPropertyValue);
    m_increment = value;
}

void UpDown::Step(bool up)
{
    if (!Enabled())
        return;
    // Up moves towards Max, whichever way round the range is.
    const std::int64_t direction = (m_max >= m_min) == up ? 1 : -1;
    const std::int64_t low = std::min(m_min, m_max), high = std::max(m_min, m_max);
    const std::int64_t next = std::clamp<std::int64_t>(m_value + direction * m_increment, low, high);
    if (next == m_value)
        return;
    m_value = static_cast<std::int32_t>(next);
    if (m_buddy)
        m_buddy->SetText(QString::number(m_value));
    emit Change();
}

void UpDown::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

} // namespace ax
