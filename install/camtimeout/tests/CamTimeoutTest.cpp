/*
 * Runs the built tool as a child process and then looks at the registry through cRegistry to see
 * what it left there. Razz points a registry object at the tool's key and Minutes reads the one
 * value the tool writes. The checks cover the stored number, the exit code and the error text.
 * Several tests expect the key to be absent at first, so they rely on a store that starts out
 * empty.
 */
#include "RunProgram.h"

#include "install/cRegistry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

using install::cRegistry;
using install::RegValue;
using install::testing::RunProgram;

namespace {

// Only selects key and value name; a caller that writes must still set the value type.
cRegistry Razz(const std::string& name = "Minutes")
{
    cRegistry reg;
    reg.SetClassKey(cRegistry::HKeyLocalMachine);
    reg.SetSectionKey("SOFTWARE\\Vorlent\\Videvov\\RAZ");
    reg.SetValueKey(name);
    return reg;
}

// Yields an empty RegValue when the value was not written, which ReportsErrors relies on.
RegValue Minutes()
{
    return Razz().Value();
}

} // namespace

TEST(vrlCAMTimeout, WritesMinutes)
{
    // The child inherits this. Under a locale with a decimal comma "1|2.5" would be refused.
    setenv("LC_ALL", "C", 1);
    // Minutes are given as unsigned bit patterns: 0x80000000 is the lowest 32-bit integer, meaning
    // no limit, and 0xFFFFFFFB is -5. They are cast back for the comparison.
    const struct {
        const char* tail;
        std::uint32_t minutes;
    } cases[] = {
        {"1|30", 30},         {"0|30", 0x80000000u}, {"2", 0x80000000u},  {"5|30", 0x80000000u},
        {"1|-5", 0xFFFFFFFBu}, {"1|2.5", 2},         {"1|3.5", 4},         {" 1 | 7 ", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        auto out = RunProgram(TOOL, {c.tail});
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_EQ(Minutes(), RegValue(static_cast<std::int32_t>(c.minutes)));
    }
    // The tail is the arguments joined by one blank.
    EXPECT_EQ(RunProgram(TOOL, {"1|", "12"}).exitCode, 0);
    // The joined tail is "1| 12", and the blank before 12 is trimmed.
    EXPECT_EQ(Minutes(), RegValue(std::int32_t{12}));
    EXPECT_FALSE(std::holds_alternative<std::int32_t>(Razz("Allow").Value()));
}

TEST(vrlCAMTimeout, DeletesTheKey)
{
    for (const char* tail : {"D", "D|x"}) {
        SCOPED_TRACE(tail);
        // Puts a value into the key that the tool does not write itself, so the deletion has to
        // remove the whole key and not just Minutes.
        cRegistry allow = Razz("Allow");
        allow.SetValueType(4);
        allow.SetValue(std::int32_t{1});
        ASSERT_EQ(RunProgram(TOOL, {"1|30"}).exitCode, 0);
        auto out = RunProgram(TOOL, {tail});
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_FALSE(Razz().KeyExists());
    }
    EXPECT_EQ(RunProgram(TOOL, {"D"}).exitCode, 0); // nothing to delete
}

TEST(vrlCAMTimeout, ReportsErrors)
{
    setenv("LC_ALL", "C", 1);
    // With no fields the tool throws before it touches the registry, hence no key afterwards,
    // unlike the cases below.
    auto empty = RunProgram(TOOL, {});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_FALSE(empty.err.empty());
    EXPECT_NE(empty.err.find("Usage: vrlCAMTimeout \"1|minutes\""), std::string::npos) << empty.err;
    EXPECT_FALSE(Razz().KeyExists());

    // In turn: a lower-case d, a second field that is no number, a missing one, one beyond 32
    // bits, one strtod alone would accept, and a first field that is no number.
    for (const char* tail : {"d", "1|x", "1", "1|1e12", "1|nan", "x|3"}) {
        SCOPED_TRACE(tail);
        auto out = RunProgram(TOOL, {tail});
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_FALSE(out.err.empty());
        EXPECT_NE(out.err.find("Usage: vrlCAMTimeout"), std::string::npos) << out.err;
        // The blank after D matches the third line of the usage text, so this shows that more than
        // its first line was printed.
        EXPECT_NE(out.err.find("vrlCAMTimeout D "), std::string::npos) << out.err;
        // The key is created before the fields are read; only the value must be missing.
        EXPECT_TRUE(Razz().KeyExists());
        EXPECT_EQ(Minutes(), RegValue());
    }
}

// A help option says how to call it and changes nothing, wherever it stands.
TEST(vrlCAMTimeout, HelpChangesNothing)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"/?"}, {"1|30", "--help"}}) {
        SCOPED_TRACE(args[0]);
        auto out = RunProgram(TOOL, args);
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_FALSE(Razz().KeyExists());
    }
}

TEST(vrlCAMTimeout, ReadsNumbersInTheLocale)
{
    const char* comma = nullptr;
    // The names are tried only to learn which locale is installed; setlocale returns null for one
    // that is not.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    // Puts the test process back; the child gets the locale through LC_ALL instead.
    std::setlocale(LC_NUMERIC, "C");
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    setenv("LC_ALL", comma, 1);
    EXPECT_EQ(RunProgram(TOOL, {"1|2,5"}).exitCode, 0);
    // "2,5" is read as 2.5 and rounded to the even 2. With a decimal point locale, strtod would
    // stop at the comma and the run would fail.
    EXPECT_EQ(Minutes(), RegValue(std::int32_t{2}));
    setenv("LC_ALL", "C", 1);
}
