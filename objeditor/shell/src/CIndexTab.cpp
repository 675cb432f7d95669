/*
 * Provides a tab strip whose captions travel as one string joined by "|" and whose tab changes a
 * handler can cancel. Qt reports a change after it has happened, so the tab last accepted is kept
 * in m_shown; a refused change is undone by moving back to it.
 */
#include "vrlZeph/CIndexTab.h"

#include "ax/Error.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTabBar>

namespace vrlZeph {

CIndexTab::CIndexTab(QWidget* parent) : QTabWidget(parent), StdControl(static_cast<QTabWidget&>(*this))
{
    connect(this, &QTabWidget::currentChanged, this, &CIndexTab::OnCurrentChanged);
}

QString CIndexTab::Caption() const
{
    QStringList captions;
    for (int i = 0; i < count(); ++i)
        captions << tabText(i);
    return captions.join('|');
}

// Pages are added or dropped at the end, so the leading ones keep their contents. An empty string
// still splits into one part and leaves one tab without a caption.
void CIndexTab::SetCaption(const QString& captions)
{
    QStringList parts = captions.split('|');
    // Keeps Switch from firing while pages come and go; m_shown is therefore brought up to date by
    // hand below.
    QSignalBlocker block(this);
    while (count() > parts.size())
        delete widget(count() - 1);
    while (count() < parts.size())
        addTab(new QWidget, QString());
    for (int i = 0; i < parts.size(); ++i)
        setTabText(i, parts[i]);
    m_shown = currentIndex();
}

void CIndexTab::SetCurrTab(std::int16_t index)
{
    if (index < 0 || index >= count())
        throw ax::RuntimeError(380, "", "Invalid property value");
    if (index == currentIndex() || !isTabEnabled(index))
        return;
    setCurrentIndex(index);
}

void CIndexTab::SetTabEnabled(int index, bool enabled)
{
    if (index < 0 || index >= count())
        throw ax::RuntimeError(380, "", "Invalid property value");
    setTabEnabled(index, enabled);
    if (!enabled && index == currentIndex()) {
        // QTabWidget moves away from a disabled front tab; the strip keeps it.
        QSignalBlocker block(this);
        setCurrentIndex(index);
    }
}

void CIndexTab::OnCurrentChanged(int index)
{
    if (m_changing || index == m_shown)
        return;
    std::int16_t oldTab = static_cast<std::int16_t>(m_shown < 0 ? 0 : m_shown);
    std::int16_t newTab = static_cast<std::int16_t>(index);
    std::int16_t cancel = 0;
    if (m_shown >= 0 && isTabEnabled(index))
        emit Switch(oldTab, newTab, cancel);
    if (m_shown >= 0 && (cancel != 0 || !isTabEnabled(index))) {
        // Moving back raises currentChanged again, and the flag stops that from asking the handler
        // a second time. Going from tab 0 to 2 with cancel set to 1 ends on tab 0, with m_shown
        // still 0.
        m_changing = true;
        setCurrentIndex(m_shown);
        m_changing = false;
        return;
    }
    m_shown = index;
}

void CIndexTab::keyPressEvent(QKeyEvent* event)
{
    bool control = event->modifiers() & Qt::ControlModifier;
    int key = event->key();
    if (control && (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        event->ignore();
        return;
    }
    QTabWidget::keyPressEvent(event);
}

} // namespace vrlZeph
