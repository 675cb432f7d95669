#include "DiagFixture.h"
#include "TestPages.h"

#include "cardsim/FileSystemLayouts.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

using diagtest::DiagTest;

const std::vector<const char*> kMiddlewareTests = {"Vorlent Inc.", "Diagnostics", "Quick Checks",
                                                   "Videvov Client Software", "Tests"};

TEST(TestPageParsers, SplitTheReportsIntoRows)
{
    using diag::Rows;
    EXPECT_EQ(diag::IopConnectRows(""), Rows{});
    EXPECT_EQ(diag::IopConnectRows("A| Card Connection Successful;B| Unable to connect to card: No card.;"),
              (Rows{{"A", " Card Connection Successful"}, {"B", " Unable to connect to card: No card."}}));
    EXPECT_EQ(diag::IopConnectRows("IOP Failed to list readers. | Error: bad file;"),
              (Rows{{"IOP Failed to list readers. ", " Error: bad file"}}));
    EXPECT_EQ(diag::ReaderNames("A| ok;B| no: x;C| ok;"), (QStringList{"A", "B", "C"}));

    EXPECT_EQ(diag::CardRows(""), Rows{});
    EXPECT_EQ(diag::CardRows("Card: One|MTManufacturer: Maker"), (Rows{{" One", " Maker"}}));
    // A listing failure after one card: the card, the notice and the description.
    EXPECT_EQ(diag::CardRows("Card: One|MTManufacturer: Maker,Card: IOP Failed to list cards. | Manufacturer: "
                             ",Card: It broke|MTManufacturer: "),
              (Rows{{" One", " Maker"}, {" IOP Failed to list cards. ", " "}, {" It broke", " "}}));
}

class TestPagesTest : public DiagTest {
protected:
    static void SetUpTestSuite()
    {
        DiagTest::SetUpTestSuite();
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    }
    static void TearDownTestSuite() { unsetenv("PCSCLITE_CSOCK_NAME"); }

    void SetUp() override
    {
        DiagTest::SetUp();
        std::filesystem::create_symlink(IOP_PLUGIN, win::LibraryDir() / "libvrlIOPDiag.so");
        std::filesystem::create_symlink(CSP_LIBRARY, win::LibraryDir() / "libvrlCspDiag.so");
        diag::ShowListReaderError = [](QWidget*) { ++boxes; };
        boxes = 0;
    }

    diag::ImplTestMdlwareForm& Page()
    {
        Open();
        m_window->lstDiagMain->setCurrentItem(Node(kMiddlewareTests));
        auto* page = qobject_cast<diag::ImplTestMdlwareForm*>(Shown());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    static QStringList Column(QTreeWidget* list, int column)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(column);
        return texts;
    }

    static void AddReaders(const std::vector<std::string>& names)
    {
        for (const auto& name : names)
            iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), name);
    }

    static inline int boxes = 0;
};

TEST_F(TestPagesTest, ReaderListsShowEveryReaderAndNoEmptyRow)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"Reader A"}, {"Reader A", "Reader C", "Reader B"}};
    for (const auto& readers : cases) {
        SCOPED_TRACE(readers.size());
        std::filesystem::remove(iop::CSimulatedReaders::ConfigFile());
        AddReaders(readers);
        auto& page = Page();
        page.PushBtnIOP_connect->click();
        auto* connect = qobject_cast<diag::IOPConnect*>(page.Views().View(diag::ImplTestMdlwareForm::IopConnect));
        ASSERT_NE(connect, nullptr);
        QStringList sorted;
        for (const auto& name : readers)
            sorted << QString::fromStdString(name);
        QStringList inOrder = sorted;
        sorted.sort();
        EXPECT_EQ(Column(connect->lstIOPConnect, 0), sorted);
        for (const QString& result : Column(connect->lstIOPConnect, 1))
            EXPECT_EQ(result, " Card Connection Successful");

        page.PushBtnCspCardacc->click();
        auto* access = qobject_cast<diag::ImplCSPAccess*>(page.Views().View(diag::ImplTestMdlwareForm::CspAccess));
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(Column(access->lstCSPAccess, 0), inOrder);
        EXPECT_EQ(boxes, 0);
    }
}

TEST_F(TestPagesTest, AReaderListingFailureGivesTheSplitRowAndTheBox)
{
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
    EXPECT_EQ(boxes, 1);
}

TEST_F(TestPagesTest, SelectingAReaderRunsTheCardTestWithItsNameAndLogsItUnchanged)
{
    const std::string name = "Leser 100% \xC3\xBC";
    AddReaders({"Reader A", name});
    auto& page = Page();
    page.PushBtnCspCardacc->click();
    auto* access = qobject_cast<diag::ImplCSPAccess*>(page.Views().View(diag::ImplTestMdlwareForm::CspAccess));
    ASSERT_NE(access, nullptr);
    ASSERT_EQ(access->lstCSPAccess->topLevelItemCount(), 2);
    access->lstCSPAccess->setCurrentItem(access->lstCSPAccess->topLevelItem(1));
    EXPECT_EQ(access->txtCSPAccess->toPlainText(), QString::fromStdString("card " + name));
    diagtest::Screenshot(*m_window, "csp-card-access");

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
    diagtest::Screenshot(*m_window, "iop-connect");
    page.PushBtnIOP_listcards->click();
    auto* cards = qobject_cast<diag::IOPListCards*>(page.Views().View(diag::ImplTestMdlwareForm::IopListCards));
    ASSERT_NE(cards, nullptr);
    ASSERT_GT(cards->lstIOPListCards->topLevelItemCount(), 1);
    EXPECT_EQ(cards->lstIOPListCards->topLevelItem(0)->text(0), " Videvov File System Card");
    EXPECT_FALSE(cards->lstIOPListCards->topLevelItem(0)->text(1).trimmed().isEmpty());
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "Reader A| Card Connection Successful;");
    EXPECT_EQ(reports[1].substr(0, 31), "Card: Videvov File System Card|");
}

} // namespace
