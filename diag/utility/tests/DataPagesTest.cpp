/*
 * Runs the data pages and result views against canned answers and compares what their lists, texts
 * and log entries hold. A test writes an entry's answer with Answer(), selects a tree node or
 * calls a view's slot, and then reads the widgets back through RowsOf(). The page tests go through
 * the real main window, so it has to be open before a node is selected. The view tests use a
 * stacked widget of their own as the result area. Removing the library's link during a test shows
 * what a page does without it.
 */
#include "DataPages.h"
#include "DiagFixture.h"
#include "ResultViews.h"

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>

#include <stdexcept>

namespace diagtest {
namespace {

using Rows = std::vector<QStringList>;

// Every row with all its columns, trailing empty ones dropped.
Rows RowsOf(QTreeWidget* list)
{
    Rows rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList row;
        for (int c = 0; c < list->columnCount(); ++c)
            row << list->topLevelItem(i)->text(c);
        // Dropping the empty end turns a blank row into an empty list, so Rows(5) stands for five
        // blank rows. An empty column before a filled one is kept: "a", "", "c", "" becomes "a",
        // "", "c".
        while (!row.isEmpty() && row.back().isEmpty())
            row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

// Select() needs the window from Open(), and returns the page the window shows after the
// selection.
class DataPagesTest : public DiagTest {
protected:
    QWidget* Select(const Path& path)
    {
        QTreeWidgetItem* node = Node(path);
        EXPECT_NE(node, nullptr);
        // Setting the node that is already current signals nothing, so the page would not be made
        // again. Tests that want a fresh page select another node first.
        m_window->lstDiagMain->setCurrentItem(node);
        return Shown();
    }
    // A copy of a fixture library under the test's root.
    static std::string Copy(const char* fixture, const std::filesystem::path& relative)
    {
        const auto target = videvov::RootDir() / relative;
        std::filesystem::create_directories(target.parent_path());
        // Throws if the target exists, so each copy within a test needs its own path.
        std::filesystem::copy_file(fixture, target);
        return target.string();
    }
};

TEST_F(DataPagesTest, FileChecksShowEachFilesVersionBlock)
{
    const std::string umlaut = Copy(FIXTURE_DLL, u8"Pr\u00FCfung/libvrlCk.so");
    const std::string small = Copy(FIXTURE_DLL, "cannot find file");
    const std::string capital = Copy(FIXTURE_DLL, "Cannot Find File");
    // The words "cannot find file" in lower case mark an entry as missing: the copy named so
    // exists, yet its row has no version. The capitalised name is read like other files. The comma
    // at the end yields one more, empty name and thus the empty last row.
    const std::string list = std::string(FIXTURE_DLL) + "," + FIXTURE_FONT + "," + FIXTURE_DRIVER + "," + FIXTURE_NONE
                             + ",libvrlCMB.so cannot find file," + small + "," + capital + "," + umlaut
                             + ",/no/such/file,";
    const QStringList dll = {"v5.2.26.0", "NT-Win32", "DLL"};
    const Rows expected = {
        QStringList{FIXTURE_DLL} + dll,
        {FIXTURE_FONT, "v0.0.0.0", "Unknown", "Font", "Keyboard drv"},
        {FIXTURE_DRIVER, "v1.2.3.4", "DOS-Win32", "Driver", "Installable"},
        {FIXTURE_NONE},
        {"libvrlCMB.so cannot find file"},
        {QString::fromStdString(small)},
        QStringList{QString::fromStdString(capital)} + dll,
        QStringList{QString::fromUtf8(umlaut.c_str())} + dll,
        {"/no/such/file"},
        {},
    };
    // Both pages get the same list and must show the same rows; they differ in the library entry
    // they call and in their node.
    const struct {
        const char* entry;
        Path node;
    } pages[] = {{"GetMiddlewareFiles", kMiddlewareFiles}, {"GetBaseComponentFiles", kPcscFiles}};
    Open();
    for (const auto& page : pages) {
        SCOPED_TRACE(page.entry);
        Answer(page.entry, list);
        QTreeWidget* files = Select(page.node)->findChild<QTreeWidget*>();
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->columnCount(), 5);
        EXPECT_EQ(RowsOf(files), expected);
        EXPECT_FALSE(files->isSortingEnabled());
        EXPECT_EQ(Reports().back(), list); // logged as received
    }
    // One report for each of the two pages selected.
    EXPECT_EQ(Reports().size(), 2u);
    ExpectShownWhole(*m_window, "file-checks");

    // Without the library: one empty row, and an empty report.
    std::filesystem::remove(win::LibraryDir() / "libvrlDiag.so");
    EXPECT_EQ(RowsOf(Select(kMiddlewareFiles)->findChild<QTreeWidget*>()), Rows{{}});
    EXPECT_EQ(Reports().back(), "");
}

TEST_F(DataPagesTest, FileCheckWordTables)
{
    // The whole value is matched, not its halves: 0x40004 has a name, but 0x40000 with the same
    // upper half is unknown.
    EXPECT_EQ(diag::FileOsName(0x40004), "NT-Win32");
    EXPECT_EQ(diag::FileOsName(0x20002), "OS/2-16 PM-16");
    EXPECT_EQ(diag::FileOsName(0x30003), "OS/2-16 PM-32");
    EXPECT_EQ(diag::FileOsName(0x10001), "DOS-Win16");
    EXPECT_EQ(diag::FileOsName(0x40000), "Unknown");
    EXPECT_EQ(diag::FileOsName(0), "Unknown");
    // The position in the table is the type value. The gap at 6 and the value 8 past the last name
    // both give "Unknown".
    const char* types[] = {"Unknown", "App", "DLL", "Driver", "Font", "VxD", "Unknown", "Lib", "Unknown"};
    for (quint32 i = 0; i < std::size(types); ++i)
        EXPECT_EQ(diag::FileTypeName(i), types[i]) << i;
    // Here the values without a name, 0 and 11, give an empty text instead of "Unknown".
    const char* subtypes[] = {"",          "Printer drv", "Keyboard drv", "Language drv", "Display drv", "Mouse drv",
                              "Network drv", "System drv", "Installable",  "Sound drv",    "Comm drv",    ""};
    for (quint32 i = 0; i < std::size(subtypes); ++i)
        EXPECT_EQ(diag::FileSubtypeName(i), subtypes[i]) << i;
    // The largest value must be turned away by a range check and not be used as an index.
    EXPECT_EQ(diag::FileSubtypeName(0xFFFFFFFF), "");
}

TEST_F(DataPagesTest, DriversPageShowsTheSelectedReadersBlock)
{
    std::string info;
    // 44 fields, f0 to f43, make two blocks of 22, one for each reader: six pairs for the device
    // list, then five for the driver list.
    for (int i = 0; i < 44; ++i)
        info += (i ? "|" : "") + std::string("f") + std::to_string(i);
    Answer("GetPnPSCReaderNames", "Virtual PCD 00 00 ,Virtual PCD 00 01 ");
    Answer("GetPnPReaderInfo", info);
    auto& window = Open();
    auto block = [](ImplPCSCDrivers* page) {
        return std::make_pair(RowsOf(page->lstDeviceInfo), RowsOf(page->lstDriverInfo));
    };
    // The rows expected for the block that starts at the given field. For 22 the device rows run
    // from f22, f23 to f32, f33 and the driver rows from f34, f35 to f42, f43.
    auto fields = [](int first) {
        Rows device, driver;
        for (int j = 0; j < 6; ++j)
            device.push_back({QString("f%1").arg(first + 2 * j), QString("f%1").arg(first + 2 * j + 1)});
        for (int j = 0; j < 5; ++j)
            driver.push_back({QString("f%1").arg(first + 12 + 2 * j), QString("f%1").arg(first + 13 + 2 * j)});
        return std::make_pair(device, driver);
    };
    Select(kReaders);
    auto* page = qobject_cast<ImplPCSCDrivers*>(Select(kDrivers));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->lbxPCSCDrivers->count(), 2);
    EXPECT_EQ(block(page), fields(0));
    EXPECT_EQ(Reports().size(), 1u); // one call per selection, the names not logged
    page->lbxPCSCDrivers->setCurrentRow(1);
    EXPECT_EQ(block(page), fields(22));
    page->lbxPCSCDrivers->setCurrentRow(0);
    EXPECT_EQ(block(page), fields(0));
    // The first report came with the page itself, the other two with the two changes of row.
    EXPECT_EQ(Reports().size(), 3u);
    EXPECT_FALSE(page->lstDeviceInfo->isSortingEnabled());
    page->tabWdgtPCSCDrivers->setCurrentIndex(1);
    ExpectShownWhole(window, "drivers-driver-tab");

    // A short text leaves the later rows empty; a ":" inside a field shifts the rest.
    Answer("GetPnPReaderInfo", "Name,Reader;Vendor:Acme|Serial|12:34");
    // Row 0 is already current, so the selection has to leave it and come back before the new
    // answer is read for it.
    page->lbxPCSCDrivers->setCurrentRow(1);
    page->lbxPCSCDrivers->setCurrentRow(0);
    // The comma, semicolon, colon and bar all separate fields. "12:34" therefore becomes two,
    // which puts "12" beside "Serial" and leaves "34" alone in the next row.
    const Rows device = {{"Name", "Reader"}, {"Vendor", "Acme"}, {"Serial", "12"}, {"34"}, {}, {}};
    EXPECT_EQ(RowsOf(page->lstDeviceInfo), device);
    EXPECT_EQ(RowsOf(page->lstDriverInfo), Rows(5));
    EXPECT_EQ(page->lstDriverInfo->topLevelItemCount(), 5);

    // Without the library: one empty name, selected, and empty rows.
    std::filesystem::remove(win::LibraryDir() / "libvrlDiag.so");
    // Leaving the node and returning makes a new page, which now has no library to ask.
    Select(kReaders);
    page = qobject_cast<ImplPCSCDrivers*>(Select(kDrivers));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->lbxPCSCDrivers->count(), 1);
    EXPECT_EQ(page->lbxPCSCDrivers->item(0)->text(), "");
    EXPECT_EQ(page->lbxPCSCDrivers->currentRow(), 0);
    EXPECT_EQ(RowsOf(page->lstDeviceInfo), Rows(6));
    EXPECT_EQ(RowsOf(page->lstDriverInfo), Rows(5));
}

TEST_F(DataPagesTest, SummaryRecords)
{
    // The bar separates fields just as the semicolon does. The empty field between two semicolons
    // leaves no trace in the rows, whereas a semicolon at the end adds an empty row, and so does
    // an empty text.
    const struct {
        const char* text;
        Rows rows;
    } cases[] = {
        {"OS;Debian|Videvov Client;Product Not Found;;pcsc-lite;1.9.9-2",
         {{"OS", "Debian"}, {"Videvov Client", "Product Not Found"}, {"pcsc-lite", "1.9.9-2"}}},
        {"OS;Debian;", {{"OS", "Debian"}, {}}},
        {"Z;1;A;2", {{"Z", "1"}, {"A", "2"}}}, // the text's order, not sorted
        {"", {{}}},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Answer("GetSummaryInfo", c.text);
        Select(kReaders); // every selection of the node makes the page anew
        auto* page = qobject_cast<ImplSummaryInfo*>(Select(kSummary));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(RowsOf(page->lstSummaryInfo), c.rows);
        EXPECT_EQ(Reports().back(), c.text);
    }
    Answer("GetSummaryInfo", "Operating System;Debian GNU/Linux 12 (bookworm);Videvov Client;1.0.0.0;pcsc-lite;1.9.9-2");
    Select(kReaders);
    Select(kSummary);
    ExpectShownWhole(*m_window, "summary");
}

// A test page's result area and buttons.
class ResultViewsTest : public DiagTest {
protected:
    void SetUp() override
    {
        // The base goes first: it links the library and sets the log's folder before Open() makes
        // the window.
        DiagTest::SetUp();
        Open();
        m_area = new QStackedWidget;
        m_area->resize(400, 300);
        m_page.reset(m_area);
    }
    // Owned by m_page, so it dangles once a test resets that pointer.
    QStackedWidget* m_area = nullptr;
    std::unique_ptr<QWidget> m_page;
};

TEST_F(ResultViewsTest, RazStateOnAndOffReadsTwice)
{
    diag::ResultViews views(m_area, diag::ResultViews::Style::Middleware);
    QPushButton raz("RAZ State"), other("CSP");
    // A checkable button emits toggled() on both clicks, so switching it off runs the slot a
    // second time.
    raz.setCheckable(true);
    QObject::connect(&raz, &QPushButton::toggled, [&] { views.onCamstateclick(&raz, {&other}); });
    Answer("GetCAMState", "first <b>state</b>");
    other.setDown(true);
    raz.click();
    // A QPointer turns null when its object is deleted, which tells a destroyed view from a hidden
    // one.
    QPointer<QDialog> first = views.View(diag::ResultViews::CamState);
    ASSERT_FALSE(first.isNull());
    Answer("GetCAMState", "second");
    raz.click();
    EXPECT_TRUE(first.isNull()); // the previous view is gone
    auto* view = qobject_cast<CAMStateForm*>(views.View(diag::ResultViews::CamState));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->txtCAMStateForm->toPlainText(), "second");
    EXPECT_EQ(view->txtCAMStateForm->palette().color(QPalette::Base), QColor(240, 238, 220));
    EXPECT_EQ(m_area->currentWidget(), view);
    // click() itself leaves a button up, so the down state seen here was set by the slot.
    EXPECT_TRUE(raz.isDown());
    EXPECT_FALSE(other.isDown());
    EXPECT_EQ(Reports(), (std::vector<std::string>{"first <b>state</b>", "second"}));
}

TEST_F(ResultViewsTest, TheReaderViewLiesOverTheStateView)
{
    auto* views = new diag::ResultViews(m_area, diag::ResultViews::Style::Over);
    QPushButton state("SCRM State"), reader("Reader");
    Answer("GetSCRMState", "pcscd answers");
    Answer("GetSCRMReaderInfo", "a|b|c|d|e");
    views->onSCstateclick(&state, {&reader});
    EXPECT_TRUE(state.isDown());
    auto* stateView = qobject_cast<DiagCommonForm*>(views->View(diag::ResultViews::ScrmState));
    ASSERT_NE(stateView, nullptr);
    EXPECT_EQ(stateView->txtDgCmnForm->toPlainText(), "pcscd answers");
    EXPECT_EQ(stateView->txtDgCmnForm->palette().color(QPalette::Base), QColor(236, 233, 216));
    views->onSCReaderclick(&reader, {&state});
    auto* readerView = qobject_cast<SCRMReaderInfo*>(views->View(diag::ResultViews::ScrmReaderInfo));
    ASSERT_NE(readerView, nullptr);
    EXPECT_EQ(m_area->currentWidget(), readerView);
    EXPECT_EQ(views->View(diag::ResultViews::ScrmState), stateView); // still behind it
    // The state view is still a page of the stack, not merely alive.
    EXPECT_GE(m_area->indexOf(stateView), 0);
    EXPECT_TRUE(reader.isDown());
    EXPECT_FALSE(state.isDown());
    // Five fields still give seven rows, the last two blank.
    EXPECT_EQ(RowsOf(readerView->lstSCRMReaderInfo), (Rows{{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {}, {}}));

    // Resizing follows the area; deleting the page deletes the views.
    m_area->resize(500, 350);
    views->ResizeAll();
    EXPECT_EQ(stateView->size(), m_area->frameSize());
    QPointer<QDialog> watched = readerView;
    m_page.reset();
    EXPECT_TRUE(watched.isNull());
}

TEST_F(ResultViewsTest, ReaderInformationRows)
{
    // The first seven fields get a row each, and missing ones leave blank rows. From the eighth
    // on, fields go in pairs: f7 and f8 share a row, and f9 starts the next. The colon separates
    // like the bar.
    const struct {
        const char* text;
        Rows rows;
    } cases[] = {
        {"", Rows(7)},
        {"f0|f1|f2|f3|f4", {{"f0"}, {"f1"}, {"f2"}, {"f3"}, {"f4"}, {}, {}}},
        {"f0|f1|f2:f3|f4|f5|f6|f7|f8|f9",
         {{"f0"}, {"f1"}, {"f2"}, {"f3"}, {"f4"}, {"f5"}, {"f6"}, {"f7", "f8"}, {"f9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QTreeWidget list;
        list.setColumnCount(2);
        // Switched on so that the check below shows FillReaderInfo() switching it off; sorting
        // would break the order of the fields.
        list.setSortingEnabled(true);
        diag::FillReaderInfo(&list, c.text);
        EXPECT_EQ(RowsOf(&list), c.rows);
        EXPECT_FALSE(list.isSortingEnabled());
    }
}

TEST_F(ResultViewsTest, AFailingRunStillRestoresTheArrow)
{
    diag::ResultViews views(m_area, diag::ResultViews::Style::Middleware);
    QPushButton own("own");
    // Starts as the arrow, so the wait cursor can only have been seen by the callback during the
    // run.
    Qt::CursorShape during = Qt::ArrowCursor;
    // The exception must not leave Run(): the view comes back with the text written before the
    // throw, and the cursor is restored.
    QDialog* view = views.Run(
        1, [] { return new CAMStateForm; },
        [&](QDialog* made) {
            during = m_window->DiagMainStack->cursor().shape();
            static_cast<CAMStateForm*>(made)->txtCAMStateForm->setPlainText("so far");
            throw std::runtime_error("entry failed");
        },
        &own, {});
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(m_window->DiagMainStack->cursor().shape(), Qt::ArrowCursor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<CAMStateForm*>(view)->txtCAMStateForm->toPlainText(), "so far");
}

} // namespace
} // namespace diagtest
