/*
 * Runs the main window as a path from tree node to page: DiagDisplay turns the current node into a
 * Page, takes that page's slot in m_pages, puts the page on the stack and shows it alone. Five
 * pages are made once and kept; the others are deleted and rebuilt at each visit. Nodes are
 * matched by their untranslated key where one is set, but ResetFolderIcons finds them by position,
 * so their order in the tree matters too. A file-level pointer to the window serves MainWindow and
 * LogReport.
 */
#include "ImplDiagMain.h"

#include "DataPages.h"
#include "Icons.h"
#include "ImplDiagAbout.h"
#include "Loader.h"
#include "NavigationPages.h"
#include "TestPages.h"

#include "diag/DiagLog.h"
#include "help/AssistantClient.h"
#include "qtapp/Program.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/shellfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QProcess>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cerrno>
#include <sys/stat.h>

namespace {

ImplDiagMain* g_mainWindow = nullptr;

// A node's untranslated name; a node made without one goes by its text.
QString Key(const QTreeWidgetItem* node)
{
    if (!node)
        return {};
    const QVariant key = node->data(0, diag::kNodeKeyRole);
    return key.isValid() ? key.toString() : node->text(0);
}

// The first node whose key holds the given name, case ignored.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& name)
{
    // A parent is visited before its children and a partial match is enough: with the keys "Card
    // Tests" and "Tests", in that order, the name "tests" gives the first.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (Key(*it).contains(name, Qt::CaseInsensitive))
            return *it;
    return nullptr;
}

QTreeWidgetItem* Child(QTreeWidgetItem* node, int index) { return node ? node->child(index) : nullptr; }

QTreeWidgetItem* NextSibling(QTreeWidgetItem* node)
{
    if (!node)
        return nullptr;
    QTreeWidgetItem* parent = node->parent();
    QTreeWidget* tree = node->treeWidget();
    // A top-level node has no parent, so the tree itself counts its siblings. Past the last
    // sibling both lookups give null, which callers may pass on to Child or SetCollectionIcon.
    const int index = parent ? parent->indexOfChild(node) : tree->indexOfTopLevelItem(node);
    return parent ? parent->child(index + 1) : tree->topLevelItem(index + 1);
}

} // namespace

namespace diag {

ImplDiagMain* MainWindow() { return g_mainWindow; }

void LogReport(const QByteArray& report)
{
    if (!g_mainWindow)
        return;
    CDiagLog log(g_mainWindow->GetLogFilePath().toUtf8().constData(), true, kDiagLogCap);
    // The report goes in as an argument, not as the format, so a percent sign in it is plain text.
    log.Log("%s", report.constData());
}

} // namespace diag

ImplDiagMain::ImplDiagMain(QWidget* parent, const char* name, Qt::WindowFlags flags) : DiagMain(parent, name, flags)
{
    // Set before the first page is made, so that MainWindow() already answers while pages are
    // being built.
    g_mainWindow = this;
    // Sorting would move the nodes, and ResetFolderIcons counts on their places.
    lstDiagMain->setSortingEnabled(false);
    for (const char* node : {"Diagnostics", "Videvov Client Software", "Quick Checks", "PC/SC Environment",
                             "Smart Card Readers"})
        if (QTreeWidgetItem* item = FindNode(lstDiagMain, node))
            item->setExpanded(false);
    lstDiagMain->header()->hide();

    // The root page now, the pages behind it once the window is up (MakeHiddenPages).
    Place(m_pages[VorlentInc] = MakePage(VorlentInc));
    DiagMainStack->setCurrentWidget(m_pages[VorlentInc]);
    // The root is the current node, so that its page's row can move the tree.
    lstDiagMain->setCurrentItem(lstDiagMain->topLevelItem(0));
}

ImplDiagMain::~ImplDiagMain()
{
    // Deleting a page also takes it off the stack, so the stack does not delete it again. The slot
    // is cleared at once because HideAllPages and resizeEvent use each slot that is not null.
    for (QDialog*& page : m_pages) {
        delete page;
        page = nullptr;
    }
    // A window made later has taken over the pointer, and the end of this one must not clear it.
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
}

// The nodes' names as the program knows them, untranslated.
std::optional<ImplDiagMain::Page> ImplDiagMain::PageOf(const QTreeWidgetItem* node)
{
    const QString text = Key(node);
    // A top-level node has no parent; Key answers null with an empty string, which matches no name
    // below.
    const QString parent = Key(node->parent());
    if (text == "Vorlent Inc.")
        return VorlentInc;
    if (text == "Diagnostics")
        return Diagnostics;
    if (text == "Quick Checks")
        return QuickChecks;
    if (text == "PC/SC Environment")
        return PCSCEnvironment;
    if (text == "Videvov Client Software")
        return Middleware;
    if (text == "Smart Card Readers")
        return SmartCardReaders;
    if (text == "PC/SC Drivers")
        return PCSCDriversPage;
    if (text == "Summary Information")
        return Summary;
    // "File Checks" and "Tests" can stand under two parents, so the parent decides. A parent other
    // than the PC/SC node leads to the middleware page.
    if (text == "File Checks")
        return parent == "PC/SC Environment" ? PCSCFileChecks : MiddlewareFileChecks;
    if (text == "Tests")
        return parent == "PC/SC Environment" ? PCSCTests : MiddlewareTests;
    return std::nullopt;
}

bool ImplDiagMain::IsKept(Page page)
{
    // DiagDisplay never makes a kept page itself: a page named here must also be made by the
    // constructor or by MakeHiddenPages, or its slot is still null when it is to be shown.
    return page == VorlentInc || page == Diagnostics || page == PCSCEnvironment || page == Middleware
           || page == SmartCardReaders;
}

QDialog* ImplDiagMain::MakePage(Page page)
{
    // The pages are made without a parent; Place gives them to the stack.
    switch (page) {
    case VorlentInc: return new ImplVorlentIncForm;
    case Diagnostics: return new ImplDiagnosticForm;
    case QuickChecks: return new ImplQuickCheckForm;
    case PCSCEnvironment: return new ImplPCSCEnvrmtForm;
    case PCSCFileChecks: return new ImplFileChkPCSCEnvrmt;
    case PCSCTests: return new diag::ImplTestPCSCEnvrmt;
    case Middleware: return new ImplMdlwareForm;
    case MiddlewareFileChecks: return new ImplFileChkMdlware;
    case MiddlewareTests: return new diag::ImplTestMdlwareForm;
    case SmartCardReaders: return new ImplSmartCardReader;
    case PCSCDriversPage: return new ImplPCSCDrivers;
    case Summary: return new ImplSummaryInfo;
    case PageCount: break;
    }
    return nullptr;
}

// A page on the stack is a plain child widget.
void ImplDiagMain::Place(QDialog* page)
{
    if (DiagMainStack->indexOf(page) >= 0)
        return;
    // A QDialog is a window of its own by default; plain widget flags let it sit inside the stack.
    page->setWindowFlags(Qt::Widget);
    DiagMainStack->addWidget(page);
}

void ImplDiagMain::MakeHiddenPages()
{
    if (m_hiddenPagesMade)
        return;
    // The drivers page made here has no reader list yet. It is not a kept page, so its first visit
    // deletes it and builds one with the list filled.
    for (Page page : {Diagnostics, PCSCEnvironment, Middleware, SmartCardReaders, PCSCDriversPage})
        if (!m_pages[page]) {
            Place(m_pages[page] = MakePage(page));
            m_pages[page]->hide();
        }
    m_hiddenPagesMade = true;
}

void ImplDiagMain::paintEvent(QPaintEvent* event)
{
    DiagMain::paintEvent(event);
    if (m_hiddenPagesQueued)
        return;
    // Set at the first paint so that later paints queue nothing more. The zero timer fires from
    // the event loop, after this paint has returned, and with the window as its context it is
    // dropped if the window goes first.
    m_hiddenPagesQueued = true;
    QTimer::singleShot(0, this, [this] { MakeHiddenPages(); });
}

void ImplDiagMain::FillReaderList(QDialog* page)
{
    auto* drivers = static_cast<PCSCDrivers*>(page);
    // Each name is followed by one character that is not part of it.
    const QStringList fields = DiagCall("vrldiag", "GetPnPSCReaderNames").split(',');
    // The report "Reader Ax,Reader Bx" gives the rows "Reader A" and "Reader B".
    for (const QString& field : fields)
        drivers->lbxPCSCDrivers->addItem(field.left(field.size() - 1));
    drivers->lbxPCSCDrivers->setCurrentRow(0);
}

void ImplDiagMain::DiagDisplay()
{
    try {
        QTreeWidgetItem* node = lstDiagMain->currentItem();
        if (!node)
            return;
        const std::optional<Page> page = PageOf(node);
        if (!page)
            return;
        // The user may pick a node before the queued timer has fired. Without this call a kept
        // page's slot could still be null here, and Place would use it.
        if (*page != VorlentInc) // every other page lies behind those made with the window
            MakeHiddenPages();
        // A reference into m_pages, so that the assignments below change the array itself.
        QDialog*& slot = m_pages[*page];
        const bool fresh = !IsKept(*page);
        if (fresh) {
            // Cleared before the new page is made: if making it throws, the catch below leaves an
            // empty slot, not a pointer to a deleted page.
            delete slot;
            slot = nullptr;
        }
        // All folders are closed first; only then does the current node get its open folder. The
        // root, Diagnostics and Quick Checks nodes keep their own icons.
        ResetFolderIcons();
        if (*page != VorlentInc && *page != Diagnostics && *page != QuickChecks)
            diag::SetCollectionIcon(node, "OpenFolder.png");
        if (fresh) {
            slot = MakePage(*page);
            if (*page == QuickChecks)
                static_cast<QuickCheckForm*>(slot)->lstQuickChkFrm->setSortingEnabled(false);
            else if (*page == PCSCFileChecks)
                static_cast<FileChkPCSCEnvrmt*>(slot)->lstPCSCFilechk->setSortingEnabled(false);
            else if (*page == MiddlewareFileChecks)
                static_cast<FileChkMdlware*>(slot)->lstFileChkMdlware->setSortingEnabled(false);
            else if (*page == PCSCDriversPage)
                FillReaderList(slot);
        }
        Place(slot);
        DiagMainStack->setCurrentWidget(slot);
        // This hides the page just made current as well, so the show() has to come last.
        HideAllPages();
        slot->show();
    } catch (...) {
        // The window stays as it is.
    }
}

void ImplDiagMain::ResetFolderIcons()
{
    QTreeWidgetItem* pcsc = FindNode(lstDiagMain, "PC/SC Environment");
    if (!pcsc)
        return;
    // From here the nodes are found by place: the middleware node follows the PC/SC node, the
    // readers are the third child of their common parent, and the last icon goes to the node after
    // that parent. Nodes that are not there come out as null and are skipped by SetCollectionIcon.
    QTreeWidgetItem* middleware = NextSibling(pcsc);
    QTreeWidgetItem* quick = pcsc->parent();
    QTreeWidgetItem* readers = Child(quick, 2);
    for (QTreeWidgetItem* node : {pcsc, Child(pcsc, 0), Child(pcsc, 1), middleware, Child(middleware, 0),
                                  Child(middleware, 1), readers, Child(readers, 0), NextSibling(quick)})
        diag::SetCollectionIcon(node, "closedfolder.png");
}

void ImplDiagMain::HideAllPages()
{
    for (QDialog* page : m_pages)
        if (page)
            page->hide();
}

void ImplDiagMain::SelectChildItem(const QString& text)
{
    QTreeWidgetItem* current = lstDiagMain->currentItem();
    if (!current)
        return;
    for (int i = 0; i < current->childCount(); ++i) {
        QTreeWidgetItem* child = current->child(i);
        // Only direct children are searched, and the whole key must match, case included, unlike
        // in FindNode. With no match the current node stays.
        if (Key(child) == text) {
            lstDiagMain->scrollToItem(child);
            child->setExpanded(true);
            lstDiagMain->setCurrentItem(child);
            return;
        }
    }
}

void ImplDiagMain::resizeEvent(QResizeEvent* event)
{
    DiagMain::resizeEvent(event);
    // Hidden pages are resized too, so they already have the right size when they are shown.
    for (QDialog* page : m_pages)
        if (page)
            page->resize(DiagMainStack->frameSize());
}

QString ImplDiagMain::DiagCall(const QString& library, const QString& entry)
{
    return diag::CallEntry(library, entry);
}

QByteArray ImplDiagMain::DiagCallInput(const QString& library, const QString& entry, const QString& input)
{
    return diag::CallEntryWithInput(library, entry, input);
}

QString ImplDiagMain::GetLogFilePath()
{
    // Null means not worked out yet. The fallback is stored as well, so a failure is not tried
    // again while the window lives.
    if (!m_logFilePath.isNull())
        return m_logFilePath;
    const QString fallback = "Vorlent.log";
    char folder[260] = {};
    SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
    QString path = QString::fromUtf8(folder);
    if (path.isEmpty())
        return m_logFilePath = fallback;
    // mkdir makes one level only, so the path grows by one folder at a time and each must be there
    // before the next.
    for (const char* part : {"/Vorlent", "/Videvov", "/Diagnostic"}) {
        path += part;
        if (::mkdir(path.toUtf8().constData(), 0777) != 0) {
            // DirectoryExists reads this error, so it has to be set just before that call. An
            // existing folder gives EEXIST and the loop goes on; an error such as EACCES ends in
            // the fallback name.
            SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : win::Win32FromErrno(errno));
            if (!DirectoryExists(path))
                return m_logFilePath = fallback;
        }
    }
    return m_logFilePath = path + "/Vorlent.log";
}

bool ImplDiagMain::DirectoryExists(const QString& path)
{
    struct stat info {};
    // The last error alone is not enough: a plain file of the same name also makes mkdir fail with
    // EEXIST, and stat tells the two apart.
    return GetLastError() == ERROR_ALREADY_EXISTS && ::stat(path.toUtf8().constData(), &info) == 0
           && S_ISDIR(info.st_mode);
}

void ImplDiagMain::mnuExit_Click() { close(); }

void ImplDiagMain::mnuHelp_Click()
{
    const QString viewer = FindAssistant();
    // With no viewer found the menu item does nothing. The viewer is started detached, so it
    // outlives this program.
    if (!viewer.isEmpty())
        QProcess::startDetached(viewer, {"-collectionFile",
                                         QDir(qtapp::GetApplicationDirectory()).filePath("vrlDiag.qhc")});
}

void ImplDiagMain::mnuAbout_Click()
{
    auto* about = new ImplDiagAbout(this, nullptr, true,
                                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // With this attribute exec() deletes the dialog when it ends, so nothing may use the pointer
    // after that call.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->displayAbout();
    about->exec();
}
