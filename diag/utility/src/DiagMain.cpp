/*
 * Builds the main window, with a tree of checks on the left, a stack of pages on the right and the
 * File and Help menus, and leads menu actions and tree selection to handler methods whose bodies
 * are empty here. The constructor creates the widgets without texts, lets languageChange supply
 * the texts and the tree, and then sizes the window. The signals are connected last, so this first
 * filling of the tree does not reach DiagDisplay. Tree nodes carry an untranslated key besides
 * their visible text, so they can be recognised in any language.
 */
#include "DiagMain.h"

#include "Icons.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>

DiagMain::DiagMain(QWidget* parent, const char* name, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    setObjectName(name ? name : "DiagMain");
    setMinimumSize(285, 114);
    setWindowIcon(diag::FormPicture("vrlDiag.png"));
    // Clears this one option and keeps the other dock options as they are.
    setDockOptions(dockOptions() & ~QMainWindow::AnimatedDocks);
    // The first call creates the status bar, so the result is not needed.
    statusBar();

    qt_central_widget = new QWidget(this);
    qt_central_widget->setObjectName("qt_central_widget");
    setCentralWidget(qt_central_widget);
    DiagMainLayout = new QGridLayout(qt_central_widget);
    DiagMainLayout->setObjectName("DiagMainLayout");
    DiagMainLayout->setContentsMargins(0, 0, 0, 0);
    DiagMainLayout->setSpacing(6);

    splitter2 = new QSplitter(Qt::Horizontal, qt_central_widget);
    splitter2->setObjectName("splitter2");
    // The panes are resized when the handle is released, not while it is dragged.
    splitter2->setOpaqueResize(false);

    // A splitter takes its children in the order of their creation: the tree becomes pane 0 on the
    // left, the stack pane 1. Swapping the two would also turn round the stretch factor and sizes
    // below.
    lstDiagMain = new QTreeWidget(splitter2);
    lstDiagMain->setObjectName("lstDiagMain");
    lstDiagMain->setColumnCount(1);
    lstDiagMain->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    lstDiagMain->setCursor(Qt::PointingHandCursor);
    lstDiagMain->setFocusPolicy(Qt::TabFocus);
    lstDiagMain->setFrameShape(QFrame::StyledPanel);
    lstDiagMain->setLineWidth(2);
    lstDiagMain->setMidLineWidth(0);
    lstDiagMain->setIndentation(15);
    lstDiagMain->header()->setSortIndicatorShown(true);
    lstDiagMain->header()->setSectionsMovable(false);
    lstDiagMain->header()->setStretchLastSection(true);

    DiagMainStack = new QStackedWidget(splitter2);
    DiagMainStack->setObjectName("DiagMainStack");
    DiagMainStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    DiagMainStack->setFrameShape(QFrame::NoFrame);
    DiagMainStack->setFrameShadow(QFrame::Plain);
    DiagMainStack->setLineWidth(0);
    // Pane 1, the stack, takes the extra width when the window grows, and the tree keeps its own.
    splitter2->setStretchFactor(1, 1);
    // The splitter treats these as proportions and scales them to the width it really has.
    splitter2->setSizes({210, 440});
    DiagMainLayout->addWidget(splitter2, 0, 0);

    fileExitAction = new QAction(this);
    fileExitAction->setObjectName("fileExitAction");
    helpHelptAction = new QAction(this);
    helpHelptAction->setObjectName("helpHelptAction");
    helpAboutAction = new QAction(this);
    helpAboutAction->setObjectName("helpAboutAction");

    MnuDiagmain = menuBar();
    MnuDiagmain->setObjectName("MnuDiagmain");
    fileMenu = new QMenu(MnuDiagmain);
    fileMenu->setObjectName("fileMenu");
    fileMenu->addAction(fileExitAction);
    helpMenu = new QMenu(MnuDiagmain);
    helpMenu->setObjectName("helpMenu");
    helpMenu->addAction(helpHelptAction);
    helpMenu->addSeparator();
    helpMenu->addAction(helpAboutAction);
    MnuDiagmain->addMenu(fileMenu);
    MnuDiagmain->addMenu(helpMenu);

    languageChange();
    resize(QSize(652, 464).expandedTo(sizeHint()));

    // The lambdas drop the signals' arguments, so DiagDisplay is not told which item became
    // current and has to ask the tree.
    connect(fileExitAction, &QAction::triggered, this, [this] { mnuExit_Click(); });
    connect(helpAboutAction, &QAction::triggered, this, [this] { mnuAbout_Click(); });
    connect(helpHelptAction, &QAction::triggered, this, [this] { mnuHelp_Click(); });
    connect(lstDiagMain, &QTreeWidget::currentItemChanged, this, [this] { DiagDisplay(); });
}

DiagMain::~DiagMain() = default;

// Called on this class itself, these give neutral results: empty texts, false for any directory,
// and no action.
QString DiagMain::DiagCall(const QString&, const QString&) { return {}; }
QByteArray DiagMain::DiagCallInput(const QString&, const QString&, const QString&) { return {}; }
void DiagMain::HideAllPages() {}
void DiagMain::ResetFolderIcons() {}
void DiagMain::SelectChildItem(const QString&) {}
QString DiagMain::GetLogFilePath() { return {}; }
bool DiagMain::DirectoryExists(const QString&) { return false; }
void DiagMain::mnuExit_Click() {}
void DiagMain::DiagDisplay() {}
void DiagMain::mnuAbout_Click() {}
void DiagMain::mnuHelp_Click() {}
void DiagMain::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

namespace {

// A node shows its translated text and keeps its untranslated one as its key.
QTreeWidgetItem* Keyed(QTreeWidgetItem* item, const char* key)
{
    // Stored under a role of its own, so changing the visible text leaves the key alone. The key
    // must stay within Latin-1.
    item->setData(0, diag::kNodeKeyRole, QString::fromLatin1(key));
    return item;
}

// The callers' QT_TR_NOOP marks the literal for the translation tools but leaves it unchanged. The
// same literal can therefore be translated here for display and stored as the key.
QTreeWidgetItem* Node(QTreeWidgetItem* parent, const char* key, const char* icon)
{
    auto* item = Keyed(new QTreeWidgetItem(parent, {DiagMain::tr(key)}), key);
    diag::SetFormIcon(item, icon);
    // The view keeps the expanded state, so the item must already be in a tree; here it is,
    // through its parent.
    item->setExpanded(true);
    return item;
}

} // namespace

void DiagMain::languageChange()
{
    setWindowTitle(tr("Vorlent Diagnostic Utility"));
    lstDiagMain->setHeaderLabels({tr("Vorlent Diagnostic Utility")});

    // Deletes all items and so invalidates pointers to them. Without it, a second call would add a
    // second tree below the first.
    lstDiagMain->clear();
    // Made without Node, which takes an item as parent and not the tree itself.
    auto* root = Keyed(new QTreeWidgetItem(lstDiagMain, {tr("Vorlent Inc.")}), "Vorlent Inc.");
    diag::SetFormIcon(root, "root.png");
    auto* diagnostics = Node(root, QT_TR_NOOP("Diagnostics"), "diagnostics.png");
    auto* quick = Node(diagnostics, QT_TR_NOOP("Quick Checks"), "quickchecks.png");
    auto* pcsc = Node(quick, QT_TR_NOOP("PC/SC Environment"), "folder.png");
    // "File Checks" and "Tests" occur under two parents, so these keys identify a node only
    // together with its parent's key.
    Node(pcsc, QT_TR_NOOP("File Checks"), "folder.png");
    Node(pcsc, QT_TR_NOOP("Tests"), "folder.png");
    auto* middleware = Node(quick, QT_TR_NOOP("Videvov Client Software"), "folder.png");
    Node(middleware, QT_TR_NOOP("File Checks"), "folder.png");
    Node(middleware, QT_TR_NOOP("Tests"), "folder.png");
    auto* readers = Node(quick, QT_TR_NOOP("Smart Card Readers"), "folder.png");
    Node(readers, QT_TR_NOOP("PC/SC Drivers"), "folder.png");
    Node(diagnostics, QT_TR_NOOP("Summary Information"), "folder.png");
    root->setExpanded(true);

    fileExitAction->setText(tr("E&xit"));
    fileExitAction->setIconText(tr("Exit"));
    fileExitAction->setToolTip(tr("Exit Application"));
    // The 20 spaces are added outside tr, so the text to translate stays "&Help", the same as for
    // the menu title below.
    helpHelptAction->setText(tr("&Help") + QString(20, ' '));
    helpHelptAction->setToolTip(tr("Opens the online help "));
    // The shortcut is translated as well, so a translation must again be a key name that
    // QKeySequence can read.
    helpHelptAction->setShortcut(QKeySequence(tr("F1")));
    helpAboutAction->setText(tr("&About..."));
    helpAboutAction->setToolTip(tr("Displays information about diagnostic utility"));
    fileMenu->setTitle(tr("&File"));
    helpMenu->setTitle(tr("&Help"));
}
