/*
 * Builds the form of the card page in code: rows for the label, the data model and the flags above
 * a stack that holds the chart tabs and a "Not Connected" page. The constructor creates the
 * widgets without texts and then calls languageChange, which writes the visible strings, so a new
 * widget with a caption needs a step in both. Nothing here reads a card or connects a signal; the
 * widgets are public members for other code to fill, switch and connect.
 */
#include "CardSpaceDisplayBase.h"

#include "MainWin.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The row starts without a parent, so the caller has to pass it to another layout with addLayout,
// which then owns it.
QHBoxLayout* Row(const char* name)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(name);
    row->setSpacing(6);
    return row;
}

// Takes up the spare width of a row, which keeps the check box before it at the left edge. The
// layout that receives it through addItem owns it.
QSpacerItem* Spacer() { return new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

} // namespace

CardSpaceDisplayBase::CardSpaceDisplayBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "CardSpaceDisplayBase");
    setModal(modal);
    setSizeGripEnabled(true);
    CardSpaceDisplayBaseLayout = new QGridLayout(this);
    CardSpaceDisplayBaseLayout->setObjectName("CardSpaceDisplayBaseLayout");
    CardSpaceDisplayBaseLayout->setContentsMargins(11, 11, 11, 11);
    CardSpaceDisplayBaseLayout->setSpacing(6);

    // Collects the rows from top to bottom and enters the dialog's grid as one cell only after the
    // last row has been added.
    auto* layout9 = new QVBoxLayout;
    layout9->setObjectName("layout9");
    layout9->setSpacing(6);

    QHBoxLayout* layout30 = Row("layout30");
    CardLabeltext = new QLabel(this);
    CardLabeltext->setObjectName("CardLabeltext");
    CardLabeltext->setMinimumWidth(87);
    CardLabeltext->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    layout30->addWidget(CardLabeltext);
    CardLabelBox = new QLineEdit(this);
    CardLabelBox->setObjectName("CardLabelBox");
    // Text beyond 32 characters is cut off, whether it is typed or set by code.
    CardLabelBox->setMaxLength(32);
    CardLabelBox->setMinimumWidth(200);
    CardLabelBox->setFrame(true);
    layout30->addWidget(CardLabelBox);
    pushButtonUpdateLabel = new QPushButton(this);
    pushButtonUpdateLabel->setObjectName("pushButtonUpdateLabel");
    layout30->addWidget(pushButtonUpdateLabel);
    layout9->addLayout(layout30);

    QHBoxLayout* layout32 = Row("layout32");
    CardDataModaltext = new QLabel(this);
    CardDataModaltext->setObjectName("CardDataModaltext");
    CardDataModaltext->setMinimumWidth(87);
    CardDataModaltext->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    layout32->addWidget(CardDataModaltext);
    DataModelBox = new QLineEdit(this);
    DataModelBox->setObjectName("DataModelBox");
    // Disabled as well as read-only, so the box takes neither input nor focus; setText from code
    // still changes it.
    DataModelBox->setEnabled(false);
    DataModelBox->setReadOnly(true);
    DataModelBox->setMinimumWidth(200);
    layout32->addWidget(DataModelBox);
    layout9->addLayout(layout32);

    QHBoxLayout* checkBoxes = Row("Checkboxgrp");
    auto* layout8 = new QVBoxLayout;
    layout8->setObjectName("layout8");
    QHBoxLayout* layout6 = Row("layout6");
    checkBoxCAPI = new QCheckBox(this);
    checkBoxCAPI->setObjectName("checkBoxCAPI");
    // The flag boxes are disabled so that the user cannot toggle them; code can still call
    // setChecked to show a state.
    checkBoxCAPI->setEnabled(false);
    layout6->addWidget(checkBoxCAPI);
    layout6->addItem(Spacer());
    layout8->addLayout(layout6);
    QHBoxLayout* layout7 = Row("layout7");
    checkBoxGenKeys = new QCheckBox(this);
    checkBoxGenKeys->setObjectName("checkBoxGenKeys");
    checkBoxGenKeys->setEnabled(false);
    layout7->addWidget(checkBoxGenKeys);
    layout7->addItem(Spacer());
    layout8->addLayout(layout7);
    checkBoxes->addLayout(layout8);
    auto* layout5 = new QVBoxLayout;
    layout5->setObjectName("layout5");
    QHBoxLayout* layout4 = Row("layout4");
    checkBoxP11 = new QCheckBox(this);
    checkBoxP11->setObjectName("checkBoxP11");
    checkBoxP11->setEnabled(false);
    layout4->addWidget(checkBoxP11);
    layout4->addItem(Spacer());
    layout5->addLayout(layout4);
    checkBoxProtectMode = new QCheckBox(this);
    checkBoxProtectMode->setObjectName("checkBoxProtectMode");
    checkBoxProtectMode->setEnabled(false);
    layout5->addWidget(checkBoxProtectMode);
    checkBoxes->addLayout(layout5);
    layout9->addLayout(checkBoxes);
    CardSpaceDisplayBaseLayout->addLayout(layout9, 0, 0);

    ChartStack = new CWidgetStack(this);
    ChartStack->setObjectName("ChartStack");
    ChartStack->setMinimumSize(400, 400);
    // Without automatic filling the Window colour set below would not be painted and the parent's
    // background would show through.
    ChartStack->setAutoFillBackground(true);
    QPalette palette = ChartStack->palette();
    palette.setColor(QPalette::Window, QColor(247, 248, 242));
    ChartStack->setPalette(palette);
    ChartStack->setFrameShape(QFrame::StyledPanel);
    ChartStack->setLineWidth(2);

    page = new QWidget(ChartStack);
    page->setObjectName("page");
    auto* pageLayout = new QGridLayout(page);
    pageLayout->setObjectName("pageLayout");
    pageLayout->setContentsMargins(0, 0, 0, 0);
    cardTabWidget = new QTabWidget(page);
    cardTabWidget->setObjectName("cardTabWidget");
    cardTabWidget->setMinimumSize(350, 200);
    cardTabWidget->setTabPosition(QTabWidget::South);
    tabGraphs = new QWidget(cardTabWidget);
    tabGraphs->setObjectName("tabGraphs");
    // Both tabs start with an empty title. languageChange finds them again by their widget, so
    // their order here can change without mixing up the titles.
    cardTabWidget->addTab(tabGraphs, QString());
    tabGscData = new QWidget(cardTabWidget);
    tabGscData->setObjectName("tabGscData");
    cardTabWidget->addTab(tabGscData, QString());
    pageLayout->addWidget(cardTabWidget, 0, 0);
    // The chart page goes in under 0 and the "Not Connected" page under 1; code that switches
    // pages by number depends on these two values.
    ChartStack->addWidget(page, 0);

    page2 = new QWidget(ChartStack);
    page2->setObjectName("page2");
    auto* page2Layout = new QGridLayout(page2);
    NotConnected_ButtonGroup = new QGroupBox(page2);
    NotConnected_ButtonGroup->setObjectName("NotConnected_ButtonGroup");
    NotConnected_ButtonGroup->setMinimumSize(300, 250);
    NotConnected_ButtonGroup->setFlat(true);
    auto* groupLayout = new QVBoxLayout(NotConnected_ButtonGroup);
    // This spacer and the equal one after the label share the spare height, which keeps the text
    // in the vertical middle of the group.
    groupLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    TextLabel1 = new QLabel(NotConnected_ButtonGroup);
    TextLabel1->setObjectName("TextLabel1");
    TextLabel1->setAlignment(Qt::AlignCenter);
    groupLayout->addWidget(TextLabel1);
    groupLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    page2Layout->addWidget(NotConnected_ButtonGroup, 0, 0);
    ChartStack->addWidget(page2, 1);
    CardSpaceDisplayBaseLayout->addWidget(ChartStack, 1, 0);

    // Has to follow the creation of all widgets, because it writes through their pointers. During
    // construction the virtual call runs this class's version, so an override in a derived class
    // is not reached from here.
    languageChange();
    // Comes after the texts, since they influence the size hint. The larger value wins in each
    // direction: a hint of 520 by 400 gives a dialog of 520 by 570.
    resize(QSize(485, 570).expandedTo(minimumSizeHint()));
}

void CardSpaceDisplayBase::CSPEnabled_clicked()
{
    qWarning("CardSpaceDisplayBase::CSPEnabled_clicked(): Not implemented yet");
}

// Only replaces texts and the shortcut, so it can run again after a change of translator without
// touching card data or flags.
void CardSpaceDisplayBase::languageChange()
{
    setWindowTitle(tr("MyDialog1"));
    CardLabeltext->setText(tr("Card Label:"));
    pushButtonUpdateLabel->setText(tr("&Update Label"));
    // Must follow setText, which replaces a button's shortcut with the one derived from the
    // ampersand in its text.
    pushButtonUpdateLabel->setShortcut(QKeySequence(tr("Alt+U")));
    CardDataModaltext->setText(tr("Card Data Model:"));
    checkBoxCAPI->setText(tr("CryptoAPI Enabled"));
    checkBoxGenKeys->setText(tr("Generate Keys on Card"));
    checkBoxP11->setText(tr("PKCS#11 Enabled"));
    checkBoxProtectMode->setText(tr("Protected Mode Enabled"));
    cardTabWidget->setTabText(cardTabWidget->indexOf(tabGraphs), tr("Graphs"));
    cardTabWidget->setTabText(cardTabWidget->indexOf(tabGscData), tr("GSC Data"));
    TextLabel1->setText(tr("Not Connected"));
}
