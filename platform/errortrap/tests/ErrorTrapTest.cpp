/*
 * Tests the procedure trace and the error report. The first test follows the trace through nested
 * scopes, the second sends the same report twice and looks for it both in a replaced dialog hook
 * and in the log file.
 */
#include "errortrap/ErrorTrap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ErrorTrap, ScopesNestAndUnwind)
{
    {
        errortrap::Scope outer("Form.Load");
        errortrap::Scope inner("Button.Draw");
        EXPECT_EQ(errortrap::Trace(), (std::vector<std::string>{"Form.Load", "Button.Draw"}));
    }
    EXPECT_TRUE(errortrap::Trace().empty());
    errortrap::Pop(); // an unbalanced pop is harmless
    EXPECT_TRUE(errortrap::Trace().empty());
}

TEST(ErrorTrap, ErrorIsLoggedThenShown)
{
    std::vector<errortrap::Report> shown;
    auto previous = errortrap::SetDialogHook([&](const errortrap::Report& r) { shown.push_back(r); });
    errortrap::Report report{6, "vrlCoolButtons", "Overflow", {"CoolButton.DrawButton"}};
    errortrap::Error(report);
    errortrap::Error(report);
    // The hook holds a reference to the local vector, so it must be replaced before the test
    // returns.
    errortrap::SetDialogHook(previous);

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].number, 6);
    std::string log = ReadFile(errortrap::LogPath());
    std::string line = "Error 6 (vrlCoolButtons): Overflow [CoolButton.DrawButton]\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // Searching again from one past the first match finds the second entry; the time stamps before
    // the entries are not part of the searched text.
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "appended, not replaced";
}

} // namespace
