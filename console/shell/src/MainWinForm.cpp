/*
 * Builds the main window's widgets, menus and actions, and keeps the map from ids to pages for a
 * widget stack. The constructor creates the widgets without texts, lets languageChange() fill
 * these in, and connects the signals last. Each connected signal goes through a lambda to a
 * virtual slot whose body here is empty, so a subclass decides what a click or a choice does.
 * languageChange() dereferences the widget and action pointers, so it must not run before the
 * constructor has set them.
 */
#include "MainWinForm.h"

#include "DigIdsForm.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

// Records the page under the caller's id, which is independent of Qt's own page index. Reusing an
// id points it at the new page, while the earlier one stays in the stack.
void CWidgetStack::addWidget(QWidget* widget, int id)
{
    QStackedWidget::addWidget(widget);
    m_ids.insert(id, widget);
}

void CWidgetStack::raiseWidget(int id)
{
    // An unknown id gives a null pointer, and so does the id of a deleted page; both leave the
    // current page showing.
    if (QWidget* page = m_ids.value(id))
        setCurrentWidget(page);
}

// Searches the map from page to id, because the Qt stack knows its pages by index only. The map is
// sorted by id, so a page added under 3 and 7 gives 3; -1 means that no entry matched.
int CWidgetStack::visibleId() const
{
    for (auto it = m_ids.begin(); it != m_ids.end(); ++it)
        if (it.value() == currentWidget())
            return it.key();
    return -1;
}

GscisZephMainWin::GscisZephMainWin(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    setObjectName(name ? name : "GscisZephMainWin");
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    MainWin_CardRdrTxtLbl = new QLabel(central);
    MainWin_CardRdrTxtLbl->setObjectName("MainWin_CardRdrTxtLbl");
    MainWin_RdrComboBox = new QComboBox(central);
    MainWin_RdrComboBox->setObjectName("MainWin_RdrComboBox");
    MainWin_RdrComboBox->setMinimumWidth(260);
    MainWin_LtBulbPixmapLabel = new QLabel(central);
    MainWin_LtBulbPixmapLabel->setObjectName("MainWin_LtBulbPixmapLabel");
    MainWin_CnxnPushBtn = new QPushButton(central);
    MainWin_CnxnPushBtn->setObjectName("MainWin_CnxnPushBtn");
    top->addWidget(MainWin_CardRdrTxtLbl);
    // The stretch of 1 gives the reader list the row's spare width, as the other three widgets
    // have a stretch of 0.
    top->addWidget(MainWin_RdrComboBox, 1);
    top->addWidget(MainWin_LtBulbPixmapLabel);
    top->addWidget(MainWin_CnxnPushBtn);
    layout->addLayout(top);

    MainWin_TabWidget = new QTabWidget(central);
    MainWin_TabWidget->setObjectName("MainWin_TabWidget");
    auto page = [&](const char* pageName) {
        auto* widget = new QWidget(MainWin_TabWidget);
        widget->setObjectName(pageName);
        return widget;
    };
    MainWin_PageDigIds = page("MainWin_PageDigIds");
    DigIdsForm = new CDigIdsForm(MainWin_PageDigIds);
    // This is a second pointer to the form's own list, so it is valid only while that list lives.
    ZephDigIdsListView = DigIdsForm->ZephDigIdsListView;
    MainWin_PageCard = page("MainWin_PageCard");
    MainWin_PagePin = page("MainWin_PagePin");
    MainWin_PagePersonalize = page("MainWin_PagePersonalize");
    MainWin_PageGina = page("MainWin_PageGina");
    // The titles stay empty here because languageChange() finds each tab by its page. The first
    // addTab() makes its page current and emits currentChanged, which reaches no slot as the
    // connection is made further down.
    MainWin_TabWidget->addTab(MainWin_PageDigIds, QString());
    MainWin_TabWidget->addTab(MainWin_PageCard, QString());
    MainWin_TabWidget->addTab(MainWin_PagePin, QString());
    MainWin_TabWidget->addTab(MainWin_PagePersonalize, QString());
    MainWin_TabWidget->addTab(MainWin_PageGina, QString());
    layout->addWidget(MainWin_TabWidget, 1);

    MainWinProgress = new QProgressBar(central);
    MainWinProgress->setObjectName("MainWinProgress");
    layout->addWidget(MainWinProgress);

    // The window is the parent of each action and deletes it, whether or not a menu shows it.
    auto action = [this](const char* actionName) {
        auto* a = new QAction(this);
        a->setObjectName(actionName);
        return a;
    };
    fileNewAction = action("fileNewAction");
    fileOpenAction = action("fileOpenAction");
    fileSaveAction = action("fileSaveAction");
    fileSaveAsAction = action("fileSaveAsAction");
    filePrintAction = action("filePrintAction");
    fileExitAction = action("fileExitAction");
    helpContentsAction = action("helpContentsAction");
    helpIndexAction = action("helpIndexAction");
    helpAboutAction = action("helpAboutAction");
    fileRemove_PersonalizationAction = action("fileRemove_PersonalizationAction");
    helpKSV_HelpAction = action("helpKSV_HelpAction");

    menubar = menuBar();
    menubar->setObjectName("menubar");
    fileMenu = new QMenu(menubar);
    fileMenu->addAction(fileExitAction);
    helpMenu = new QMenu(menubar);
    helpMenu->addAction(helpKSV_HelpAction);
    helpMenu->addAction(helpAboutAction);
    menubar->addMenu(fileMenu);
    menubar->addMenu(helpMenu);
    // Called for its effect: QMainWindow creates its status bar on the first call.
    statusBar();

    // Within this constructor the call runs this class's version even if a subclass overrides it,
    // so a subclass must set its own texts later.
    languageChange();

    // textActivated reports the user's choice only, so filling the list or selecting an entry in
    // code does not call onRdrSelected().
    connect(MainWin_RdrComboBox, &QComboBox::textActivated, this, [this](const QString& text) { onRdrSelected(text); });
    connect(MainWin_CnxnPushBtn, &QPushButton::clicked, this, [this] { onConnectionClicked(); });
    // Unlike the reader list, the tabs also signal changes made in code. The slot gets the page
    // instead of the index and so does not depend on the tab order; index -1, when no tab is left,
    // gives a null page.
    connect(MainWin_TabWidget, &QTabWidget::currentChanged, this,
            [this](int index) { onSelectedTabChanged(MainWin_TabWidget->widget(index)); });
    connect(fileNewAction, &QAction::triggered, this, [this] { fileNew(); });
    connect(fileOpenAction, &QAction::triggered, this, [this] { fileOpen(); });
    connect(fileSaveAction, &QAction::triggered, this, [this] { fileSave(); });
    connect(fileSaveAsAction, &QAction::triggered, this, [this] { fileSaveAs(); });
    connect(filePrintAction, &QAction::triggered, this, [this] { filePrint(); });
    connect(fileExitAction, &QAction::triggered, this, [this] { fileExit(); });
    connect(helpIndexAction, &QAction::triggered, this, [this] { helpIndex(); });
    // CMyApp::ShowHelp() calls the same slot for F1, so the menu item and the key lead to the same
    // help.
    connect(helpKSV_HelpAction, &QAction::triggered, this, [this] { helpContents(); });
    connect(helpAboutAction, &QAction::triggered, this, [this] { helpAbout(); });
}

// Reads the texts from the translators installed at the time of the call. It creates nothing, so
// it can run again after the language changes.
void GscisZephMainWin::languageChange()
{
    setWindowTitle(tr("JEV Card Management Console"));
    MainWin_CardRdrTxtLbl->setText(tr("Card Reader:"));
    MainWin_LtBulbPixmapLabel->setText(tr("LtBulb"));
    MainWin_CnxnPushBtn->setText(tr("&Connect"));
    // Must follow setText(), which replaces the button's shortcut with the one from the ampersand
    // in its text.
    MainWin_CnxnPushBtn->setShortcut(QKeySequence(tr("Alt+C")));
    MainWin_CnxnPushBtn->setToolTip(tr("Connect to Card"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PageDigIds), tr("Digital IDs"));
    DigIdsForm->languageChange();
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PageCard), tr("Card"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PagePin), tr("PIN"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PagePersonalize), tr("Personalize"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PageGina), tr("GINA/PAM"));
    fileNewAction->setText(tr("&New"));
    fileNewAction->setShortcut(QKeySequence(tr("Ctrl+N")));
    fileOpenAction->setText(tr("&Open..."));
    fileOpenAction->setShortcut(QKeySequence(tr("Ctrl+O")));
    fileSaveAction->setText(tr("&Save"));
    fileSaveAction->setShortcut(QKeySequence(tr("Ctrl+S")));
    fileSaveAsAction->setText(tr("Save &As..."));
    filePrintAction->setText(tr("&Print..."));
    filePrintAction->setShortcut(QKeySequence(tr("Ctrl+P")));
    fileExitAction->setText(tr("E&xit"));
    helpContentsAction->setText(tr("&Contents..."));
    helpIndexAction->setText(tr("&Index..."));
    helpAboutAction->setText(tr("&About..."));
    fileRemove_PersonalizationAction->setText(tr("&Remove Personalization"));
    helpKSV_HelpAction->setText(tr("KSV Help"));
    fileMenu->setTitle(tr("&File"));
    helpMenu->setTitle(tr("&Help"));
}

// An action whose slot the subclass does not override has no effect when triggered.
void GscisZephMainWin::fileNew() {}
void GscisZephMainWin::fileOpen() {}
void GscisZephMainWin::fileSave() {}
void GscisZephMainWin::fileSaveAs() {}
void GscisZephMainWin::filePrint() {}
void GscisZephMainWin::fileExit() {}
void GscisZephMainWin::helpIndex() {}
void GscisZephMainWin::helpContents() {}
void GscisZephMainWin::helpAbout() {}
void GscisZephMainWin::onRdrSelected(const QString&) {}
void GscisZephMainWin::onConnectionClicked() {}
void GscisZephMainWin::onSelectedTabChanged(QWidget*) {}
