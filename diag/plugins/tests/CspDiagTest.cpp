/*
 * Runs the CSP plug-in's three diagnostic entries against a simulated reader and checks the text
 * they report. The fixture installs the card provider, puts a demo card in the reader and hands
 * the provider a PIN prompt that counts its calls. Call runs one entry, and the tests compare its
 * report, or the end of it, with a heading and the lines expected after it. Failures come from the
 * state of the card, the prompt or the registry, or are injected into single CryptoAPI calls.
 * Injected failures and the prompt outlive a report, so they have to be cleared before the next
 * test.
 */
#include "DemoCard.h"
#include "PluginFixture.h"

#include "cardcsp/cardcsp.h"
#include "cardcsp/testing.h"
#include "win/registry.h"
#include "crypt/crypt.h"
#include "crypt/testing.h"
#include "iop/SimulatedReaders.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/latin1.h"
#include "win/module.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Call passes the same name as a UTF-16 literal, so the two have to change together.
constexpr char kReaderName[] = "Leser 1";

// The headings are compared character for character, so the uneven indentation belongs to the
// expected text.
const std::string kConnectHead = "CSP Connection Test\nThis test does the following\nAcquires a CSP context.\n"
                                 " Prints the CSP version number.\n"
                                 "   Enumerates the cryptographic algorithms supported.\n"
                                 "   Closes the CSP context.\n"
                                 "No card or reader is necessary for this test to complete with success.\n";
const std::string kCardHead = "CSP Card Access Test\nThis test does the following\n"
                              "   Acquires a CSP context to the reader.\n"
                              "   Checks that the card in the reader has a default container.\n"
                              "   Reads the exchange key certificate from the card.\n"
                              "   Closes the CSP context.\n"
                              "A properly personalized card must be in the reader for this test to succeed.\n";
const std::string kSignHead = "CSP Functional Test\nThis test does the following\n"
                              "   Acquires a CSP context to the reader.\n"
                              " Creates a hash of a test message in memory.\n"
                              "   Sends the hash to the card for signing.\n"
                              "   Destroys the hash.\n"
                              "   Closes the CSP context.\n"
                              "A properly personalized card must be in the reader for this test to succeed.\n";

// Gives the report as Latin-1 bytes, so that it compares directly with the narrow literals here.
// The connection test takes no input; the other two entries are given the name of the reader to
// use.
std::string Call(const char* entry)
{
    if (std::string(entry) == "CSPCallDiag")
        return win::NarrowLatin1(diagtest::Report(VRL_CSPDIAG, entry));
    return win::NarrowLatin1(diagtest::ReportWithInput(VRL_CSPDIAG, entry, u"Leser 1"));
}

// An entry that is neither CSPCallDiag nor CSPCardDiag gets the signature heading, so a new entry
// needs its own case here.
const std::string& Head(const std::string& entry)
{
    // All three operands are const strings of this file, so the expression yields a reference to
    // one of them and no temporary that would dangle.
    return entry == "CSPCallDiag" ? kConnectHead : entry == "CSPCardDiag" ? kCardHead : kSignHead;
}

// The algorithm lines the provider's own enumeration gives.
std::string AlgorithmLines()
{
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT with no container name asks for a context without private keys, so the
    // enumeration depends on no card.
    EXPECT_TRUE(CryptAcquireContextA(&provider, nullptr, kCardProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    std::string lines;
    // CRYPT_FIRST starts the enumeration and 0 continues it. Passing CRYPT_FIRST on each round
    // would return the first algorithm for ever, as only a failing call ends the loop.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        PROV_ENUMALGS_EX algorithm{};
        // The call overwrites the length with the size it returned, so it is set anew for each
        // round.
        DWORD length = sizeof algorithm;
        if (!CryptGetProvParam(provider, PP_ENUMALGS_EX, reinterpret_cast<BYTE*>(&algorithm), &length, flags))
            break;
        lines += "Name: " + std::string(algorithm.szLongName) + ",Key length: " +
                 std::to_string(algorithm.dwDefaultLen) + "\n";
    }
    // Tells the regular end of the list from a real error. It has to come before
    // CryptReleaseContext, which may change the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    CryptReleaseContext(provider, 0);
    return lines;
}

// GoogleTest makes a new fixture object for each test, so the prompt starts with no calls and no
// cancellation.
class CspDiagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cardcsp::testing::InstallCardProvider();
        // The reader gets a file copy of the demo card. Tests that need another card, or none, add
        // the same reader name again.
        iop::CSimulatedReaders::Add(kReaderName, diagtest::WriteDemoCard());
        m_module = LoadLibraryA(kCardProviderLibrary);
        // A fatal failure in SetUp keeps the test body from running without the provider's module.
        ASSERT_NE(m_module, nullptr);
        // The provider now holds the address of a member of this fixture, which is why TearDown
        // has to take the prompt back before the object goes.
        SetPrompt(&diagtest::Prompt::Answer, &m_prompt);
    }
    void TearDown() override
    {
        // An armed failure is global to the process and could otherwise strike a call of the next
        // test.
        cryptapi::testing::ClearFailures();
        // The provider stays loaded, as CryptoAPI keeps it.
        SetPrompt(nullptr, nullptr);
    }

    // Finds the setter by name in the loaded provider, so m_module must be set first. The function
    // returns void because ASSERT_NE leaves by a plain return; that ends this helper only, not its
    // caller.
    void SetPrompt(CardCspPinPrompt prompt, void* context)
    {
        auto set = reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_module, "CardCspSetPinPrompt"));
        ASSERT_NE(set, nullptr);
        set(prompt, context);
    }

    HMODULE m_module = nullptr;
    diagtest::Prompt m_prompt;
};

// The expected list comes from the provider's own enumeration, not from fixed names. Comparing the
// whole report means that a missing, repeated or reordered algorithm fails the test.
TEST_F(CspDiagTest, TheConnectionTestGivesTheVersionAndEveryAlgorithmOnce)
{
    const std::string algorithms = AlgorithmLines();
    // With an empty list the comparison below would hold without a single algorithm being
    // reported.
    ASSERT_FALSE(algorithms.empty());
    EXPECT_EQ(Call("CSPCallDiag"),
              kConnectHead + "CSP version: 2.0\n\nCSP Supported Algorithms:\n" + algorithms + "Test successful.\n");
}

// The cards as the tools make them: the demo card, the Java and file-system
// cards personalised onto, the ISO 7816-15 PKI cards, and the blank GSC-IS
// card after the console's wizard and Import; the signature asks for the PIN
// once.
class CspDiagCardTest : public CspDiagTest, public ::testing::WithParamInterface<const char*> {};

// Puts the card of the parameter in the reader, then runs the card test and the signature test on
// it in that order. "demo" needs no step of its own, as SetUp has inserted that card.
TEST_P(CspDiagCardTest, TheCardAndSignatureTestsSucceed)
{
    // The std::string makes this a comparison of characters; two const char pointers would be
    // compared by address.
    if (GetParam() == std::string("gscis")) {
        // This helper adds the card to the reader itself, so no Add follows as it does for the
        // other models.
        diagtest::WritePersonalisedGscisCard(kReaderName);
        m_prompt.calls = 0; // the import's login
    }
    else if (GetParam() != std::string("demo"))
        iop::CSimulatedReaders::Add(kReaderName, diagtest::WritePersonalisedCard(GetParam()));
    EXPECT_EQ(Call("CSPCardDiag"), kCardHead + "Test successful.\n");
    // The counter is not reset between the two reports, so 0 here and 1 below tie the single PIN
    // request to the signature.
    EXPECT_EQ(m_prompt.calls, 0);
    EXPECT_EQ(Call("CSPSignDiag"), kSignHead + "Test successful.\n");
    EXPECT_EQ(m_prompt.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, CspDiagCardTest,
                         ::testing::Values("demo", "java-32k", "java-dev-32k", "fs-16k", "fs-morvalis",
                                           "iso7816-15-pki", "iso7816-15-pki-sm", "gscis"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // GoogleTest does not accept a hyphen in a parameter name:
                             // "iso7816-15-pki-sm" becomes "iso7816_15_pki_sm". The names must
                             // still differ after the replacement.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The prompt returns FALSE, so CryptSignHash fails. The error text after its name is left open;
// only the step's closing lines are fixed.
TEST_F(CspDiagTest, ACancelledPinFailsTheSignatureStep)
{
    m_prompt.cancel = true;
    const std::string report = Call("CSPSignDiag");
    const std::string tail = "Error signing with card\nTest failure.\n";
    // Guards the subtraction below. The tail has 38 characters, so for a report of 10 the unsigned
    // difference would wrap and substr would throw.
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    EXPECT_NE(report.find("Error return from CryptSignHash: "), std::string::npos) << report;
}

TEST_F(CspDiagTest, AnEmptyReaderFailsTheFirstAcquisitionWithoutARelease)
{
    // An empty path in place of a card file leaves the reader there without a card.
    iop::CSimulatedReaders::Add(kReaderName, fs::path());
    // Nothing was acquired, so nothing may be released. With this failure armed, a release would
    // leave the function's name in the report, which the last check looks for.
    cryptapi::testing::FailCall("CryptReleaseContext", ERROR_BUSY, 0, "vrlCspDiag");
    for (const char* entry : {"CSPCardDiag", "CSPSignDiag"}) {
        SCOPED_TRACE(entry);
        const std::string report = Call(entry);
        const std::string tail = "(Was a card properly inserted in the reader?)\nError acquiring CSP context\n"
                                 "Test failure.\n";
        ASSERT_GE(report.size(), tail.size());
        EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
        EXPECT_EQ(report.find("CryptReleaseContext"), std::string::npos) << report;
    }
}

// The card provider not registered: said so, and not blamed on the card.
TEST_F(CspDiagTest, AnUnregisteredProviderIsNamedNotTheCard)
{
    const std::string key = std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kCardProviderName;
    // Only the registration goes; the provider's library is still loaded and the card still in the
    // reader. SetUp installs the provider again for the next test.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    const std::string report = Call("CSPCardDiag");
    // The error line is the same as in the first injected row below, where the provider is
    // registered and the report asks about the card instead. The registration alone decides
    // between the two explanations.
    const std::string tail = std::string("Error return from CryptAcquireContext: The keyset is not defined.\n\n") +
                             "The card provider \"" + kCardProviderName + "\" is not registered on this computer.\n" +
                             "(A common cause of this error is that the required CSPs are not installed correctly.)\n" +
                             "Error acquiring CSP context\nTest failure.\n";
    ASSERT_GE(report.size(), tail.size()) << report;
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    // Searches the whole report, since the tail check says nothing about the lines before it.
    EXPECT_EQ(report.find("card properly inserted"), std::string::npos) << report;
}

// An injected (call, code) failure and the report lines after the heading.
struct Injected {
    const char* entry;
    const char* function;
    // The last-error value the failing call leaves, either a Win32 code or an NTE_ value.
    DWORD code;
    // How many calls of the function succeed before one fails; 0 fails the first.
    unsigned skip;
    // "<first>" stands for the first of those lines alone.
    std::string body; // "<algorithms>" stands for the provider's algorithm lines
};

TEST_F(CspDiagTest, InjectedFailuresGiveTheirErrorAndExplanationLines)
{
    // The NTE_ constants are negative HRESULT values, and putting them into a DWORD inside braces
    // would be a narrowing error without the cast.
    const auto nte = [](HRESULT code) { return static_cast<DWORD>(code); };
    // The skip count selects the step. For CryptGetProvParam in CSPCallDiag, 0 fails the version
    // query; 1 fails the first enumeration call, where ERROR_NO_MORE_ITEMS leaves out even the
    // list's heading; 2 fails the second, after one algorithm is printed, and the test still
    // counts as successful. For CryptAcquireContext in CSPCardDiag, 1 reaches the second
    // acquisition. Codes without a system text appear in hexadecimal without leading zeros, so
    // 0x0BADC0DE reads "badc0de".
    const Injected rows[] = {
        {"CSPCardDiag", "CryptAcquireContext", nte(NTE_KEYSET_NOT_DEF), 0,
         "Error return from CryptAcquireContext: The keyset is not defined.\n\n"
         "The key container does not exist.\n\n(Was a card properly inserted in the reader?)\n"
         "Error acquiring CSP context\nTest failure.\n"},
        // A PC/SC code the system table lacks: the suite's words beside the number.
        {"CSPCallDiag", "CryptAcquireContext", 0x8010000Cu, 0,
         "Error return from CryptAcquireContext: Error: 8010000c (no smart card is in a reader)\n"
         "(Was a card properly inserted in the reader?)\nError acquiring CSP context\nTest failure.\n"},
        {"CSPCallDiag", "CryptAcquireContext", 0x0BADC0DEu, 0,
         "Error return from CryptAcquireContext: Error: badc0de\n"
         "(Was a card properly inserted in the reader?)\nError acquiring CSP context\nTest failure.\n"},
        {"CSPCallDiag", "CryptGetProvParam", ERROR_BUSY, 0,
         "Error return from CryptGetProvParam: The requested resource is in use.\n\n"
         "The CSP context is currently being used by another process.\n"
         "Error acquiring CSP version info.\nTest failure.\n"},
        {"CSPCallDiag", "CryptGetProvParam", ERROR_NO_MORE_ITEMS, 1, "CSP version: 2.0\n\nTest successful.\n"},
        {"CSPCallDiag", "CryptGetProvParam", 0x12345678u, 2,
         "CSP version: 2.0\n\nCSP Supported Algorithms:\n<first>"
         "Error return from CryptGetProvParam: Error: 12345678\nTest successful.\n"},
        {"CSPCallDiag", "CryptReleaseContext", nte(NTE_BAD_UID), 0,
         "CSP version: 2.0\n\nCSP Supported Algorithms:\n<algorithms>"
         "Error return from CryptReleaseContext: Bad UID.\n\nThe provider handle is invalid.\n"
         "(A common cause of this error is releasing the same context multiple times.)\n"
         "Error releasing CSP context\nTest failure.\n"},
        {"CSPCardDiag", "CryptGetProvParam", ERROR_MORE_DATA, 1,
         "Error return from CryptGetProvParam: More data is available.\n\n"
         "The buffer specified is not large enough to hold the returned data.\n"
         "Error finding container name\nTest failure.\n"},
        {"CSPCardDiag", "CryptGetProvParam", nte(NTE_BAD_FLAGS), 0,
         "Error return from CryptGetProvParam: Invalid flags specified.\n\n"
         "The dwFlags parameter is nonzero.\nError finding CSP container\nTest failure.\n"},
        {"CSPCardDiag", "CryptAcquireContext", nte(NTE_BAD_KEYSET), 1,
         "Error return from CryptAcquireContext: Keyset does not exist.\n\n"
         "The key container could not be opened.\n"
         "(A common cause of this error is that the key container does not exis.\n"
         "This error can also indicate that access to an existing key container is denied.)\n"
         "(Was a card properly inserted in the reader?)\nError acquiring CSP context\nTest failure.\n"},
        {"CSPCardDiag", "CryptGetUserKey", nte(NTE_NO_KEY), 0,
         "Error return from CryptGetUserKey: Key does not exist.\n\n"
         "The key requested does not exist.\nError reading exchange key\nTest failure.\n"},
        {"CSPCardDiag", "CryptGetKeyParam", ERROR_MORE_DATA, 0,
         "Error return from CryptGetKeyParam: More data is available.\n\n"
         "The buffer specified is not large enough to hold the returned data.\n"
         "Error reading certificate\nTest failure.\n"},
        {"CSPSignDiag", "CryptGetProvParam", ERROR_INVALID_PARAMETER, 1,
         "Error return from CryptGetProvParam: The parameter is incorrect.\n\n"
         "One of the input parameters contains an invalid value.\n(This is most often an invalid pointer.)\n"
         "Error finding CSP container name\nTest failure.\n"},
        {"CSPSignDiag", "CryptCreateHash", nte(NTE_BAD_ALGID), 0,
         "Error return from CryptCreateHash: Invalid algorithm specified.\n\n"
         "The hash algorithm specified is one that this CSP does not support.\n"
         "Error creating hash object\nTest failure.\n"},
        {"CSPSignDiag", "CryptHashData", nte(NTE_BAD_KEY), 0,
         "Error return from CryptHashData: Bad Key.\n\n"
         "A keyed hash algorithm is being used, but the session key is no longer valid."
         "This error is generated if the session key is destroyed before the hashing operation is complete.)\n"
         "Error hashing data\nTest failure.\n"},
        {"CSPSignDiag", "CryptSignHash", ERROR_MORE_DATA, 0,
         "Error return from CryptSignHash: More data is available.\n\n"
         "The Signature return buffer s not large enough to hold the returned data.\n"
         "Error signing with card\nTest failure.\n"},
        {"CSPSignDiag", "CryptDestroyHash", ERROR_BUSY, 0,
         "Error return from CryptDestroyHash: The requested resource is in use.\n\n"
         "The hash object is currently being used and cannot be destroyed.\n"
         "Error destroying hash\nTest failure.\n"},
        {"CSPSignDiag", "CryptReleaseContext", ERROR_INVALID_PARAMETER, 1,
         "Error return from CryptReleaseContext: The parameter is incorrect.\n\n"
         "One of the input parameters contains an invalid value.\n(This is most often an invalid pointer.)\n"
         "Error releasing CSP context\nTest failure.\n"},
    };
    // Taken before the loop arms anything, so the list is a complete one.
    const std::string algorithms = AlgorithmLines();
    // The + 1 keeps the line break: "A\nB\n" gives "A\n".
    const std::string first = algorithms.substr(0, algorithms.find('\n') + 1);
    for (const Injected& row : rows) {
        // Several rows share entry and function, so the skip count is needed to tell which one
        // failed.
        SCOPED_TRACE(std::string(row.entry) + " " + row.function + " " + std::to_string(row.skip));
        std::string body = row.body;
        // Replaces the first occurrence of each mark, which is enough because no row holds a mark
        // twice.
        for (const auto& [mark, lines] : {std::pair{std::string("<algorithms>"), algorithms},
                                          std::pair{std::string("<first>"), first}})
            if (auto at = body.find(mark); at != std::string::npos)
                body.replace(at, mark.size(), lines);
        cryptapi::testing::FailCall(row.function, row.code, row.skip, "vrlCspDiag");
        // The heading is expected in each row, even where the very first call fails.
        EXPECT_EQ(Call(row.entry), Head(row.entry) + body);
        // Cleared for each row, so that a failure not yet used up cannot reach the next one.
        cryptapi::testing::ClearFailures();
    }
}

} // namespace
