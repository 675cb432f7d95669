// The PC/SC test page: the SCRM state and the reader information.
#pragma once

#include "ResultViews.h"

#include <QDialog>

// Forward declarations suffice because the class holds only pointers to these widgets.
class QPushButton;
class QStackedWidget;

namespace diag {

class TestPCSCEnvrmt : public QDialog {
    Q_OBJECT
public:
    explicit TestPCSCEnvrmt(QWidget* parent = nullptr);
    QPushButton* PushBtnSCRM_State;
    QPushButton* PushBtnSCRM_Reader;
    QStackedWidget* TestPCSCStack;
public slots:
    // The override has an empty body, so Escape does not close the page.
    void reject() override;
    virtual void onSCstateclick();
    virtual void onSCReaderclick();
};

class ImplTestPCSCEnvrmt : public TestPCSCEnvrmt {
    Q_OBJECT
public:
    explicit ImplTestPCSCEnvrmt(QWidget* parent = nullptr);
public slots:
    void onSCstateclick() override;
    void onSCReaderclick() override;
protected:
    void resizeEvent(QResizeEvent* event) override;
private:
    // Built on the stack made by the base constructor, and destroyed before the base widget
    // deletes its children.
    ResultViews m_views;
};

} // namespace diag
