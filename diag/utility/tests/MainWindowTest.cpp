/*
 * Drives the diagnostic main window through its navigation tree and checks which page the stack
 * shows, what that page lists and how long it lives. A test opens the window with Open(), picks a
 * node by its path with Node() and reads the current page through Shown(). Choosing a node can
 * delete the page that was shown, so pages and lists are fetched again after each selection and
 * kept across one only in a QPointer. Answer() sets the text a library entry reports and has to
 * come before the page that asks for it is made. Tests that change environment variables or
 * install a translator do so before the window that depends on them is made.
 */
#include "DiagFixture.h"
#include "NavigationPages.h"
#include "PageForms.h"

#include "qtapp/Program.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QTranslator>
#include <QTreeWidgetItemIterator>
#include <QWindow>

#include <optional>

namespace diagtest {
namespace {

// A QIcon does not tell which file it was made from, so the comparisons use the name stored in the
// item under its own role.
QString IconOf(const QTreeWidgetItem* item) { return item->data(0, diag::kIconNameRole).toString(); }

// sendEvent delivers the key before it returns, so the caller can check the result on the next
// line. It does not take ownership, which is why the event may live on the stack.
void Press(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The navigation list of a page.
QTreeWidget* ListOf(QWidget* page) { return page->findChild<QTreeWidget*>(); }

// Walks the tree depth first and compares it with a table in the same order.
TEST_F(DiagTest, TheTreeAsTheWindowStarts)
{
    auto& window = Open();
    EXPECT_EQ(window.objectName(), "DiagMain");
    EXPECT_EQ(window.windowTitle(), "Vorlent Diagnostic Utility");
    EXPECT_EQ(window.minimumSize(), QSize(285, 114));
    EXPECT_GE(window.width(), 652);
    EXPECT_GE(window.height(), 464);
    EXPECT_EQ(window.helpHelptAction->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(window.helpHelptAction->text(), "&Help" + QString(20, ' '));
    EXPECT_EQ(window.fileExitAction->text(), "E&xit");
    EXPECT_TRUE(window.lstDiagMain->header()->isHidden());
    EXPECT_FALSE(window.lstDiagMain->isSortingEnabled());

    // Texts, order, depth and the form's icons; the root is the current node
    // and its page is shown, every folder closed.
    struct Row {
        // Steps below the root, which has depth 0.
        int depth;
        const char* text;
        const char* icon;
        // Compared for nodes that have children; for the leaves the value plays no part.
        bool expanded;
    };
    const Row rows[] = {
        {0, "Vorlent Inc.", "root.png", true},
        {1, "Diagnostics", "diagnostics.png", false},
        {2, "Quick Checks", "quickchecks.png", false},
        {3, "PC/SC Environment", "closedfolder.png", false},
        {4, "File Checks", "closedfolder.png", true},
        {4, "Tests", "closedfolder.png", true},
        {3, "Videvov Client Software", "closedfolder.png", false},
        {4, "File Checks", "closedfolder.png", true},
        {4, "Tests", "closedfolder.png", true},
        {3, "Smart Card Readers", "closedfolder.png", false},
        {4, "PC/SC Drivers", "closedfolder.png", true},
        {2, "Summary Information", "closedfolder.png", true},
    };
    std::vector<Row> seen;
    // A std::function, because the lambda has to call itself by name. The node is pushed before it
    // is compared, so seen.size() - 1 is its row in the table: the root makes the size 1 and meets
    // rows[0], "Diagnostics" makes it 2 and meets rows[1]. Text and icon stay null in seen, since
    // they are checked right here.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* node, int depth) {
        seen.push_back({depth, nullptr, nullptr, node->isExpanded()});
        EXPECT_EQ(node->text(0), rows[seen.size() - 1].text);
        EXPECT_EQ(IconOf(node), rows[seen.size() - 1].icon) << node->text(0).toStdString();
        EXPECT_FALSE(node->icon(0).isNull());
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    ASSERT_EQ(window.lstDiagMain->topLevelItemCount(), 1);
    walk(window.lstDiagMain->topLevelItem(0), 0);
    // Checked before the loop below, which uses one index for both lists.
    ASSERT_EQ(seen.size(), std::size(rows));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].depth, rows[i].depth) << rows[i].text;
        // Depth 4 holds "File Checks", "Tests" and "PC/SC Drivers", and row 11 is "Summary
        // Information", the one leaf higher up.
        if (rows[i].depth < 4 && i != 11) { // leaves have nothing to open
            EXPECT_EQ(seen[i].expanded, rows[i].expanded) << rows[i].text;
        }
    }
    EXPECT_EQ(window.lstDiagMain->currentItem(), Node(kRoot));
    EXPECT_STREQ(Shown()->metaObject()->className(), "ImplVorlentIncForm");
    EXPECT_TRUE(Shown()->isVisible());
}

// For each node: select it, check the page and the folder icons, go to another node and come back.
// The way back tells a page that is kept from one that is deleted and made again.
TEST_F(DiagTest, EveryNodeShowsItsPageMadeOnceOrAnew)
{
    auto& window = Open();
    const struct {
        Path path;
        const char* page;
        const char* object;
        // True if the page outlives the selection of another node and is shown again as the same
        // object.
        bool kept;
        bool ownIcon; // keeps the form's icon when selected
    } cases[] = {
        {kDiagnostics, "ImplDiagnosticForm", "DiagnosticForm", true, true},
        {kQuick, "ImplQuickCheckForm", "QuickCheckForm", false, true},
        {kPcsc, "ImplPCSCEnvrmtForm", "PCSCEnvrmtForm", true, false},
        {kPcscFiles, "ImplFileChkPCSCEnvrmt", "FileChkPCSCEnvrmt", false, false},
        {kPcscTests, "diag::ImplTestPCSCEnvrmt", "TestPCSCEnvrmt", false, false},
        {kMiddleware, "ImplMdlwareForm", "MdlwareForm", true, false},
        {kMiddlewareFiles, "ImplFileChkMdlware", "FileChkMdlware", false, false},
        {kMiddlewareTests, "diag::ImplTestMdlwareForm", "TestMdlwareForm", false, false},
        {kReaders, "ImplSmartCardReader", "SmartCardReader", true, false},
        {kDrivers, "ImplPCSCDrivers", "PCSCDrivers", false, false},
        {kSummary, "ImplSummaryInfo", "SummaryInfo", false, false},
        {kRoot, "ImplVorlentIncForm", "VorlentIncForm", true, true},
    };
    // The nine nodes that carry closedfolder.png while not selected. Root, Diagnostics and Quick
    // Checks have icons of their own and are left out.
    const std::vector<Path> folders = {kPcsc, kPcscFiles, kPcscTests, kMiddleware, kMiddlewareFiles,
                                       kMiddlewareTests, kReaders, kDrivers, kSummary};
    for (const auto& c : cases) {
        // "File Checks" and "Tests" occur under two parents, so the trace names the parent too. A
        // path of one element has no parent and is named twice.
        SCOPED_TRACE(c.path.back() + std::string(" under ") + c.path[c.path.size() > 1 ? c.path.size() - 2 : 0]);
        QTreeWidgetItem* node = Node(c.path);
        ASSERT_NE(node, nullptr);
        window.lstDiagMain->setCurrentItem(node);
        // A QPointer turns null when its page is destroyed, which lets the check below tell a
        // deleted page from a hidden one.
        QPointer<QWidget> first = Shown();
        ASSERT_FALSE(first.isNull());
        EXPECT_STREQ(first->metaObject()->className(), c.page);
        EXPECT_EQ(first->objectName(), c.object);
        EXPECT_TRUE(first->isVisible());
        EXPECT_FALSE(first->isWindow());
        // Only the shown page is visible.
        for (QWidget* page : window.DiagMainStack->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
            EXPECT_EQ(page->isVisible(), page == first.data()) << page->objectName().toStdString();
        // The folder icons follow the selection.
        for (const Path& folder : folders) {
            // With PC/SC Environment selected, that node alone has the open folder; with Quick
            // Checks selected, all nine stay closed.
            const bool open = !c.ownIcon && folder == c.path;
            EXPECT_EQ(IconOf(Node(folder)), open ? "OpenFolder.png" : "closedfolder.png") << folder.back();
        }
        // Away and back: a kept page is the same object, another is made anew.
        window.lstDiagMain->setCurrentItem(Node(c.path == kDiagnostics ? kSummary : kDiagnostics));
        // Selecting the current node again would change nothing, so the detour must lead to a
        // different node; for Diagnostics itself it is Summary Information.
        window.lstDiagMain->setCurrentItem(node);
        EXPECT_EQ(first.isNull(), !c.kept);
        // For a deleted page first.data() is null and differs from the new page. For a kept page
        // this also fails if a second object of the same class were shown while the first lives
        // on.
        EXPECT_EQ(Shown() == first.data(), c.kept);
        EXPECT_STREQ(Shown()->metaObject()->className(), c.page);
    }
    // File Checks under the two parents are different pages.
    window.lstDiagMain->setCurrentItem(Node(kPcscFiles));
    QPointer<QWidget> pcscFiles = Shown();
    window.lstDiagMain->setCurrentItem(Node(kMiddlewareFiles));
    EXPECT_NE(Shown(), pcscFiles.data());
    EXPECT_STREQ(Shown()->metaObject()->className(), "ImplFileChkMdlware");
    // The Quick Checks list keeps its rows' order; the others sort by name as they stand.
    window.lstDiagMain->setCurrentItem(Node(kQuick));
    // The order is fixed by the rows themselves: sorted by name, "Videvov Client Software" would
    // stand last and not second.
    auto* quick = ListOf(Shown());
    EXPECT_FALSE(quick->isSortingEnabled());
    EXPECT_EQ(quick->topLevelItem(1)->text(0), "Videvov Client Software");
    window.lstDiagMain->setCurrentItem(Node(kPcscFiles));
    EXPECT_FALSE(ListOf(Shown())->isSortingEnabled());
    window.lstDiagMain->setCurrentItem(Node(kDiagnostics));
    EXPECT_TRUE(ListOf(Shown())->isSortingEnabled());
}

// Every node's page as the window first shows it.
TEST_F(DiagTest, EveryPageShowsWhole)
{
    auto& window = Open();
    // The iterator also visits children of closed folders, so no node has to be expanded first.
    // The node's text serves as the label, and the two "File Checks" and two "Tests" pages share
    // theirs.
    for (QTreeWidgetItemIterator it(window.lstDiagMain); *it; ++it) {
        window.lstDiagMain->setCurrentItem(*it);
        ExpectShownWhole(window, (*it)->text(0).toStdString());
    }
}

// Compares each navigation page with a table, then checks that its rows can be followed in the
// tree.
TEST_F(DiagTest, TheNavigationPagesListTheChildNodes)
{
    auto& window = Open();
    struct Expected {
        Path path;
        // Name and description as shown; the leading blanks of some descriptions count.
        std::vector<std::pair<QString, QString>> rows;
        // Runs parallel to rows: icons[i] belongs to rows[i].
        std::vector<const char*> icons;
    };
    // Icon names are compared with their case, so "Quickchecks.png" on the page and
    // "quickchecks.png" in the tree are two different names.
    const Expected pages[] = {
        {kRoot,
         {{"Diagnostics", "Diagnostic Utilities for Vorlent Inc. Videvov Client Software and smart cards"}},
         {"Diagnostic.png"}},
        {kDiagnostics,
         {{"Quick Checks", "  Diagnostic utility for performing some basic system checks"},
          {"Summary Information", "  Summary Information of the System"}},
         {"Quickchecks.png", "closedfolder.png"}},
        {kQuick,
         {{"PC/SC Environment", "Diagnostic Utility for PC/SC Resources"},
          {"Videvov Client Software", "Diagnostic Utility for Videvov Client Software"},
          {"Smart Card Readers", "Diagnostic Utility for Smart Card Readers"}},
         {"closedfolder.png", "closedfolder.png", "closedfolder.png"}},
        {kPcsc,
         {{"File Checks", "Diagnostic File Checks for PC/SC Resources"},
          {"Tests", "Diagnostic Tests for PC/SC Resources"}},
         {"closedfolder.png", "closedfolder.png"}},
        {kMiddleware,
         {{"File Checks", "Diagnostic File Checks for Videvov Client Software"},
          {"Tests", "Diagnostic Tests for Videvov Client Software"}},
         {"closedfolder.png", "closedfolder.png"}},
        {kReaders,
         {{"PC/SC Drivers", "   Diagnostic Information for PC/SC Smart Card Readers"}},
         {"closedfolder.png"}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path.back());
        window.lstDiagMain->setCurrentItem(Node(page.path));
        QTreeWidget* list = ListOf(Shown());
        ASSERT_NE(list, nullptr);
        // The loop below runs to the list's own count and indexes the table with it, so a longer
        // list has to stop the test here.
        ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(page.rows.size()));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            EXPECT_EQ(list->topLevelItem(i)->text(0), page.rows[i].first);
            EXPECT_EQ(list->topLevelItem(i)->text(1), page.rows[i].second);
            EXPECT_EQ(IconOf(list->topLevelItem(i)), page.icons[i]);
        }
        // Escape leaves the page in place.
        Press(list, Qt::Key_Escape);
        // The pages are dialogs, and a QDialog closes on Escape by default, which would leave an
        // empty area in the window. The key goes to the list and to the page itself, since either
        // may have the focus.
        Press(Shown(), Qt::Key_Escape);
        EXPECT_TRUE(Shown()->isVisible());
        EXPECT_EQ(window.lstDiagMain->currentItem(), Node(page.path));
        // Each row's text names a child of the page's node.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QString child = list->topLevelItem(i)->text(0);
            bool found = false;
            for (int c = 0; c < Node(page.path)->childCount(); ++c)
                found = found || Node(page.path)->child(c)->text(0) == child;
            // A row is followed by looking up its text among the children of the node, so a text
            // that differs from the tree would lead nowhere.
            EXPECT_TRUE(found) << child.toStdString();
        }
    }
    // The last entry of the table is Smart Card Readers, so that page is still the one shown.
    EXPECT_EQ(ListOf(Shown())->headerItem()->text(1), QString(6, ' ') + "Description");
    window.lstDiagMain->setCurrentItem(Node(kRoot));
    EXPECT_EQ(ListOf(Shown())->headerItem()->text(0), QString(22, ' ') + "Name");
}

// Follows rows by double click, Return and Enter, then covers the cases in which the selection has
// to stay where it is.
TEST_F(DiagTest, ADoubleClickOrReturnSelectsTheChild)
{
    auto& window = Open();
    // Root page: a double click on "Diagnostics".
    QTreeWidget* list = ListOf(Shown());
    list->setCurrentItem(list->topLevelItem(0));
    // Emitting the signal replaces a real mouse event and does not depend on where the row lies on
    // the screen.
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    EXPECT_EQ(window.lstDiagMain->currentItem(), Node(kDiagnostics));
    // The folder is closed when the window starts, so it was opened on the way here.
    EXPECT_TRUE(Node(kDiagnostics)->isExpanded());
    EXPECT_STREQ(Shown()->metaObject()->className(), "ImplDiagnosticForm");

    // Diagnostics page: Return on "Summary Information", then Enter on "Quick Checks".
    list = ListOf(Shown());
    // The page sorts by name: row 0 is "Quick Checks", row 1 "Summary Information".
    list->setCurrentItem(list->topLevelItem(1));
    Press(list, Qt::Key_Return);
    EXPECT_EQ(window.lstDiagMain->currentItem(), Node(kSummary));
    EXPECT_STREQ(Shown()->metaObject()->className(), "ImplSummaryInfo");
    window.lstDiagMain->setCurrentItem(Node(kDiagnostics));
    // The page has changed since the list was last fetched, so it is looked up again.
    list = ListOf(Shown());
    list->setCurrentItem(list->topLevelItem(0));
    // Qt reports the keypad's Enter as a key of its own, apart from Return, so both need a check.
    Press(list, Qt::Key_Enter);
    EXPECT_EQ(window.lstDiagMain->currentItem(), Node(kQuick));

    // "Tests" is looked for under the current node only.
    for (const auto& [parent, object] : {std::pair{kPcsc, "TestPCSCEnvrmt"}, std::pair{kMiddleware, "TestMdlwareForm"}}) {
        window.lstDiagMain->setCurrentItem(Node(parent));
        list = ListOf(Shown());
        // Looked up by text, so the row's place does not matter. value(0) gives null on an empty
        // result, which the next line catches.
        QTreeWidgetItem* tests = list->findItems("Tests", Qt::MatchExactly).value(0);
        ASSERT_NE(tests, nullptr);
        list->setCurrentItem(tests);
        // Column 1 this time: a double click on the description works like one on the name.
        emit list->itemDoubleClicked(tests, 1);
        EXPECT_EQ(Shown()->objectName(), object);
        // Both folders have a child named "Tests", and a search through the whole tree would find
        // the same one for both parents.
        EXPECT_EQ(window.lstDiagMain->currentItem()->parent(), Node(parent));
    }

    // No current row, or no such child: nothing moves.
    window.lstDiagMain->setCurrentItem(Node(kReaders));
    // Differs from "PC/SC Drivers" in case alone, so the lookup has to be case-sensitive.
    window.SelectChildItem("pc/sc drivers");
    // This node exists, but under Diagnostics and not under the current node.
    window.SelectChildItem("Summary Information");
    EXPECT_EQ(window.lstDiagMain->currentItem(), Node(kReaders));
    list = ListOf(Shown());
    list->setCurrentItem(nullptr);
    Press(list, Qt::Key_Return);
    EXPECT_EQ(window.lstDiagMain->currentItem(), Node(kReaders));
    window.lstDiagMain->setCurrentItem(nullptr);
    // "Diagnostics" exists in the tree, yet without a current node there are no children to
    // search.
    window.SelectChildItem("Diagnostics");
    EXPECT_EQ(window.lstDiagMain->currentItem(), nullptr);
}

// Feeds the page with reports of the reader names and compares the rows it makes of them.
TEST_F(DiagTest, TheDriversPageListsTheReaderNames)
{
    auto& window = Open();
    // Goes to the parent first, because the drivers page is made anew at each visit and so takes
    // up the latest answer. A wrong page gives nullopt, which equals no list, not even an empty
    // one.
    auto readers = [&]() -> std::optional<std::vector<QString>> {
        window.lstDiagMain->setCurrentItem(Node(kReaders));
        window.lstDiagMain->setCurrentItem(Node(kDrivers));
        auto* page = qobject_cast<PCSCDrivers*>(Shown());
        if (!page)
            return std::nullopt;
        std::vector<QString> rows;
        for (int i = 0; i < page->lbxPCSCDrivers->count(); ++i)
            rows.push_back(page->lbxPCSCDrivers->item(i)->text());
        // The first row is current from the start, also when it is the one empty row.
        EXPECT_EQ(page->lbxPCSCDrivers->currentRow(), 0);
        return rows;
    };
    // Without the library's file: one empty row.
    EXPECT_EQ(readers(), std::vector<QString>{QString()});
    // Names are separated by commas and each loses its last character, whatever it is: "A1"
    // becomes "A" and "B2" becomes "B".
    Answer("GetPnPSCReaderNames", "A1,B2");
    EXPECT_EQ(readers(), (std::vector<QString>{"A", "B"}));
    Answer("GetPnPSCReaderNames", "");
    EXPECT_EQ(readers(), std::vector<QString>{QString()});
    // The first name loses \x01. "Lecteur \xC3\xA9" loses the second byte of its last letter, and
    // the byte left over shows as a Latin-1 character. The part between the two commas stays as an
    // empty row, and "Z" loses its single character and becomes empty too.
    Answer("GetPnPSCReaderNames", "Virtual PCD 00 00\x01,Lecteur \xC3\xA9,,Z");
    EXPECT_EQ(readers(), (std::vector<QString>{"Virtual PCD 00 00", QString::fromLatin1("Lecteur \xC3"), "", ""}));
    std::string twelve;
    std::vector<QString> names;
    // Builds "Reader A;,Reader B;" and so on up to "Reader L;". The semicolon is the character
    // that gets cut, so the expected names go without it.
    for (int i = 0; i < 12; ++i) {
        twelve += (i ? "," : "") + std::string("Reader ") + char('A' + i) + ";";
        names.push_back(QString("Reader ") + char('A' + i));
    }
    Answer("GetPnPSCReaderNames", twelve);
    EXPECT_EQ(readers(), names);

    Answer("GetPnPSCReaderNames", "Virtual PCD 00 00;,Virtual PCD 00 01;");
    EXPECT_EQ(readers(), (std::vector<QString>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
    window.lstDiagMain->scrollToItem(Node(kDrivers));
    ExpectShownWhole(window, "pcsc-drivers");
    window.lstDiagMain->setCurrentItem(Node(kDiagnostics));
    ExpectShownWhole(window, "diagnostics-page");
}

// The window finds pages for its nodes whether or not a node's text is translated; here some texts
// are German and others stay English.
TEST_F(DiagTest, ATranslatedTreeFindsItsPages)
{
    // The German translation is incomplete: it does not ship beside the program.
    EXPECT_EQ(qtapp::InstallTranslator(*QApplication::instance(), "vrlDiag", "de_DE"), nullptr);
    QTranslator german;
    ASSERT_TRUE(german.load(DIAG_GERMAN_QM));
    // Installed before the window is made, since the window takes its texts while it is built.
    QApplication::installTranslator(&german);
    auto& window = Open();
    EXPECT_EQ(window.windowTitle(), "Vorlent Diagnoseprogramm");
    // Every node, translated or not, shows its page, in the tree's order.
    const char* pages[] = {"ImplVorlentIncForm",    "ImplDiagnosticForm",        "ImplQuickCheckForm",
                           "ImplPCSCEnvrmtForm",    "ImplFileChkPCSCEnvrmt",     "diag::ImplTestPCSCEnvrmt",
                           "ImplMdlwareForm",       "ImplFileChkMdlware",        "diag::ImplTestMdlwareForm",
                           "ImplSmartCardReader",   "ImplPCSCDrivers",           "ImplSummaryInfo"};
    QStringList texts;
    int index = 0;
    for (QTreeWidgetItemIterator it(window.lstDiagMain); *it; ++it, ++index) {
        // Stops before the index passes the end of the table; the comparison after the loop
        // catches a tree that is too short.
        ASSERT_LT(index, static_cast<int>(std::size(pages)));
        texts << (*it)->text(0);
        window.lstDiagMain->setCurrentItem(*it);
        EXPECT_STREQ(Shown()->metaObject()->className(), pages[index]) << (*it)->text(0).toStdString();
    }
    EXPECT_EQ(index, static_cast<int>(std::size(pages)));
    // One text known to be German shows that the translation took effect and the loop did not just
    // pass over an English tree.
    EXPECT_TRUE(texts.contains(u"\u00DCbersicht"_qs)) << texts.join(", ").toStdString();
    // A page's row moves the tree to its node.
    window.lstDiagMain->setCurrentItem(window.lstDiagMain->topLevelItem(0)->child(0));
    QTreeWidget* list = ListOf(Shown());
    // The row's text and the node's text come from separate places and must be translated alike,
    // or the lookup by text would fail.
    list->setCurrentItem(list->topLevelItem(1));
    Press(list, Qt::Key_Return);
    EXPECT_STREQ(Shown()->metaObject()->className(), "ImplSummaryInfo");
    // The application holds a pointer to this local object, and the tests after this one expect
    // English texts.
    QApplication::removeTranslator(&german);
}

// A page that is hidden during a resize must have the right size already when it is shown next.
TEST_F(DiagTest, AResizeAlsoResizesHiddenPages)
{
    auto& window = Open();
    window.lstDiagMain->setCurrentItem(Node(kQuick));
    window.lstDiagMain->setCurrentItem(Node(kSummary));
    window.resize(900, 700);
    // Lets the pending layout work finish before the sizes are read.
    QApplication::processEvents();
    const QSize stack = window.DiagMainStack->frameSize();
    EXPECT_GT(stack.width(), 400);
    const auto pages = window.DiagMainStack->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    // The six pages made with the window are enough to reach this number.
    EXPECT_GE(pages.size(), 6);
    for (QDialog* page : pages)
        EXPECT_EQ(page->size(), stack) << page->objectName().toStdString();
}

// The stack as a list of its pages' class names, in stack order.
std::vector<std::string> StackedPages(const QStackedWidget* stack)
{
    // The meta object names the class the page was made as, so an Impl class is told from the form
    // it derives from.
    std::vector<std::string> names;
    for (int i = 0; i < stack->count(); ++i)
        names.push_back(stack->widget(i)->metaObject()->className());
    return names;
}

// The five pages that are kept, and the drivers page, which is made ahead as well although it is
// deleted once it has been shown and left.
const std::vector<std::string> kMadeWithTheWindow = {"ImplVorlentIncForm",  "ImplDiagnosticForm",
                                                     "ImplPCSCEnvrmtForm",  "ImplMdlwareForm",
                                                     "ImplSmartCardReader", "ImplPCSCDrivers"};

// The pages the first paint does not show come once the window is up: in
// the table's order behind the root page, hidden.
TEST_F(DiagTest, ThePagesMadeWithTheWindowStandBehindTheRootOnceItIsUp)
{
    auto& window = Open();
    QDeadlineTimer deadline(10000);
    // Ends as soon as six pages exist. After ten seconds it gives up, and the comparison below
    // then prints the pages that are there. The 20 ms limit one round of event handling, so the
    // condition is looked at often.
    while (window.DiagMainStack->count() < 6 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(StackedPages(window.DiagMainStack), kMadeWithTheWindow);
    // Adding pages to the stack must not move it away from the root page.
    EXPECT_EQ(Shown(), window.DiagMainStack->widget(0));
    for (int i = 0; i < window.DiagMainStack->count(); ++i) {
        QWidget* page = window.DiagMainStack->widget(i);
        SCOPED_TRACE(page->objectName().toStdString());
        EXPECT_EQ(page->isVisible(), i == 0);
        // A dialog is a window of its own by default; inside the stack it has to be a plain child,
        // or showing it would open it apart from the main window.
        EXPECT_FALSE(page->isWindow());
    }
}

// A node chosen before the window is first painted gets the pages made with
// the window first, and the first paint makes none of them again.
TEST_F(DiagTest, ANodeChosenBeforeTheFirstPaintFindsThePagesMadeOnce)
{
    // Built directly and not shown yet, so that the selection comes before any paint.
    m_window = std::make_unique<ImplDiagMain>();
    ImplDiagMain& window = *m_window;
    window.lstDiagMain->setCurrentItem(Node(kReaders));
    QPointer<QWidget> readers = Shown();
    EXPECT_STREQ(readers->metaObject()->className(), "ImplSmartCardReader");
    // One selection was enough to make the whole set, in the usual order, and not just the page
    // asked for.
    EXPECT_EQ(StackedPages(window.DiagMainStack), kMadeWithTheWindow);

    window.show();
    QDeadlineTimer deadline(10000);
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // repaint() paints at once and sendPostedEvents() delivers what that paint has queued, so
    // pages made a second time would be in the list by now.
    window.repaint();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(StackedPages(window.DiagMainStack), kMadeWithTheWindow);
    EXPECT_EQ(Shown(), readers.data());
    EXPECT_TRUE(readers->isVisible());
}

// Covers the path of the log, the folders made for it and the plain file name used when they
// cannot be made.
TEST_F(DiagTest, TheLogFolderIsMadeOnceUnderTheLocalData)
{
    const auto root = videvov::testing::CurrentRoot();
    const std::string data = (root / "data").string();
    // Moves the local data below the test's own root, so that the user's real folders stay
    // untouched.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    {
        ImplDiagMain window;
        const QString expected = QString::fromStdString(data) + "/Vorlent/Videvov/Diagnostic/Vorlent.log";
        EXPECT_EQ(window.GetLogFilePath(), expected);
        EXPECT_TRUE(std::filesystem::is_directory(root / "data" / "Vorlent" / "Videvov" / "Diagnostic"));
        std::filesystem::remove_all(root / "data");
        // The second call returns the remembered path and does not make the folders again, as the
        // next line shows.
        EXPECT_EQ(window.GetLogFilePath(), expected); // kept, the disk untouched
        EXPECT_FALSE(std::filesystem::exists(root / "data"));
    }
    {
        ImplDiagMain window; // the folders exist already
        EXPECT_TRUE(window.GetLogFilePath().endsWith("/Diagnostic/Vorlent.log"));
    }
    // A file where a folder should be.
    std::filesystem::remove_all(root / "data");
    std::filesystem::create_directories(root / "data");
    // A regular file takes the name of the first folder, so the folders cannot be made, and the
    // path falls back to the bare file name, relative to the working directory.
    std::ofstream(root / "data" / "Vorlent") << "in the way";
    EXPECT_EQ(ImplDiagMain().GetLogFilePath(), "Vorlent.log");
    // No home at all.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Without XDG_DATA_HOME the data folder is derived from HOME, so both have to go.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(ImplDiagMain().GetLogFilePath(), "Vorlent.log");
    // The value was copied into a string above, as the pointer from getenv need not survive
    // unsetenv. A HOME that was missing or empty before is left unset.
    if (!home.empty())
        setenv("HOME", home.c_str(), 1);
}

// Puts a small shell script in the place of the help viewer and reads back the arguments it was
// started with.
TEST_F(DiagTest, F1StartsTheHelpViewerWithTheCollection)
{
    const auto root = videvov::testing::CurrentRoot();
    const auto log = root / "viewer.log";
    const auto viewer = root / "assistant";
    // The script writes to a .part file and renames it, so the log appears with its full content;
    // the loop below waits for nothing but its existence. Streaming a path puts it in quotes,
    // which the shell accepts. The temporary stream closes at the end of the statement, so the
    // script is complete before it is run.
    std::ofstream(viewer) << "#!/bin/sh\necho \"$@\" > " << log << ".part && mv " << log << ".part " << log << "\n";
    // A newly written file is not executable; this adds the permission.
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
    setenv("VIDEVOV_ASSISTANT", viewer.c_str(), 1);
    auto& window = Open();
    window.helpHelptAction->trigger(); // returns at once; the viewer is not waited for
    QDeadlineTimer deadline(10000);
    while (!std::filesystem::exists(log) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    unsetenv("VIDEVOV_ASSISTANT");
    std::ifstream in(log);
    std::string arguments;
    std::getline(in, arguments);
    // echo joins the arguments with single blanks, so option and file appear as one line. If the
    // script never ran, the string is empty and this fails.
    EXPECT_EQ(arguments, "-collectionFile " + (qtapp::GetApplicationDirectory() + "/vrlDiag.qhc").toStdString());
    // Without a viewer nothing is reported.
    setenv("VIDEVOV_ASSISTANT", (root / "missing").c_str(), 1);
    window.mnuHelp_Click();
    unsetenv("VIDEVOV_ASSISTANT");
}

// Checks size and transparency of images looked up by name, then the icon of the window.
TEST_F(DiagTest, ImagesOfTheCollection)
{
    const struct {
        const char* name;
        QSize size;
        bool alpha;
    } images[] = {
        {"vrlAbout.png", {125, 120}, true},
        {"closedfolder.png", {15, 15}, true},
        {"OpenFolder.png", {16, 16}, true},
        {"Diagnostic.png", {16, 16}, false}, // 256 colours
        {"Quickchecks.png", {20, 20}, true},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        const QImage picture = PixmapFromCollection(image.name).toImage();
        EXPECT_EQ(picture.size(), image.size);
        EXPECT_EQ(picture.hasAlphaChannel(), image.alpha);
        // Lookup is case-sensitive: "VRLABOUT.PNG" finds nothing although "vrlAbout.png" does.
        EXPECT_TRUE(PixmapFromCollection(QString(image.name).toUpper()).isNull());
    }
    auto& window = Open();
    // QIcon shrinks an image to the size asked for but does not enlarge it, so the exact size
    // shows that the icon has at least 32 by 32 pixels.
    EXPECT_EQ(window.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
}

} // namespace
} // namespace diagtest
