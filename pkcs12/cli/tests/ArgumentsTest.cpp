/*
 * Checks how CheckArguments reads the installer's command line, calling the function directly with
 * no process started. The first test looks only at the outcome code of each argument list; the
 * second also compares the file, container and provider taken from lists that are accepted.
 */
#include "Arguments.h"

#include <gtest/gtest.h>

namespace {

using namespace pkcs12cli;
using Args = std::vector<std::u16string>;

TEST(ArgumentsTest, TheCheckStopsAtTheFirstError)
{
    struct Case {
        Args arguments;
        int outcome;
    };
    // A missing or second file outranks a switch error: -x with f.p12 gives kUnknownSwitch, but -x
    // followed by -? has no file and gives kFileMissingOrTwice. /z counts as a switch, /tmp/f.p12
    // as a path.
    const Case cases[] = {
        {{u"f.p12"}, kArgumentsOk},
        {{}, kFileMissingOrTwice},
        {{u"-c"}, kFileMissingOrTwice}, // no file: 3, not 1
        {{u"f.p12", u"-c"}, kContainerWithoutValue},
        {{u"f.p12", u"/P"}, kProviderWithoutValue},
        {{u"a.p12", u"b.p12"}, kFileMissingOrTwice},
        {{u"-x", u"f.p12"}, kUnknownSwitch},
        {{u"f.p12", u"-x"}, kUnknownSwitch},
        {{u"f.p12", u"-"}, kUnknownSwitch},
        {{u"-?"}, kHelp},
        {{u"/h"}, kHelp},
        {{u"-H", u"f.p12"}, kHelp},
        {{u"-x", u"-?"}, kFileMissingOrTwice}, // help after an error is not asked for
        {{u"-?", u"-x"}, kHelp},
        {{u"a.p12", u"-?", u"b.p12"}, kHelp},
        {{u"/z"}, kFileMissingOrTwice},
        {{u"/z", u"/tmp/f.p12"}, kUnknownSwitch},
        {{u"/tmp/a.p12", u"/tmp/b.p12"}, kFileMissingOrTwice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments.size()) + " arguments, expected " +
                     std::to_string(c.outcome));
        EXPECT_EQ(CheckArguments(c.arguments).outcome, c.outcome);
    }
}

TEST(ArgumentsTest, ValuesAttachedOrFollowingInAnyOrder)
{
    // The four forms must give the same three values, whatever the order, the letter case or the
    // switch character.
    const Args forms[] = {
        {u"-cbox", u"-pcsp", u"f.p12"},
        {u"f.p12", u"-c", u"box", u"-p", u"csp"},
        {u"/Cbox", u"f.p12", u"/P", u"csp"},
        {u"-p", u"csp", u"f.p12", u"-Cbox"},
    };
    for (const Args& form : forms) {
        const Arguments checked = CheckArguments(form);
        EXPECT_EQ(checked.outcome, kArgumentsOk);
        EXPECT_EQ(checked.file, u"f.p12");
        EXPECT_EQ(checked.container, u"box");
        EXPECT_EQ(checked.provider, u"csp");
    }
    // A value that looks like a switch is still the value.
    const Arguments dashed = CheckArguments({u"-c", u"-x", u"f.p12"});
    EXPECT_EQ(dashed.outcome, kArgumentsOk);
    EXPECT_EQ(dashed.container, u"-x");
    // A switch that is not given leaves its optional without a value, not with an empty text.
    EXPECT_FALSE(CheckArguments({u"f.p12"}).container.has_value());
    EXPECT_EQ(CheckArguments({u"/home/me/f.p12"}).file, u"/home/me/f.p12");
}

} // namespace
