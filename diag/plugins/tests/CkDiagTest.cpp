/*
 * Checks the PKCS#11 diagnostic by comparing the text P11CallDiag returns with expected lines. The
 * registry value written by SetModuleValue picks the module under test; without it the report
 * names the suite's own library, which SetUp links into the library folder. Simulated cards supply
 * slots, a fake module driven by environment variables supplies failures, and SoftHSM serves as a
 * real foreign module. Slot data is also compared with what independent PKCS#11 clients read from
 * the same module.
 */
#include "PluginFixture.h"
#include "SlotViews.h"

#include "Processes.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "cardsim/FileSystemLayouts.h"
#include "win/errors.h"
#include "win/latin1.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/root.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kKey = "Software\\Vorlent\\Videvov\\CK";

// Latin-1 maps each character to one byte, so the UTF-8 bytes of a token label can be compared
// directly with the report.
std::string Report()
{
    return win::NarrowLatin1(diagtest::Report(VRL_CKDIAG, "P11CallDiag"));
}

// Creates the key if needed. The size leaves out the terminator, so the value holds exactly the
// bytes of data. A failed ASSERT_EQ leaves only this helper, and the calling test runs on.
void SetModuleValue(const std::string& data, DWORD type = REG_SZ)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "PKCS#11DLL", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Steps on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Fixed text that opens successful and failed reports alike.
const std::string kHead = "PKCS11 Connection Test\nThis test does the following:\n"
                          "   Loads and initializes the PKCS11 library.\n"
                          "   Enumerates the readers (slots) that have cards present.\n"
                          "   Closes the PKCS11 library.\n"
                          "No card or reader is necessary for this test to complete with success.\n";

class CkDiagTest : public ::testing::Test {
protected:
    // Points the pcsc-lite client at a socket that does not exist, so readers attached to the
    // machine running the tests cannot add slots to the reports.
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
    static void TearDownTestSuite() { unsetenv("PCSCLITE_CSOCK_NAME"); }

    void SetUp() override
    {
        std::filesystem::create_directories(win::LibraryDir());
        // Throws if the link already exists, so each test needs a library folder of its own or an
        // emptied one.
        std::filesystem::create_symlink(VRL_CK, win::LibraryDir() / "libvrlCk.so");
        log = videvov::RootDir() / "finalize.log";
        setenv("VRL_FAKE_P11_LOG", log.c_str(), 1);
    }
    void TearDown() override { unsetenv("VRL_FAKE_P11"); }

    // Counts the log's lines, one per finalize call of the fake module. A log that was never
    // created cannot be opened and counts as 0.
    std::size_t Finalized() const
    {
        std::ifstream in(log);
        std::string line;
        std::size_t count = 0;
        while (std::getline(in, line))
            ++count;
        return count;
    }

    std::filesystem::path log;
};

// The report names the module it tested; a module the settings name that does
// not load is reported as not loading, never replaced by the suite's own.
TEST_F(CkDiagTest, TheReportNamesTheModuleAndAWrongOneDoesNotLoad)
{
    const std::string own = (win::LibraryDir() / "libvrlCk.so").string();
    EXPECT_EQ(Report(), kHead + "PKCS11 library: " + own + "\nNo PKCS11 slots detected\nTest Successful.\n");
    for (const char* value : {"/nonexistent/libsoft.so", "relative/libfake.so"}) {
        SCOPED_TRACE(value);
        SetModuleValue(value);
        EXPECT_EQ(Report(), kHead + "Unable to open PKCS 11 library\nPKCS11 library: " + value + "\nTest failure.\n");
    }
    SetModuleValue(own);
    EXPECT_EQ(Report(), kHead + "PKCS11 library: " + own + "\nNo PKCS11 slots detected\nTest Successful.\n");
}

// The test leaves the settings as it found them: no key appears.
TEST_F(CkDiagTest, RunningItCreatesNoSettingsKey)
{
    // Run only for its side effects; the key must not exist beforehand, or the check below says
    // nothing about the report.
    Report();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Both cards carry the same serial number, so only the reader names and slot positions tell the
// blocks apart.
TEST_F(CkDiagTest, EachTokenSlotGetsABlockByPosition)
{
    for (const char* reader : {"Reader A", "Reader B"}) {
        cardsim::CFileSystemCard card;
        cardsim::AddFixedLayout(card);
        card.SetChv(1, iop::testing::kChv1, 3);
        card.SetSerialNumber(iop::testing::kSerialNumber);
        iop::testing::AddSimulatedCard(card, reader);
    }
    const std::string report = Report();
    EXPECT_EQ(report.substr(0, kHead.size()), kHead);
    EXPECT_NE(report.find("\nSlot # :0\n   Description: Reader A"), std::string::npos) << report;
    EXPECT_NE(report.find("\nSlot # :1\n   Description: Reader B"), std::string::npos) << report;
    EXPECT_EQ(Count(report, "\nToken Information: \n"), 2u);
    EXPECT_EQ(Count(report, "      Token present in slot\n"), 2u);
    EXPECT_NE(report.find("   Serial Number: 5644000012345678"), std::string::npos) << report;
    // "Test Successful." and its newline make 17 characters.
    EXPECT_EQ(report.substr(report.size() - 17), "Test Successful.\n");
}

TEST_F(CkDiagTest, FailuresEndTheTestAndFinalizeOnlyAnInitialisedModule)
{
    struct Row {
        const char* mode;
        const char* errorLine;
        std::size_t finalized;
    };
    // A failed C_Initialize leaves nothing to finalize, hence 0. The other two modes fail after
    // initialisation, so the module must still be finalized exactly once.
    const Row rows[] = {
        {"initialize", "Error return from function C_Initialize: Error = 48\n", 0},
        {"token", "Error return from function C_GetTokenInfo: Error = 50\n", 1},
        {"many", "Error return from function C_GetSlotList: Error = 336\n", 1},
    };
    SetModuleValue(VRL_FAKE_P11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        // Without this, lines logged for the previous row would be added to this row's count.
        std::filesystem::remove(log);
        setenv("VRL_FAKE_P11", row.mode, 1);
        const std::string report = Report();
        const std::string tail = std::string(row.errorLine) + "Test failure.\n";
        // A report shorter than the tail would make the subtraction below wrap around and substr
        // throw.
        ASSERT_GE(report.size(), tail.size());
        EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
        EXPECT_EQ(Finalized(), row.finalized);
    }
}

TEST_F(CkDiagTest, AValueWithoutTerminatorEndsAtItsSize)
{
    // Binary data, no NUL: the path is the value's bytes exactly.
    SetModuleValue(VRL_FAKE_P11, REG_BINARY);
    setenv("VRL_FAKE_P11", "token", 1);
    // This error can only come from a module that was loaded, which shows that no stray byte was
    // added to the path.
    EXPECT_NE(Report().find("C_GetTokenInfo: Error = 50\n"), std::string::npos);
    EXPECT_EQ(Finalized(), 1u);
}

// No module value is set, so the report goes through the link in the library folder while the
// outside clients open VRL_CK, the link's target, directly.
TEST_F(CkDiagTest, VrlCkSlotsEqualWhatOutsideClientsRead)
{
    for (const char* reader : {"Reader A", "Reader B"}) {
        cardsim::CFileSystemCard card;
        cardsim::AddFixedLayout(card);
        card.SetChv(1, iop::testing::kChv1, 3);
        card.SetSerialNumber(iop::testing::kSerialNumber);
        iop::testing::AddSimulatedCard(card, reader);
    }
    const std::vector<diagtest::SlotView> reported = diagtest::ReportedSlots(Report());
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported, diagtest::PyKcs11Slots(VRL_CK));
    EXPECT_EQ(diagtest::Descriptions(reported), diagtest::DumpedDescriptions(VRL_CK));
}

class SoftHsmTest : public CkDiagTest {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp and the test body does not run. TearDown still
        // does, which is harmless because it only unsets variables.
        if (!std::filesystem::exists(VRL_SOFTHSM))
            GTEST_SKIP() << "softhsm2 is not installed";
        CkDiagTest::SetUp();
        const auto folder = videvov::RootDir() / "softhsm";
        std::filesystem::create_directories(folder / "tokens");
        std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                                << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        // SoftHSM finds its configuration through this variable. It must be set before InitToken,
        // so that tokens land in this test's folder and the module sees them there.
        setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
        SetModuleValue(VRL_SOFTHSM);
    }
    void TearDown() override
    {
        unsetenv("SOFTHSM2_CONF");
        CkDiagTest::TearDown();
    }

    // "--free" puts the token in a free slot, so repeated calls add tokens instead of overwriting
    // one.
    static void InitToken(const std::string& label)
    {
        std::string output;
        ASSERT_EQ(iop::testing::Run({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", "1234",
                                     "--so-pin", "5678"},
                                    &output),
                  0)
            << output;
    }
};

TEST_F(SoftHsmTest, ItsSlotsShowByPositionAsPyKcs11ReadsThem)
{
    InitToken("Z\xC3\xBCrich");
    const std::string report = Report();
    const std::vector<diagtest::SlotView> reported = diagtest::ReportedSlots(report);
    // The initialised token and the free slot SoftHSM always keeps.
    ASSERT_EQ(reported.size(), 2u) << report;
    EXPECT_NE(report.find("\nSlot # :0\n"), std::string::npos);
    EXPECT_NE(report.find("\nSlot # :1\n"), std::string::npos);
    EXPECT_EQ(reported, diagtest::PyKcs11Slots(VRL_SOFTHSM));
    // PKCS#11 pads labels with blanks to 32 bytes: this one has 7 bytes and 25 blanks. Searching
    // backwards from position 0 matches only at the start.
    EXPECT_EQ(reported[0].fields.at("Label").rfind("Z\xC3\xBCrich ", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 17), "Test Successful.\n");
}

TEST_F(SoftHsmTest, MoreThanTenSlotsGiveTheSlotListError)
{
    // Ten tokens plus the free slot make eleven, one more than the report accepts.
    for (int i = 0; i < 10; ++i)
        InitToken("Token " + std::to_string(i));
    const std::string report = Report();
    // The library line comes first because the module did load; no slot block follows, since the
    // listing fails as a whole.
    EXPECT_EQ(report, kHead + "PKCS11 library: " + VRL_SOFTHSM +
                          "\nError return from function C_GetSlotList: Error = 336\nTest failure.\n");
}

} // namespace
