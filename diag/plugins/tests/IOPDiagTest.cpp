/*
 * Checks the IOP plug-in's reader and card listings against text built from the same library calls
 * the tests can make themselves. Connect and Cards fetch the reports; ConnectFailure and
 * CardRecords supply the expected parts. The listing limit and the listing failure are static
 * settings, so each test that uses one sets it back to -1 at its end.
 */
#include "PluginFixture.h"

#include "iop/CardProperties.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/Exception.h"
#include "win/root.h"
#include "win/text.h"

#include <cstdlib>
#include <fstream>

namespace {

// The simulated readers only: no reader of a pcscd on the machine.
class IOPDiagTest : public ::testing::Test {
protected:
    // The pcsc-lite client takes its socket path from this variable, and this path leads to no
    // daemon.
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
    static void TearDownTestSuite() { unsetenv("PCSCLITE_CSOCK_NAME"); }
};

std::u16string Connect() { return diagtest::Report(VRL_IOPDIAG, "ExecuteIOPConnectTest"); }
std::u16string Cards() { return diagtest::Report(VRL_IOPDIAG, "ListAllCards"); }

// Makes the failing connection itself to learn the exact message. An unexpected success is
// recorded as a failure and gives an empty text, which the caller also rejects.
std::u16string ConnectFailure(const std::string& reader)
{
    try {
        iop::CIOP::Connect(reader);
    } catch (const scu::Exception& e) {
        return e.DescriptionW();
    }
    ADD_FAILURE() << "connected " << reader;
    return {};
}

TEST_F(IOPDiagTest, ConnectTestGivesOneRecordPerReader)
{
    // Without a reader the report is empty, not a failure record.
    EXPECT_EQ(Connect(), u"");
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), "Reader A");
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), "Leser \xC3\xBC");
    // Takes out the card but leaves the reader, which must still get its record. Its name goes in
    // as UTF-8 and comes back as the single character U+00FC.
    iop::CSimulatedReaders::RemoveCard("Leser \xC3\xBC");
    const std::u16string failure = ConnectFailure("Leser \xC3\xBC");
    ASSERT_FALSE(failure.empty());
    EXPECT_EQ(Connect(), u"Reader A| Card Connection Successful;Leser \u00FC| Unable to connect to card: " + failure +
                             u";");
}

TEST_F(IOPDiagTest, MalformedReaderFileGivesTheOneFailureRecord)
{
    // Without the directory the stream would fail silently and no malformed file would exist.
    std::filesystem::create_directories(iop::CSimulatedReaders::ConfigFile().parent_path());
    std::ofstream(iop::CSimulatedReaders::ConfigFile()) << "no separator here\n";
    const std::u16string report = Connect();
    const std::u16string head = u"IOP Failed to list readers. | Error: ";
    ASSERT_EQ(report.substr(0, head.size()), head);
    EXPECT_NE(report.find(u"malformed"), std::u16string::npos);
    EXPECT_EQ(report.back(), u';');
    // The first semicolon is also the last character, so there is exactly one record.
    EXPECT_EQ(report.find(u';'), report.size() - 1);
}

// Builds the first count records, or all if fewer are known. The comma goes before each record but
// the first: two give "Card: A|MTManufacturer: X,Card: B|MTManufacturer: Y".
std::u16string CardRecords(std::size_t count)
{
    std::u16string records;
    const auto known = iop::CIOP::EnumCardProperties();
    for (std::size_t i = 0; i < count && i < known.size(); ++i)
        records += (i ? u"," : u"") + (u"Card: " + win::ToWide(known[i].Name())) + u"|MTManufacturer: " +
                   win::ToWide(known[i].Manufacturer());
    return records;
}

TEST_F(IOPDiagTest, CardListNamesEveryModelWithItsMaker)
{
    const auto known = iop::CIOP::EnumCardProperties();
    // At least two models are needed for the separator to appear.
    ASSERT_GE(known.size(), 2u);
    for (const auto& card : known)
        EXPECT_FALSE(card.Manufacturer().empty()) << card.Name();
    EXPECT_EQ(Cards(), CardRecords(known.size()));
}

TEST_F(IOPDiagTest, OneCardTypeGivesOneRecordWithoutASeparator)
{
    iop::CCardProperties::LimitCardListing(1);
    const auto known = iop::CIOP::EnumCardProperties();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(Cards(), u"Card: " + win::ToWide(known[0].Name()) + u"|MTManufacturer: " +
                           win::ToWide(known[0].Manufacturer()));
    iop::CCardProperties::LimitCardListing(-1);
}

TEST_F(IOPDiagTest, ListingFailureKeepsTheCardsBeforeIt)
{
    struct Row {
        int position;
        std::size_t kept;
    };
    // Position 0 fails with nothing listed before it; position 2 fails after two complete records.
    for (const Row& row : {Row{0, 0}, Row{2, 2}}) {
        SCOPED_TRACE(row.position);
        iop::CCardProperties::FailCardListingAt(row.position);
        std::u16string description;
        try {
            (void)iop::CIOP::EnumCardProperties()[row.position].Manufacturer();
        } catch (const scu::Exception& e) {
            // The same failure, met directly, gives the text that the report has to repeat.
            description = e.DescriptionW();
        }
        // The failing record keeps its name; the notice follows after ",".
        std::u16string expected = CardRecords(row.kept);
        // With no complete record, as at position 0, the report must not begin with a comma.
        if (!expected.empty())
            expected += u",";
        // Name still works at the failing position; it is the maker that cannot be read.
        expected += u"Card: " + win::ToWide(iop::CIOP::EnumCardProperties()[row.position].Name()) + u",";
        expected += u"Card: IOP Failed to list cards. | Manufacturer: ,Card: " + description + u"|MTManufacturer: ";
        ASSERT_FALSE(description.empty());
        EXPECT_EQ(Cards(), expected);
        iop::CCardProperties::FailCardListingAt(-1);
    }
}

} // namespace
