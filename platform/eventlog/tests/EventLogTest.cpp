/*
 * Tests the event log through its public functions and the file they write. One test reports a
 * narrow and a wide event and compares the resulting lines, leaving out the varying time stamp.
 * The other passes refused arguments, checks the last error and expects the log to stay empty, so
 * it relies on a root directory without earlier events.
 */
#include "eventlog/eventlog.h"

#include "testing/root.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A missing file gives an empty list, just as an empty one does.
std::vector<std::string> LogLines()
{
    std::ifstream in(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line without its time stamp.
std::string Body(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST(EventLogTest, WritesOneLinePerEvent)
{
    HANDLE source = RegisterEventSourceA(nullptr, "Test Source");
    ASSERT_NE(source, nullptr);
    LPCSTR strings[] = {"say \"hi\"\n", "tab\there"};
    BYTE data[] = {0x00, 0xAB};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 7, 0x40000003, nullptr, 2, sizeof data,
                             strings, data));
    // The accented letters lie outside ASCII, so the line shows both the conversion to UTF-8 and
    // that Quote leaves such bytes unescaped.
    LPCWSTR wide[] = {u"\u00e9t\u00e9"};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_AUDIT_FAILURE, 0, 1, nullptr, 1, 0, wide, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));

    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size() - Body(lines[0]).size(), 25u); // 2024-01-01T00:00:00.000Z and a blank
    EXPECT_EQ(Body(lines[0]), "source=\"Test Source\" type=warning category=7 id=0x40000003 "
                              "strings=[\"say \\\"hi\\\"\\n\",\"tab\\there\"] data=00AB");
    EXPECT_EQ(Body(lines[1]), "source=\"Test Source\" type=audit-failure category=0 id=0x00000001 "
                              "strings=[\"\u00e9t\u00e9\"] data=");
}

TEST(EventLogTest, RefusesRemoteServersAndBadArguments)
{
    EXPECT_EQ(RegisterEventSourceA("otherhost", "Test Source"), nullptr);
    // The number is written out because eventlog.cpp keeps its constant in an unnamed namespace.
    EXPECT_EQ(GetLastError(), 1722u);
    EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReportEventA(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HANDLE source = RegisterEventSourceW(nullptr, u"Test Source");
    ASSERT_NE(source, nullptr);
    // Type 3 combines the error and warning bits, but types are single values, so it is refused.
    EXPECT_FALSE(ReportEventA(source, 3, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Four data bytes are announced with a null pointer.
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 4, nullptr, nullptr));
    DeregisterEventSource(source);
    EXPECT_TRUE(LogLines().empty());
}

} // namespace
