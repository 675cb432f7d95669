/*
 * Reports through CEventLog and compares the lines that reach eventlog/events.log under the test
 * root. The category is static and so shared by all log objects, which is why the tests that set
 * it to 7 put it back to 0 before they end. Lines are compared whole apart from their first word,
 * which LogBodies cuts off.
 */
#include "p11/EventLog.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A line without a space is kept whole: find returns npos, and npos + 1 wraps to 0.
std::vector<std::string> LogBodies()
{
    std::ifstream in(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

TEST(CEventLogTest, MapsSeveritiesToEventTypes)
{
    // The last two rows lie outside 0 to 5 and fall back to the error type.
    const std::pair<int, WORD> rows[] = {
        {0, EVENTLOG_SUCCESS},       {1, EVENTLOG_ERROR_TYPE},        {2, EVENTLOG_WARNING_TYPE},
        {3, EVENTLOG_INFORMATION_TYPE}, {4, EVENTLOG_AUDIT_SUCCESS},  {5, EVENTLOG_AUDIT_FAILURE},
        {6, EVENTLOG_ERROR_TYPE},    {-1, EVENTLOG_ERROR_TYPE},
    };
    for (auto [severity, type] : rows)
        EXPECT_EQ(CEventLog::EventType(severity), type) << severity;
}

TEST(CEventLogTest, ReportsWithTheCategorySourceAndData)
{
    CEventLog log;
    CEventLog::SetCategory(7);
    log.Report(2, 0x40000010, scu::Blob{0x01, 0xFF});
    log.ReportCode(3, 0x40000011, 0x80090016);
    CEventLog::SetCategory(0);
    log.Report(9, 5);

    const std::string source = "source=\"Vorlent Videvov Client\" ";
    const std::string strings = " strings=[\"Vorlent Videvov Client\"] data=";
    std::vector<std::string> lines = LogBodies();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], source + "type=warning category=7 id=0x40000010" + strings + "01FF");
    // The code is logged as its four bytes, lowest first: 0x80090016 becomes 16 00 09 80.
    EXPECT_EQ(lines[1], source + "type=information category=7 id=0x40000011" + strings + "16000980");
    EXPECT_EQ(lines[2], source + "type=error category=0 id=0x00000005" + strings);
}

// format must stay the last named parameter, since va_start begins there; ReportFormatW takes the
// va_list, not the arguments.
void ReportFormat(const CEventLog& log, int severity, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    log.ReportFormatW(severity, format, args);
    va_end(args);
}

TEST(CEventLogTest, ReportsFormattedTextCutToItsLimit)
{
    CEventLog log;
    CEventLog::SetCategory(7);
    ReportFormat(log, 3, u"Leaving %s (0x%0.8x)", u"SCardStartCertExport", 0x80100069u);
    // Must be longer than kMaxFormattedLength, or the cut would not be tested.
    const std::u16string longText(1200, u'x');
    ReportFormat(log, 1, u"%s", longText.c_str());
    CEventLog::SetCategory(0);

    std::vector<std::string> lines = LogBodies();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "source=\"Vorlent Videvov Client\" type=information category=7 id=0x40000003 "
                        "strings=[\"Leaving SCardStartCertExport (0x80100069)\"] data=");
    EXPECT_EQ(lines[1], "source=\"Vorlent Videvov Client\" type=error category=7 id=0x40000003 strings=[\"" +
                            std::string(CEventLog::kMaxFormattedLength, 'x') + "\"] data=");
}

} // namespace
