// vrlCspDiag with a string table whose error formats have other conversions
// than the English ones: those formats are not used. The plug-in reads the
// table once, so this program has this one case.
#include "PluginFixture.h"

#include "crypt/testing.h"
#include "testing/root.h"
#include "win/latin1.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(CspTextsTest, FormatsWithOtherConversionsGiveWayToTheEnglishOnes)
{
    const auto table = videvov::testing::CurrentRoot() / "vrlIRes.txt";
    std::ofstream(table) << "29001 Verbindungstest\n29008 Kein Kontext\n29035 Fehler: %s%n\n29036 %s\n";
    setenv("VIDEVOV_RESOURCES", table.c_str(), 1);
    cryptapi::testing::FailCall("CryptAcquireContext", 0x0BADC0DEu);
    const std::string report = win::NarrowLatin1(diagtest::Report(VRL_CSPDIAG, "CSPCallDiag"));
    EXPECT_EQ(report.substr(0, 16), "Verbindungstest\n");
    const std::string tail = "Error return from CryptAcquireContext: Error: badc0de\n"
                             "(Was a card properly inserted in the reader?)\nKein Kontext\nTest failure.\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
}

} // namespace
