#include "Loader.h"

#include "testing/root.h"
#include "win/module.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

void Install(const char* library, const char* file)
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(library, win::LibraryDir() / file);
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Install(CK_LIBRARY, "libvrlCkDiag.so");
        Install(CSP_LIBRARY, "libvrlCspDiag.so");
    }
};

QByteArray Bytes(const QString& text) { return text.toLatin1(); }

TEST_F(LoaderTest, BothConversionGroupsAgreeOnPlainText)
{
    // vrlCspDiag narrows; the same file named otherwise goes through the ANSI code page.
    for (const char* library : {"vrlCspDiag", "VRLCSPDIAG", "vrlcspdiag.dll"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(diag::CallEntry(library, "Abc"), "abc");
        EXPECT_EQ(diag::CallEntry(library, "Nul"), "ab"); // cut at the NUL
        EXPECT_EQ(diag::CallEntry(library, "Name"), "vrlCspDiag");
    }
}

TEST_F(LoaderTest, CharactersAboveLatin1)
{
    EXPECT_EQ(Bytes(diag::CallEntry("VRLCSPDIAG", "Euro")), "\xE2\x82\xAC");
    EXPECT_EQ(AnsiToQString(diag::CallEntry("VRLCSPDIAG", "Euro")), u"\u20AC");
    EXPECT_EQ(diag::CallEntry("vrlCspDiag", "Euro"), "?");
    EXPECT_EQ(diag::CallEntry("vrlCkDiag", "Euro"), "?");
    // A plug-in that widens UTF-8 bytes one by one reads back through the ANSI code page.
    EXPECT_EQ(AnsiToQString(diag::CallEntry("vrlCkDiag", "Zurich")), u"Z\u00FCrich");
    EXPECT_EQ(AnsiToQString(QString()), QString());
}

TEST_F(LoaderTest, TheTwoPhaseFormFillsABufferOfOurs)
{
    // The callee writes six units (text and zero) into the buffer; the sanitizers
    // see any overrun and any free of the buffer as a BSTR.
    EXPECT_EQ(diag::CallEntry("vrlCkDiag", "TwoPhase"), "hello");
    EXPECT_EQ(diag::CallEntry("VRLCKDIAG", "TwoPhase"), "hello");
    // A longer second answer is read no further than the buffer.
    EXPECT_EQ(diag::CallEntry("vrlCkDiag", "TwoPhaseLonger"), "abcdef");
}

TEST_F(LoaderTest, InputIsPassedAndTheReportNarrowed)
{
    EXPECT_EQ(diag::CallEntryWithInput("vrlCspDiag", "Echo", QString::fromUtf16(u"Reader Z\u00FCrich \u20AC 0")),
              QByteArray("Reader Z\xFCrich ? 0"));
    EXPECT_EQ(diag::CallEntryWithInput("vrlCspDiag", "Echo", ""), QByteArray());
    EXPECT_EQ(diag::CallEntryWithInput("vrlCspDiag", "Missing", "x"), QByteArray());
    EXPECT_EQ(diag::CallEntryWithInput("vrlNoSuchDiag", "Echo", "x"), QByteArray());
}

TEST_F(LoaderTest, MissingLibrariesAndEntriesGiveEmptyTexts)
{
    EXPECT_EQ(diag::CallEntry("vrlNoSuchDiag", "Abc"), QString());
    EXPECT_EQ(diag::CallEntry("vrlCkDiag", "NoSuchEntry"), QString());
    EXPECT_EQ(diag::CallEntry("vrlDiag", "GetSummaryInfo"), QString()); // no information library installed
    EXPECT_EQ(diag::CallEntry("../lib/vrlCkDiag", "Abc"), QString());
}

} // namespace
