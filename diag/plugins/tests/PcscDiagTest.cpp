// The plug-ins through pcscd: vrlPersonalise's cards enter
// vsmartcard-vpcd's virtual reader through the card bridge. Needs the pcscd
// test fixture; skips otherwise.
#include "BridgedCard.h"
#include "DemoCard.h"
#include "PluginFixture.h"
#include "SlotViews.h"

#include "cardcsp/cardcsp.h"
#include "cardcsp/testing.h"
#include "win/latin1.h"
#include "win/module.h"
#include "win/text.h"

#include <regex>

namespace {

using iop::testing::kVirtualReader;

// InsertCard puts the demo card in the reader, loads the card provider and registers m_prompt as
// its PIN prompt. TearDown takes the prompt back.
class PcscDiagTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        cardcsp::testing::InstallCardProvider();
        InsertImage(diagtest::WriteDemoCard());
        m_module = LoadLibraryA(kCardProviderLibrary);
        // A fatal assertion leaves only this function: after a failed load the prompt is not
        // registered, and m_module stays null for TearDown to test.
        ASSERT_NE(m_module, nullptr);
        SetPrompt(&diagtest::Prompt::Answer, &m_prompt);
    }
    // The prompt is unregistered first because m_prompt dies with the fixture after the test,
    // while the loaded provider lives on and would keep a pointer to it.
    void TearDown() override
    {
        // The provider stays loaded, as CryptoAPI keeps it.
        if (m_module)
            SetPrompt(nullptr, nullptr);
        CBridgedCardTest::TearDown();
    }

    // Both callers check m_module first, since the setter is looked up in that module.
    void SetPrompt(CardCspPinPrompt prompt, void* context)
    {
        auto set = reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_module, "CardCspSetPinPrompt"));
        ASSERT_NE(set, nullptr);
        set(prompt, context);
    }

    HMODULE m_module = nullptr;
    diagtest::Prompt m_prompt;
};

std::string Narrow(const std::u16string& report) { return win::NarrowLatin1(report); }

// The size test must come first, as the subtraction would wrap around for a text shorter than end.
// A text of 20 characters and an end of 18 are compared from position 2.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(PcscDiagTest, TheThreeCspTestsSucceedOnTheBridgedCard)
{
    const std::u16string reader = win::ToWide(kVirtualReader);
    const std::string connect = Narrow(diagtest::Report(VRL_CSPDIAG, "CSPCallDiag"));
    EXPECT_NE(connect.find("\nCSP version: 2.0\n\nCSP Supported Algorithms:\n"), std::string::npos) << connect;
    EXPECT_TRUE(EndsWith(connect, "\nTest successful.\n")) << connect;
    // The demo card, then a Java card and a file-system card personalised onto.
    for (const char* model : {"demo", "java-32k", "fs-16k"}) {
        SCOPED_TRACE(model);
        // The demo card is already in the reader, so just the other two models swap cards. The
        // std::string makes this a comparison of characters instead of addresses.
        if (model != std::string("demo")) {
            Remove();
            InsertImage(diagtest::WritePersonalisedCard(model));
        }
        m_prompt.calls = 0;
        for (const char* entry : {"CSPCardDiag", "CSPSignDiag"}) {
            const std::string report = Narrow(diagtest::ReportWithInput(VRL_CSPDIAG, entry, reader));
            EXPECT_TRUE(EndsWith(report, ".\nTest successful.\n")) << entry << "\n" << report;
            EXPECT_EQ(report.find("Error"), std::string::npos) << report;
        }
        // The two entries together must ask for the PIN once per card: 2 would mean that both
        // asked, 0 that neither did.
        EXPECT_EQ(m_prompt.calls, 1);
    }
}

TEST_F(PcscDiagTest, TheConnectTestNamesTheReadersThatPcscScanLists)
{
    std::string scan;
    iop::testing::Run({"timeout", "10", "pcsc_scan", "-r"}, &scan);
    std::vector<std::string> scanned;
    // "0: Some Reader" yields "Some Reader"; a line without a leading number and colon is passed
    // over.
    const std::regex line("^[0-9]+: (.*)$");
    std::istringstream lines(scan);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            scanned.push_back(match[1]);
    }
    ASSERT_FALSE(scanned.empty()) << scan;

    const std::string report = win::ToNarrow(diagtest::Report(VRL_IOPDIAG, "ExecuteIOPConnectTest"));
    std::vector<std::string> named;
    std::istringstream records(report);
    // Records end with a semicolon and their first field with a bar, so "A| x;B| y;" names A and
    // B. The comparison with the scan then covers number and order too.
    for (std::string record; std::getline(records, record, ';');)
        named.push_back(record.substr(0, record.find('|')));
    EXPECT_EQ(named, scanned) << report;
    EXPECT_NE(report.find(std::string(kVirtualReader) + "| Card Connection Successful;"), std::string::npos)
        << report;
}

TEST_F(PcscDiagTest, VrlCkSlotsEqualWhatOutsideClientsRead)
{
    std::filesystem::create_directories(win::LibraryDir());
    // Puts the built module into the library directory under this name before P11CallDiag runs;
    // the outside clients get the build path. create_symlink throws if the name is already taken.
    std::filesystem::create_symlink(VRL_CK, win::LibraryDir() / "libvrlCk.so");
    const std::string report = Narrow(diagtest::Report(VRL_CKDIAG, "P11CallDiag"));
    const std::vector<diagtest::SlotView> reported = diagtest::ReportedSlots(report);
    ASSERT_FALSE(reported.empty()) << report;
    EXPECT_EQ(reported, diagtest::PyKcs11Slots(VRL_CK));
    // pkcs11-dump lists every slot, the report those with a token.
    std::vector<std::string> withToken;
    // The dump's list is narrowed to descriptions that PyKCS11 saw with a token, in the dump's own
    // order. If the dump has A, B, C and PyKCS11 has A and C, the report must show A, C.
    const std::vector<std::string> tokens = diagtest::Descriptions(diagtest::PyKcs11Slots(VRL_CK));
    for (const std::string& description : diagtest::DumpedDescriptions(VRL_CK))
        if (std::find(tokens.begin(), tokens.end(), description) != tokens.end())
            withToken.push_back(description);
    EXPECT_EQ(diagtest::Descriptions(reported), withToken);
    EXPECT_TRUE(EndsWith(report, "Test Successful.\n")) << report;
}

} // namespace
