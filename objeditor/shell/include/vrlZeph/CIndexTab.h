// The index tab strip of the editor's pages over QTabWidget.
//
// The current tab changes only after Switch(OldTab, newTab, Cancel) has let it:
// a handler that sets Cancel keeps the old tab, whether the user or code asked
// for the change. An unavailable tab shows disabled and never comes to the
// front. Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+PageUp/PageDown are left to the
// control that holds the strip.
#pragma once

#include "ax/StdControls.h"

#include <QTabWidget>

#include <cstdint>

namespace vrlZeph {

class CIndexTab : public QTabWidget, public ax::StdControl {
    Q_OBJECT

public:
    explicit CIndexTab(QWidget* parent = nullptr);

    // The captions, separated by "|"; tabs are added or removed to match.
    QString Caption() const;
    void SetCaption(const QString& captions);
    int NumTabs() const { return count(); }
    // The page of a tab; its children are placed in twips from its corner.
    QWidget* Page(int index) const { return widget(index); }

    // The default member: the index of the front tab. Error 380 outside the
    // tabs; an unavailable tab or a cancelled switch leaves it as it is.
    std::int16_t CurrTab() const { return static_cast<std::int16_t>(currentIndex()); }
    void SetCurrTab(std::int16_t index);

    bool TabEnabled(int index) const { return isTabEnabled(index); }
    void SetTabEnabled(int index, bool enabled);

    // The tab row (vsTabPerso hides it; the control picks the page).
    // Without its row the strip draws no frame either: its pages take its whole area.
    void SetTabRowVisible(bool visible)
    {
        tabBar()->setVisible(visible);
        setDocumentMode(!visible);
    }

signals:
    void Switch(std::int16_t& OldTab, std::int16_t& newTab, std::int16_t& Cancel);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnCurrentChanged(int index);

    int m_shown = -1;
    bool m_changing = false;
};

} // namespace vrlZeph
