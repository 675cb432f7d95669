// Every program that may start without a display a person can see, run in
// each environment that has none: each ends by itself, without a signal,
// within a bound, and answers as it does with no display variable at all (its
// documented failure, or its work).
#include "prompt/PinPrompt.h"
#include "testing/Child.h"
#include "testing/Displays.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// How a program is started: an executable with its arguments (stdin, stdout
// and stderr on /dev/null), or a call into a library.
struct Program {
    const char* name;
    std::vector<std::string> command;  // empty: call
    int (*call)();
};

int RunCommand(const std::vector<std::string>& command)
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
}

std::string Junk()
{
    auto file = std::filesystem::temp_directory_path() / ("display-test-" + std::to_string(getpid()) + ".p12");
    std::ofstream(file) << "not a PKCS#12 file";
    return file.string();
}

// An export of vrlEtUpd, loaded for the call; null when it cannot be.
template <class Function>
Function* EtUpdExport(const char* name)
{
    void* library = dlopen(VRL_ETUPD, RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<Function*>(dlsym(library, name)) : nullptr;
}

const std::vector<Program>& Programs()
{
    static const std::vector<Program> programs = {
        {"vrlEtUpd EntrustSCardEnable (interactive)", {},
         [] {
             auto enable = EtUpdExport<bool(const char*, bool)>("EntrustSCardEnable");
             return !enable ? 100 : enable("/opt/", true) ? 1 : 0;
         }},
        {"vrlEtUpd EntrustSCardEnable (silent)", {},
         [] {
             auto enable = EtUpdExport<bool(const char*, bool)>("EntrustSCardEnable");
             return !enable ? 100 : enable("/opt/", false) ? 1 : 0;
         }},
        {"vrlEtUpd EntrustSCardDisable", {},
         [] {
             auto disable = EtUpdExport<bool()>("EntrustSCardDisable");
             return !disable ? 100 : disable() ? 1 : 0;
         }},
        {"the card provider's PIN prompt", {},
         [] {
             scu::SecureBytes pin;
             return cardcsp::AskPin("Videvov Simulated Reader 0", pin) ? 1 : 0;
         }},
        {"vrlPKCS12 FILE", {VRL_PKCS12, Junk()}, nullptr},
        {"vrlPKCS12 -?", {VRL_PKCS12, "-?"}, nullptr},
        {"vrlCSPReg", {VRL_CSPREG}, nullptr},
        {"vrlCAMTimeout 1|15", {VRL_CAMTIMEOUT, "1|15"}, nullptr},
        {"vrlGINAReg VRL", {VRL_GINAREG, "VRL"}, nullptr},
        {"msiAssist", {VRL_MSIASSIST}, nullptr},
        {"videvov-setup --undo", {VRL_SETUP, "--undo"}, nullptr},
    };
    return programs;
}

videvov::testing::ChildOutcome Start(const Program& program, const videvov::testing::DisplayCase* display)
{
    return videvov::testing::RunChild(
        [&] {
            if (display)
                display->Apply();
            return program.call ? program.call() : RunCommand(program.command);
        },
        std::chrono::seconds(30));
}

TEST(DisplayTest, EveryProgramAnswersWithoutAUsableDisplay)
{
    videvov::testing::SilentDisplays silent;
    const auto cases = videvov::testing::NoUsableDisplayCases(silent);
    for (const Program& program : Programs()) {
        // The answer with no display variable at all (and no session type).
        const videvov::testing::DisplayCase none{
            "none", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                     {"QT_QPA_PLATFORM", std::nullopt}, {"XDG_SESSION_TYPE", std::nullopt}}};
        const auto expected = Start(program, &none);
        EXPECT_FALSE(expected.hung || expected.signal) << program.name << ": " << expected.Describe();
        for (const auto& display : cases) {
            SCOPED_TRACE(std::string(program.name) + ", " + display.name);
            const auto outcome = Start(program, &display);
            EXPECT_EQ(outcome.Describe(), expected.Describe());
            std::printf("  %-45s %-42s %s\n", program.name, display.name.c_str(), outcome.Describe().c_str());
        }
    }
}

} // namespace
