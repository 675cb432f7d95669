/*
 * Checks the two pages that run diagnostic tests, from the text a plug-in reports to the rows on
 * the screen and the entry in the log. The parser tests work on plain strings. The page tests link
 * plug-ins into the library folder, set up simulated readers, press the page's buttons and look at
 * the result view and at Reports(), the texts logged so far. TestPagesTest uses a CSP library with
 * fixed answers, while RealPluginPagesTest runs the real plug-ins against a demo card. Links,
 * readers and answers must be in place before the button that needs them is pressed.
 */
#include "DemoCard.h"
#include "DiagFixture.h"
#include "PageForms.h"
#include "TestPages.h"

#include "cardcsp/cardcsp.h"
#include "cardcsp/testing.h"
#include "cardsim/FileSystemLayouts.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "win/errors.h"
#include "win/registry.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

using diagtest::DiagTest;
using diagtest::kMiddlewareTests;
using diagtest::kPcscTests;

// Calls the parsers directly, without a window or a plug-in.
TEST(TestPageParsers, SplitTheReportsIntoRows)
{
    using diag::Rows;
    // An empty report gives no row at all, not one empty row.
    EXPECT_EQ(diag::IopConnectRows(""), Rows{});
    // A semicolon ends a row and a bar splits its columns. The blank after the bar stays in the
    // text, and the last semicolon does not start another row.
    EXPECT_EQ(diag::IopConnectRows("A| Card Connection Successful;B| Unable to connect to card: No card.;"),
              (Rows{{"A", " Card Connection Successful"}, {"B", " Unable to connect to card: No card."}}));
    // A failed listing has the same form as a result, so it becomes one row with the message on
    // the left and the reason on the right.
    EXPECT_EQ(diag::IopConnectRows("IOP Failed to list readers. | Error: bad file;"),
              (Rows{{"IOP Failed to list readers. ", " Error: bad file"}}));
    // Takes the first column in the order of the report, and a reader whose test failed is listed
    // as well.
    EXPECT_EQ(diag::ReaderNames("A| ok;B| no: x;C| ok;"), (QStringList{"A", "B", "C"}));

    EXPECT_EQ(diag::CardRows(""), Rows{});
    // The labels are cut off and the blank after each colon stays, so "Card: One" gives " One". In
    // the longer report below, ",Card:" starts the next row, and a manufacturer left empty comes
    // out as that single blank.
    EXPECT_EQ(diag::CardRows("Card: One|MTManufacturer: Maker"), (Rows{{" One", " Maker"}}));
    // A listing failure after one card: the card, the notice and the description.
    EXPECT_EQ(diag::CardRows("Card: One|MTManufacturer: Maker,Card: IOP Failed to list cards. | Manufacturer: "
                             ",Card: It broke|MTManufacturer: "),
              (Rows{{" One", " Maker"}, {" IOP Failed to list cards. ", " "}, {" It broke", " "}}));
}

// Runs the real IOP plug-in over simulated readers, with a CSP library that answers in a known
// form, and counts the error boxes.
class TestPagesTest : public DiagTest {
protected:
    // This function hides the one of the base class, which therefore has to be called by name.
    static void SetUpTestSuite()
    {
        DiagTest::SetUpTestSuite();
        // Points the PC/SC client library at a socket that does not exist, so readers attached to
        // this machine cannot mix with the simulated ones.
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    }
    static void TearDownTestSuite() { unsetenv("PCSCLITE_CSOCK_NAME"); }

    void SetUp() override
    {
        DiagTest::SetUp();
        // create_symlink throws if the link is there already, so each test has to start with a
        // library folder that does not hold it.
        std::filesystem::create_symlink(IOP_PLUGIN, win::LibraryDir() / "libvrlIOPDiag.so");
        std::filesystem::create_symlink(CSP_LIBRARY, win::LibraryDir() / "libvrlCspDiag.so");
        // Counts the calls and shows no box, since nobody would be there to close one.
        diag::ShowListReaderError = [](QWidget*) { ++boxes; };
        boxes = 0;
    }

    // Opens the window and goes to the middleware tests. This page is deleted when another node is
    // selected, so the reference must not be used after that.
    diag::ImplTestMdlwareForm& Page()
    {
        Open();
        m_window->lstDiagMain->setCurrentItem(Node(kMiddlewareTests));
        auto* page = qobject_cast<diag::ImplTestMdlwareForm*>(Shown());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    // Reads one column from top to bottom as displayed, so the sort order of the list is part of
    // the result.
    static QStringList Column(QTreeWidget* list, int column)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(column);
        return texts;
    }

    // Each reader gets a standard card of its own. The order of the names is the order in which
    // the readers are added.
    static void AddReaders(const std::vector<std::string>& names)
    {
        for (const auto& name : names)
            iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), name);
    }

    // Static, because the lambda set as the hook captures nothing and can reach no member of the
    // test object. SetUp sets it back to 0 for each test.
    static inline int boxes = 0;
};

// Goes through no reader, one reader and three readers that are not added in alphabetical order.
TEST_F(TestPagesTest, ReaderListsShowEveryReaderAndNoEmptyRow)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"Reader A"}, {"Reader A", "Reader C", "Reader B"}};
    for (const auto& readers : cases) {
        SCOPED_TRACE(readers.size());
        // The simulated readers are kept in this file, so removing it clears those of the round
        // before.
        std::filesystem::remove(iop::CSimulatedReaders::ConfigFile());
        AddReaders(readers);
        auto& page = Page();
        // click() runs the connected slots before it returns, so the view can be examined at once.
        page.PushBtnIOP_connect->click();
        auto* connect = qobject_cast<diag::IOPConnect*>(page.Views().View(diag::ImplTestMdlwareForm::IopConnect));
        ASSERT_NE(connect, nullptr);
        QStringList sorted;
        for (const auto& name : readers)
            sorted << QString::fromStdString(name);
        // Copied before the sort, as the two lists differ: for readers added as A, C, B the
        // connection view shows A, B, C and the card access view A, C, B.
        QStringList inOrder = sorted;
        sorted.sort();
        EXPECT_EQ(Column(connect->lstIOPConnect, 0), sorted);
        for (const QString& result : Column(connect->lstIOPConnect, 1))
            EXPECT_EQ(result, " Card Connection Successful");

        page.PushBtnCspCardacc->click();
        auto* access = qobject_cast<diag::ImplCSPAccess*>(page.Views().View(diag::ImplTestMdlwareForm::CspAccess));
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(Column(access->lstCSPAccess, 0), inOrder);
        // Having no reader is not an error, so the first round must not raise the box either.
        EXPECT_EQ(boxes, 0);
    }
}

// A reader without a card: the reason of "Unable to connect to card" shows
// whole inside the view at its opening size, wrapped, without a sideways scroll.
TEST_F(TestPagesTest, AFailedConnectionsReasonShowsInsideTheView)
{
    std::filesystem::remove(iop::CSimulatedReaders::ConfigFile());
    iop::CSimulatedReaders::Add("Empty", std::filesystem::path("/nonexistent/card.image"));
    iop::CSimulatedReaders::Add("Spare PCD 00 01", std::filesystem::path("/nonexistent/card.image"));
    auto& page = Page();
    page.show();
    page.PushBtnIOP_connect->click();
    auto* connect = qobject_cast<diag::IOPConnect*>(page.Views().View(diag::ImplTestMdlwareForm::IopConnect));
    ASSERT_NE(connect, nullptr);
    QTreeWidget* list = connect->lstIOPConnect;
    // Lets the layout settle, since positions and sizes are measured from here on.
    QCoreApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The readers' header and names whole, on one line each.
    EXPECT_GE(list->header()->sectionSize(0), list->header()->sectionSizeHint(0)) << "the header is cut";
    // The rows are sorted by name, so "Empty" comes first and the longer name is in row 1.
    const QModelIndex spare = list->model()->index(1, 0);
    ASSERT_EQ(spare.data().toString(), "Spare PCD 00 01");
    const QAbstractItemView* view = list;
    // "Empty" is a single word and cannot wrap, so an equal height means that the longer name
    // takes one line too.
    EXPECT_EQ(view->sizeHintForIndex(spare).height(), view->sizeHintForIndex(list->model()->index(0, 0)).height())
        << "the reader's name wraps";
    const QString result = list->topLevelItem(0)->text(1);
    EXPECT_TRUE(result.startsWith(" Unable to connect to card: ")) << result.toStdString();
    const QRect cell = list->visualRect(list->model()->index(0, 1));
    EXPECT_LE(cell.right(), list->viewport()->width()) << "the column ends inside the view";
    // Height of the text wrapped to the width of the cell, divided by the line spacing. With a
    // spacing of 17 and a height of 51 that makes 3 lines, and the cell must then be at least 51
    // high. The 10000 just leaves room for any number of lines.
    const int lines = static_cast<int>(list->fontMetrics().boundingRect(QRect(0, 0, cell.width(), 10000),
                                                                       Qt::TextWordWrap, result).height() /
                                       list->fontMetrics().lineSpacing());
    EXPECT_GE(cell.height(), lines * list->fontMetrics().lineSpacing()) << "every line of the reason shows";
    // A maximum of 0 means that there is nothing to scroll sideways.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    page.hide();
}

// "RAZ State" reads the state again at every press, also right after itself,
// and after another test's button.
TEST_F(TestPagesTest, RazStateRunsAtEveryPress)
{
    auto& page = Page();
    // Fetches the view afresh at each call and gives a readable text if it is missing, so a
    // failure prints as a comparison.
    auto shown = [&] {
        auto* view = qobject_cast<CAMStateForm*>(page.Views().View(diag::ResultViews::CamState));
        return view ? view->txtCAMStateForm->toPlainText().toStdString() : std::string("(no view)");
    };
    // Two presses in a row with different answers: a text remembered from the first press would
    // still read "first" after the second.
    for (const char* state : {"first", "second"}) {
        Answer("GetCAMState", state);
        page.PushBtnCAM_state->click();
        EXPECT_EQ(shown(), state);
        // The button stays checked after the second press too, so pressing it again does not
        // switch it off.
        EXPECT_TRUE(page.PushBtnCAM_state->isChecked());
    }
    page.PushBtnIOP_listcards->click();
    Answer("GetCAMState", "third");
    page.PushBtnCAM_state->click();
    EXPECT_EQ(shown(), "third");
    // Three states and the card listing in between; each press adds its own report.
    EXPECT_EQ(Reports().size(), 4u);
}

// The same broken reader list is reported in two ways: as a row in the connection view and as a
// box by the signature test.
TEST_F(TestPagesTest, AReaderListingFailureGivesTheSplitRowAndTheBox)
{
    // The folder may not exist yet, and an ofstream does not create one.
    std::filesystem::create_directories(iop::CSimulatedReaders::ConfigFile().parent_path());
    std::ofstream(iop::CSimulatedReaders::ConfigFile()) << "not a reader line\n";
    auto& page = Page();
    page.PushBtnIOP_connect->click();
    auto* connect = qobject_cast<diag::IOPConnect*>(page.Views().View(diag::ImplTestMdlwareForm::IopConnect));
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ(connect->lstIOPConnect->topLevelItemCount(), 1);
    EXPECT_EQ(connect->lstIOPConnect->topLevelItem(0)->text(0), "IOP Failed to list readers. ");
    EXPECT_TRUE(connect->lstIOPConnect->topLevelItem(0)->text(1).startsWith(" Error: "));
    page.PushBtnCspCardSign->click();
    auto* sign = qobject_cast<diag::ImplCSPSignature*>(page.Views().View(diag::ImplTestMdlwareForm::CspSign));
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(sign->lstCSPSignature->topLevelItemCount(), 0);
    // Exactly one box after both presses: the signature test raised it, while the connection test
    // put its failure into the row.
    EXPECT_EQ(boxes, 1);
}

TEST_F(TestPagesTest, SelectingAReaderRunsTheCardTestWithItsNameAndLogsItUnchanged)
{
    // The percent sign would show if the name were used as a format string, and the two UTF-8
    // bytes would show a wrong conversion on the way to the plug-in or to the log.
    const std::string name = "Leser 100% \xC3\xBC";
    AddReaders({"Reader A", name});
    auto& page = Page();
    page.PushBtnCspCardacc->click();
    auto* access = qobject_cast<diag::ImplCSPAccess*>(page.Views().View(diag::ImplTestMdlwareForm::CspAccess));
    ASSERT_NE(access, nullptr);
    ASSERT_EQ(access->lstCSPAccess->topLevelItemCount(), 2);
    // Selecting the row starts the test. The list keeps the order of adding, so row 1 is the
    // reader with the special name.
    access->lstCSPAccess->setCurrentItem(access->lstCSPAccess->topLevelItem(1));
    // The library answers with a fixed word and the input it was given, so this text shows exactly
    // what reached it.
    EXPECT_EQ(access->txtCSPAccess->toPlainText(), QString::fromStdString("card " + name));
    diagtest::ExpectShownWhole(*m_window, "csp-card-access");

    page.PushBtnCspCardSign->click();
    auto* sign = qobject_cast<diag::ImplCSPSignature*>(page.Views().View(diag::ImplTestMdlwareForm::CspSign));
    ASSERT_NE(sign, nullptr);
    sign->lstCSPSignature->setCurrentItem(sign->lstCSPSignature->topLevelItem(1));
    EXPECT_EQ(sign->txtCSPSignature->toPlainText(), QString::fromStdString("sign " + name));

    // The reader lists are not logged; each selection's report is, byte for byte.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"card " + name, "sign " + name}));
}

TEST_F(TestPagesTest, ConnectAndCardListReportsAreLoggedAndShown)
{
    AddReaders({"Reader A"});
    auto& page = Page();
    page.PushBtnIOP_connect->click();
    diagtest::ExpectShownWhole(*m_window, "iop-connect");
    page.PushBtnIOP_listcards->click();
    auto* cards = qobject_cast<diag::IOPListCards*>(page.Views().View(diag::ImplTestMdlwareForm::IopListCards));
    ASSERT_NE(cards, nullptr);
    // The first row is read below, and the listing has to hold further cards besides the one in
    // the reader.
    ASSERT_GT(cards->lstIOPListCards->topLevelItemCount(), 1);
    EXPECT_EQ(cards->lstIOPListCards->topLevelItem(0)->text(0), " Videvov File System Card");
    EXPECT_FALSE(cards->lstIOPListCards->topLevelItem(0)->text(1).trimmed().isEmpty());
    // Both columns show at once, the manufacturer's header whole in the view.
    const QHeaderView* header = cards->lstIOPListCards->header();
    // Where the second column starts plus the width of its caption must not go past the right edge
    // of the view.
    EXPECT_LE(header->sectionViewportPosition(1) + header->fontMetrics().horizontalAdvance("Manufacturer"),
              cards->lstIOPListCards->viewport()->width());
    const auto reports = Reports();
    // Stops the test before the reports are read by index.
    ASSERT_EQ(reports.size(), 2u);
    // The log takes the report as it came, with the separators that the view splits at.
    EXPECT_EQ(reports[0], "Reader A| Card Connection Successful;");
    // The first 31 characters are the card's name with its label and the bar; what follows is not
    // compared.
    EXPECT_EQ(reports[1].substr(0, 31), "Card: Videvov File System Card|");
}

// Each test's view as it shows its results for a card in a reader: every
// column and caption whole, before and after the press.
TEST_F(TestPagesTest, EveryViewShowsItsResultsWhole)
{
    // The second name is long on purpose, to press against the width of the reader columns.
    AddReaders({"Reader A", "Videvov Simulated Reader with a long name 0"});
    auto& page = Page();
    // The smallest size at which the main window is expected to open.
    m_window->resize(652, 464);
    diagtest::ExpectShownWhole(*m_window, "middleware-tests");
    // The buttons are pressed one after the other on the same page, so each view also has to
    // replace the one before it cleanly.
    for (QPushButton* button : {page.PushBtnCAM_state, page.PushBtnIOP_connect, page.PushBtnIOP_listcards,
                                page.PushBtnPkcs11connect, page.PushBtnCspConnection, page.PushBtnCspCardacc,
                                page.PushBtnCspCardSign}) {
        button->click();
        diagtest::ExpectShownWhole(*m_window, button->objectName().toStdString());
    }
    auto* sign = qobject_cast<diag::ImplCSPSignature*>(page.Views().View(diag::ImplTestMdlwareForm::CspSign));
    ASSERT_NE(sign, nullptr);
    // Row 1 is the reader with the long name, now with the report shown beside the list.
    sign->lstCSPSignature->setCurrentItem(sign->lstCSPSignature->topLevelItem(1));
    diagtest::ExpectShownWhole(*m_window, "csp-signature-selected");

    Answer("GetSCRMState", "pcscd runs");
    Answer("GetSCRMReaderInfo", "Reader A|1|2|3|4|5|6|Card:present");
    // Leaving the middleware page deletes it, so page and sign must not be used from here on.
    m_window->lstDiagMain->setCurrentItem(Node(kPcscTests));
    auto* pcsc = qobject_cast<diag::ImplTestPCSCEnvrmt*>(Shown());
    ASSERT_NE(pcsc, nullptr);
    diagtest::ExpectShownWhole(*m_window, "pcsc-tests");
    for (QPushButton* button : {pcsc->PushBtnSCRM_State, pcsc->PushBtnSCRM_Reader}) {
        button->click();
        diagtest::ExpectShownWhole(*m_window, button->objectName().toStdString());
    }
}

TEST_F(TestPagesTest, ThePcscPageShowsTheStateAndTheReaderViewOverIt)
{
    Answer("GetSCRMState", "pcscd runs");
    // Eight fields separated by bars become eight rows, and a field with a colon is split into two
    // columns: "Card:present" gives "Card" and "present".
    Answer("GetSCRMReaderInfo", "Reader A|1|2|3|4|5|6|Card:present");
    Open();
    m_window->lstDiagMain->setCurrentItem(Node(kPcscTests));
    auto* page = qobject_cast<diag::ImplTestPCSCEnvrmt*>(Shown());
    ASSERT_NE(page, nullptr);

    page->PushBtnSCRM_State->click();
    auto* state = qobject_cast<DiagCommonForm*>(page->TestPCSCStack->currentWidget());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->txtDgCmnForm->toPlainText(), "pcscd runs");
    // click() releases a button when it is done, so it is still down because the page set it so.
    // The button of the view shown before has to come up again, as checked further below.
    EXPECT_TRUE(page->PushBtnSCRM_State->isDown());

    page->PushBtnSCRM_Reader->click();
    auto* readers = qobject_cast<SCRMReaderInfo*>(page->TestPCSCStack->currentWidget());
    ASSERT_NE(readers, nullptr);
    ASSERT_EQ(readers->lstSCRMReaderInfo->topLevelItemCount(), 8);
    EXPECT_EQ(readers->lstSCRMReaderInfo->topLevelItem(0)->text(0), "Reader A");
    EXPECT_EQ(readers->lstSCRMReaderInfo->topLevelItem(7)->text(0), "Card");
    EXPECT_EQ(readers->lstSCRMReaderInfo->topLevelItem(7)->text(1), "present");
    EXPECT_TRUE(page->PushBtnSCRM_Reader->isDown());
    EXPECT_FALSE(page->PushBtnSCRM_State->isDown());
    // Both reports are logged in the order of the presses, with their separators.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"pcscd runs", "Reader A|1|2|3|4|5|6|Card:present"}));
}

// The middleware page over the real CSP and PKCS#11 plug-ins, the card
// provider and vrlPersonalise's demo card.
class RealPluginPagesTest : public TestPagesTest {
protected:
    // Calls the SetUp of DiagTest and passes over that of TestPagesTest, which would link the
    // other CSP library under the same name and make create_symlink throw here. The hook and the
    // counter are therefore set again.
    void SetUp() override
    {
        diagtest::DiagTest::SetUp();
        std::filesystem::create_symlink(IOP_PLUGIN, win::LibraryDir() / "libvrlIOPDiag.so");
        std::filesystem::create_symlink(CSP_PLUGIN, win::LibraryDir() / "libvrlCspDiag.so");
        std::filesystem::create_symlink(CK_PLUGIN, win::LibraryDir() / "libvrlCkDiag.so");
        std::filesystem::create_symlink(VRL_CK, win::LibraryDir() / "libvrlCk.so");
        cardcsp::testing::InstallCardProvider();
        diag::ShowListReaderError = [](QWidget*) { ++boxes; };
        boxes = 0;
        iop::CSimulatedReaders::Add("Reader A", diagtest::WriteDemoCard());
        // The provider stays loaded, as CryptoAPI keeps it; the test answers its PIN prompt.
        m_provider = LoadLibraryA(kCardProviderLibrary);
        // A failed assertion ends SetUp, but TearDown still runs, which is why that one tests the
        // handle for null.
        ASSERT_NE(m_provider, nullptr);
        SetPrompt(&diagtest::Prompt::Answer, &m_prompt);
    }
    void TearDown() override
    {
        // The provider stays loaded after the test and would keep a pointer to m_prompt, which
        // dies with the test object, so the callback is taken back first.
        if (m_provider)
            SetPrompt(nullptr, nullptr);
        unsetenv("SOFTHSM2_CONF");
    }

    // The provider is loaded at run time, so its function is looked up by name. The assertion
    // needs a function that returns void.
    void SetPrompt(CardCspPinPrompt prompt, void* context)
    {
        auto set = reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_provider, "CardCspSetPinPrompt"));
        ASSERT_NE(set, nullptr);
        set(prompt, context);
    }

    HMODULE m_provider = nullptr;
    // Passed to the provider as the context of the callback; it answers the prompt and counts the
    // calls.
    diagtest::Prompt m_prompt;
};

TEST_F(RealPluginPagesTest, TheCspViewsShowTheRealReports)
{
    auto& page = Page();
    page.PushBtnCspConnection->click();
    auto* connect = qobject_cast<diag::CSPConnectForm*>(page.Views().View(diag::ImplTestMdlwareForm::CspConnect));
    ASSERT_NE(connect, nullptr);
    // Kept for the comparison with the log at the end.
    const QString connection = connect->txtCSPConnectForm->toPlainText();
    EXPECT_TRUE(connection.startsWith("CSP Connection Test\n")) << connection.toStdString();
    // Fixes the version line and the start of the algorithm list and leaves open which algorithms
    // follow.
    EXPECT_TRUE(connection.contains("\nCSP version: 2.0\n\nCSP Supported Algorithms:\nName: "));
    EXPECT_TRUE(connection.endsWith("\nTest successful.\n"));

    page.PushBtnCspCardacc->click();
    auto* access = qobject_cast<diag::ImplCSPAccess*>(page.Views().View(diag::ImplTestMdlwareForm::CspAccess));
    ASSERT_NE(access, nullptr);
    ASSERT_EQ(access->lstCSPAccess->topLevelItemCount(), 1);
    access->lstCSPAccess->setCurrentItem(access->lstCSPAccess->topLevelItem(0));
    EXPECT_TRUE(access->txtCSPAccess->toPlainText().startsWith("CSP Card Access Test\n"));
    EXPECT_TRUE(access->txtCSPAccess->toPlainText().endsWith("\nTest successful.\n"));
    diagtest::ExpectShownWhole(*m_window, "csp-card-access-real");

    page.PushBtnCspCardSign->click();
    auto* sign = qobject_cast<diag::ImplCSPSignature*>(page.Views().View(diag::ImplTestMdlwareForm::CspSign));
    ASSERT_NE(sign, nullptr);
    sign->lstCSPSignature->setCurrentItem(sign->lstCSPSignature->topLevelItem(0));
    EXPECT_TRUE(sign->txtCSPSignature->toPlainText().endsWith("\nTest successful.\n"))
        << sign->txtCSPSignature->toPlainText().toStdString();
    // Connection, card access and signature together ask for the PIN once.
    EXPECT_EQ(m_prompt.calls, 1);

    const auto reports = Reports();
    // One report each for connection, access and signature; filling the two reader lists adds
    // none.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(QString::fromStdString(reports[0]), connection);
}

TEST_F(RealPluginPagesTest, ThePkcs11ViewShowsAUtf8TokenLabel)
{
    if (!std::filesystem::exists(VRL_SOFTHSM))
        GTEST_SKIP() << "softhsm2 is not installed";
    // The tokens live below the test's root, so those of the user are neither read nor changed.
    const auto folder = videvov::RootDir() / "softhsm";
    std::filesystem::create_directories(folder / "tokens");
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // tool below reads it.
    std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                            << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    // Set before the tool is started, because a child process inherits the environment; the module
    // loaded into this process later needs the same setting.
    setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
    // Makes the token in the first free slot. The label is passed as UTF-8 bytes inside single
    // quotes, which the shell hands on unchanged.
    ASSERT_EQ(std::system("softhsm2-util --init-token --free --label 'Z\xC3\xBCrich' --pin 1234 --so-pin 5678"
                          " >/dev/null 2>&1"),
              0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorlent\\Videvov\\CK", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string module = VRL_SOFTHSM;
    // A REG_SZ value is stored with its terminating zero, hence the + 1: a path of 20 characters
    // is written as 21 bytes.
    RegSetValueExA(key, "PKCS#11DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                   static_cast<DWORD>(module.size() + 1));
    RegCloseKey(key);

    auto& page = Page();
    page.PushBtnPkcs11connect->click();
    auto* pkcs = qobject_cast<diag::PKCSConnectForm*>(page.Views().View(diag::ImplTestMdlwareForm::Pkcs));
    ASSERT_NE(pkcs, nullptr);
    const QString text = pkcs->txtPKCSConnectForm->toPlainText();
    // PKCS#11 pads a token label with blanks to 32 bytes. This one has 7 bytes in UTF-8, so at
    // least one blank must follow it.
    const QString label = QString::fromUtf8("\n   Label: Z\xC3\xBCrich ");
    EXPECT_TRUE(text.contains(label)) << text.toStdString();
    EXPECT_TRUE(text.contains("\nSlot # :0\n"));
    EXPECT_TRUE(text.endsWith("\nTest Successful.\n"));
    diagtest::ExpectShownWhole(*m_window, "pkcs11-connect");
    // The log holds the report's bytes: the label in UTF-8.
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // Searches the raw bytes, so a label converted to another encoding on its way to the log would
    // not be found.
    EXPECT_NE(reports[0].find("   Label: Z\xC3\xBCrich "), std::string::npos);
}

} // namespace
