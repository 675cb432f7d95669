/*
 * Builds the PC/SC test page, with two buttons beside a stack that starts with two empty pages.
 * The base class creates the widgets and routes clicks to virtual slots that do nothing there. The
 * derived class overrides them and hands each click to its result views, which work on the same
 * stack.
 */
#include "PcscTestPage.h"

#include "TestPageWidgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace diag {

using testpages::TestButton;

TestPCSCEnvrmt::TestPCSCEnvrmt(QWidget* parent) : QDialog(parent)
{
    setObjectName("TestPCSCEnvrmt");
    setWindowTitle("PCSCTest");
    auto* layout = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    PushBtnSCRM_State = TestButton(this, "PushBtnSCRM_State", "SCRM State", "Display PC/SC SCRM State");
    PushBtnSCRM_Reader = TestButton(this, "PushBtnSCRM_Reader", "SCRM Reader\n Information",
                                    "Display PC/SC RM Reader Information");
    column->addWidget(PushBtnSCRM_State);
    column->addWidget(PushBtnSCRM_Reader);
    column->addStretch();
    layout->addLayout(column);
    TestPCSCStack = new QStackedWidget(this);
    TestPCSCStack->setObjectName("TestPCSCStack");
    // The order gives the stack indexes: "DiagCmnFrm" is 0 and so shown first, "PCSCtest" is 1.
    for (const char* name : {"DiagCmnFrm", "PCSCtest"}) {
        auto* page = new QWidget(TestPCSCStack);
        page->setObjectName(name);
        TestPCSCStack->addWidget(page);
    }
    layout->addWidget(TestPCSCStack);
    // Each dimension is at least the layout's minimum: a hint of 400 by 300 would give 400 by 365.
    resize(QSize(339, 365).expandedTo(minimumSizeHint()));
    // The lambda drops the signal's checked flag and calls the slot virtually, so the derived
    // version runs.
    connect(PushBtnSCRM_State, &QPushButton::clicked, this, [this] { onSCstateclick(); });
    connect(PushBtnSCRM_Reader, &QPushButton::clicked, this, [this] { onSCReaderclick(); });
}

void TestPCSCEnvrmt::reject() {}
void TestPCSCEnvrmt::onSCstateclick() {}
void TestPCSCEnvrmt::onSCReaderclick() {}

// The base constructor runs first, so TestPCSCStack already exists when m_views receives it.
ImplTestPCSCEnvrmt::ImplTestPCSCEnvrmt(QWidget* parent)
    : TestPCSCEnvrmt(parent), m_views(TestPCSCStack, ResultViews::Style::Over)
{
}

void ImplTestPCSCEnvrmt::onSCstateclick()
{
    // Passes the clicked button, then the page's full set of buttons, itself included.
    m_views.onSCstateclick(PushBtnSCRM_State, {PushBtnSCRM_State, PushBtnSCRM_Reader});
}

void ImplTestPCSCEnvrmt::onSCReaderclick()
{
    m_views.onSCReaderclick(PushBtnSCRM_Reader, {PushBtnSCRM_State, PushBtnSCRM_Reader});
}

void ImplTestPCSCEnvrmt::resizeEvent(QResizeEvent* event)
{
    TestPCSCEnvrmt::resizeEvent(event);
    // Follows the base handler, so the dialog has dealt with the event before the views are
    // resized.
    m_views.ResizeAll();
}

} // namespace diag
