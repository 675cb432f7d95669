/*
 * Runs the finished tool as a separate process and judges it by its exit code, its error text and
 * what it leaves in the registry. Gina() addresses the same Winlogon value as the tool, so a test
 * can set it up before the run and read it back afterwards.
 */
#include "RunProgram.h"

#include "install/cRegistry.h"

#include <gtest/gtest.h>

using install::cRegistry;
using install::RegValue;
using install::testing::RunProgram;

namespace {

cRegistry Gina()
{
    cRegistry reg;
    reg.SetClassKey(cRegistry::HKeyLocalMachine);
    reg.SetSectionKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
    reg.SetValueKey("GinaDLL");
    reg.SetValueType(1);
    return reg;
}

} // namespace

TEST(vrlGINAReg, RestoresOnlyTheNamedGina)
{
    // The crossed rows hold because neither library name contains the other: VRL must not touch
    // vorlgina.dll, nor VORL vrlgina.dll.
    const struct {
        const char* keyword;
        const char* before; // nullptr: no value
        const char* after;
    } cases[] = {
        {"VRL", "VRLGINA.DLL", "msgina.dll"},
        {"vrl", "C:\\Program Files\\Vorlent\\VrlGina.dll", "msgina.dll"},
        {"VORL", "vorlgina.dll", "msgina.dll"},
        {"Vorl|extra", "/opt/VorlGina.dll", "msgina.dll"},
        {"VRL", "msgina.dll", "msgina.dll"},
        {"VRL", "othergina.dll", "othergina.dll"},
        {"VRL", "vorlgina.dll", "vorlgina.dll"},
        {"VORL", "vrlgina.dll", "vrlgina.dll"},
        {"OTHER", "vrlgina.dll", "vrlgina.dll"},
        {"VRL", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + (c.before ? c.before : "(none)"));
        cRegistry reg = Gina();
        // Clears what the previous row left; the nullptr row depends on it.
        reg.DeleteValue();
        if (c.before)
            reg.SetValue(std::string(c.before));
        auto out = RunProgram(TOOL, {c.keyword});
        EXPECT_EQ(out.exitCode, 0) << out.err;
        // Gina() sets no default, so an absent value reads back as the empty variant, which
        // differs from an empty string.
        EXPECT_EQ(reg.Value(), c.after ? RegValue(std::string(c.after)) : RegValue());
    }
}

TEST(vrlGINAReg, EmptyCommandLineIsAnError)
{
    auto out = RunProgram(TOOL, {});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_FALSE(out.err.empty());
    EXPECT_NE(out.err.find("Usage: vrlGINAReg VRL"), std::string::npos) << out.err;
    // The tool raises before it sets up its own registry object, so the run leaves no key behind.
    EXPECT_FALSE(Gina().KeyExists());
}

// Another word changes nothing, as before, and tells how to call the tool.
TEST(vrlGINAReg, AnotherWordShowsTheUsage)
{
    // "VRLX" fails because the whole field is compared, "GINA|VRL" because only the first field
    // is.
    for (const char* tail : {"--help", "VRLX", "GINA|VRL"}) {
        SCOPED_TRACE(tail);
        auto out = RunProgram(TOOL, {tail});
        EXPECT_EQ(out.exitCode, 0);
        EXPECT_NE(out.err.find("Usage: vrlGINAReg VRL"), std::string::npos) << out.err;
        EXPECT_NE(out.err.find("vrlGINAReg VORL"), std::string::npos) << out.err;
    }
    auto known = RunProgram(TOOL, {"vrl"});
    EXPECT_EQ(known.exitCode, 0);
    EXPECT_EQ(known.err, "");
}
