/*
 * Checks the diagnostic log by the files it leaves on disk. The fixture freezes local time and
 * makes the test root the current folder, so dated names and stamps can be compared as fixed text.
 * Each logger lives in its own block, because its buffered lines and closing text are sure to be
 * in the file only after the destructor has run. The thread test alone runs on the real clock.
 */
#include "diag/DiagLog.h"

#include "scu/LocaleInterface.h"
#include "testing/root.h"
#include "win/folders.h"
#include "win/localtime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the folder from the running module's path, apart from the win::ProgramFolder call inside
// the logger, so the test compares two separate answers.
fs::path ProgramFolder()
{
    char path[4096] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return fs::path(path).parent_path();
}

// Filled during static initialization, so the text lookup must already work before main and must
// find the text: a string cannot be built from null.
const std::string kClosing = scu::CLocaleInterface::GetLocaleStringA(30054);

class DiagLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third field is the day of the week (6, a Saturday) and the fourth the day, so this
        // is 5 August 2006, 10:04:05:007.
        win::FreezeLocalTime({2006, 8, 6, 5, 10, 4, 5, 7});
        m_previous = fs::current_path();
        fs::current_path(videvov::testing::CurrentRoot());
    }
    void TearDown() override
    {
        // Puts back the process-wide folder and clock, which later tests would otherwise inherit.
        fs::current_path(m_previous);
        win::ReleaseLocalTime();
    }
    fs::path Root() const { return videvov::testing::CurrentRoot(); }

private:
    fs::path m_previous;
};

TEST_F(DiagLogTest, TheNameTakesTheDateAndTheProgramsFolder)
{
    // The last case has its last dot in this folder's name, so its log lands beside the folder as
    // v1-2006-8-5.log.
    fs::create_directories(Root() / "v1.2");
    const struct {
        std::string name;
        fs::path opened; // as the logger names it
        fs::path file;
    } cases[] = {
        {"Vorlent.log", ProgramFolder() / "Vorlent-2006-8-5.log", ProgramFolder() / "Vorlent-2006-8-5.log"},
        {"nodot", ProgramFolder() / "nodot", ProgramFolder() / "nodot"},
        {"a.b", "a-2006-8-5.log", Root() / "a-2006-8-5.log"}, // short: the current folder
        {"abc", "abc", Root() / "abc"},
        {(Root() / "report.txt").string(), Root() / "report-2006-8-5.log", Root() / "report-2006-8-5.log"},
        {(Root() / "v1.2" / "report").string(), Root() / "v1-2006-8-5.log", Root() / "v1-2006-8-5.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CDiagLog log(c.name.c_str(), true, 0x10000);
            EXPECT_EQ(fs::path(log.FileName()), c.opened);
            log.Log("%s", "x");
        }
        EXPECT_TRUE(fs::is_regular_file(c.file));
        // Some of these files lie in the program's folder and would outlast the test; the loggers
        // append, so a leftover would grow.
        fs::remove(c.file);
    }
}

TEST_F(DiagLogTest, EachReportIsOneStampedLineAndTheClosingText)
{
    const std::string name = (Root() / "Vorlent.log").string();
    const std::string file = (Root() / "Vorlent-2006-8-5.log").string();
    {
        CDiagLog log(name.c_str(), true, 0x10000);
        // The conversions stand in the argument, so they must come out as plain text.
        log.Log("%s", "%s%d%% of the report");
    }
    {
        CDiagLog log(name.c_str(), true, 0x10000);
        log.Log("%s", "second\treport");
    }
    // The second logger appends, so the closing text of the first stays in the middle.
    EXPECT_EQ(Read(file), "10:04:05:007 \t%s%d%% of the report\n" + kClosing + "10:04:05:007 \tsecond\treport\n" + kClosing);
    EXPECT_EQ(kClosing.back(), '\n');

    // A message that cannot be formatted is replaced (a wide character the C locale cannot store).
    std::setlocale(LC_ALL, "C");
    fs::remove(file);
    {
        CDiagLog log(name.c_str(), true, 0x10000);
        log.Log("%ls", L"\u00E9");
        log.Log(u"%q");
    }
    const std::string failed = scu::CLocaleInterface::GetLocaleStringA(30053);
    EXPECT_EQ(Read(file), "10:04:05:007 \t" + failed + "\n10:04:05:007 \t" + failed + "\n" + kClosing);
}

TEST_F(DiagLogTest, NarrowAndWideFormsWriteTheSameBytes)
{
    {
        CDiagLog log("narrow.log", true, 0x10000);
        log.Log("%s %d %5.2s|%-3c|%x", "Z\xFCrich", -12, "abc", 'q', 255u);
    }
    {
        CDiagLog log(u"wide.log", true, 0x10000);
        log.Log(u"%s %d %5.2s|%-3c|%x", u"Z\u00FCrich", -12, u"abc", u'q', 255u);
        log.Log(u"%s %lld %zu", u"\u20AC\U0001F511", -5000000000LL, std::size_t{7});
    }
    const std::string narrow = Read(ProgramFolder() / "narrow-2006-8-5.log");
    const std::string wide = Read(ProgramFolder() / "wide-2006-8-5.log");
    fs::remove(ProgramFolder() / "narrow-2006-8-5.log");
    fs::remove(ProgramFolder() / "wide-2006-8-5.log");
    // The four blanks are the one from the format and the three that pad "ab" to width 5.
    const std::string line = "10:04:05:007 \tZ\xFCrich -12    ab|q  |ff\n";
    EXPECT_EQ(narrow, line + kClosing);
    EXPECT_EQ(wide, line + "10:04:05:007 \t??? -5000000000 7\n" + kClosing);
}

TEST_F(DiagLogTest, ALargeFileStillGetsItsLinesAtTheEnd)
{
    const fs::path file = Root() / "big-2006-8-5.log";
    // 70000 bytes lie past the cap of 65536, so the logger rewinds, yet the appending stream still
    // writes at the end.
    std::ofstream(file, std::ios::binary) << std::string(70000, 'a');
    {
        CDiagLog log((Root() / "big.log").c_str(), true, 0x10000);
        log.Log("%s", "tail");
    }
    const std::string text = Read(file);
    EXPECT_EQ(text.size(), 70000 + std::string("10:04:05:007 \ttail\n").size() + kClosing.size());
    EXPECT_EQ(text.substr(70000), "10:04:05:007 \ttail\n" + kClosing);

    // A logger that writes from empty goes back to the start past the cap.
    {
        CDiagLog log((Root() / "big.log").c_str(), false, 10);
        log.Log("%s", "first line");
        log.Log("%s", "2nd");
    }
    // The first line takes 25 bytes and the second 18. The comparison holds only when the closing
    // text covers the 7 bytes left over from the first line.
    EXPECT_EQ(Read(file), "10:04:05:007 \t2nd\n" + kClosing);
}

TEST_F(DiagLogTest, AnUnopenablePathMakesASilentLogger)
{
    const fs::path name = Root() / "missing" / "folder" / "x.log";
    {
        CDiagLog log(name.c_str(), true, 0x10000);
        EXPECT_FALSE(log.IsOpen());
        log.Log("%s", "lost");
        log.Log(u"%s", u"lost");
    }
    EXPECT_FALSE(fs::exists(Root() / "missing"));
}

TEST_F(DiagLogTest, TwoThreadsWriteWholeLines)
{
    win::ReleaseLocalTime();
    const std::string name = (Root() / "threads.log").string();
    const std::string xs(200, 'x'), ys(200, 'y');
    std::string file;
    {
        CDiagLog log(name.c_str(), true, 0x10000);
        // The date is the real one here, so the name is taken from the logger.
        file = log.FileName();
        auto writer = [&log](const std::string& text) {
            for (int i = 0; i < 300; ++i)
                log.Log("%s %d", text.c_str(), i);
        };
        std::thread first(writer, std::cref(xs));
        std::thread second(writer, std::cref(ys));
        first.join();
        second.join();
    }
    std::ifstream in(file);
    const std::regex line(R"(\d\d:\d\d:\d\d:\d\d\d \t(x{200}|y{200}) \d+)");
    int lines = 0;
    // getline drops the line break, so the closing text is compared without its own.
    for (std::string text; std::getline(in, text) && text != kClosing.substr(0, kClosing.size() - 1);) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        ++lines;
    }
    // The 600 lines come to about 131000 bytes, past the cap, and all stay because the stream
    // appends.
    EXPECT_EQ(lines, 600);
}

} // namespace
