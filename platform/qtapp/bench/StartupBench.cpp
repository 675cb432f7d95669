// How long the suite's GUI programs take to map their first window, against a
// bare Qt program that maps one plain window, on the X display of DISPLAY
// (run it under xvfb-run). The programs find a personalised simulated card in
// an embedded reader, as on a desk with a card in its reader. Each round starts
// every program once, in turn; the figures are the medians of the rounds and
// each program's ratio to the bare one.
//
// With --installed, the programs are those of the installation PREFIX
// (cmake --install), set up in the bench's root by its videvov-setup, as a
// person's desk has them (this needs root, as the setup does).
//
//   startup_bench [rounds] [--installed PREFIX]
#include "testing/PeerFigures.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> ms;
    std::string title; // of the first window mapped
};

// Milliseconds from the start of the program until the display maps a window
// of it; negative when none is mapped within 30 s. The window's title goes to
// title when given.
double TimeToFirstWindow(Display* display, const std::vector<std::string>& argv, std::string* title = nullptr)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    while (XPending(display)) {
        XEvent stale;
        XNextEvent(display, &stale);
    }
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    double elapsed = -1;
    const auto deadline = start + std::chrono::seconds(30);
    while (elapsed < 0 && Clock::now() < deadline) {
        if (!XPending(display)) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify)
            continue;
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        char* name = nullptr;
        if (title && XFetchName(display, event.xmap.window, &name) && name)
            *title = name;
        if (name)
            XFree(name);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return elapsed;
}

// Runs a tool to its end, its output discarded; true when it succeeded.
bool RunTool(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = 0;
    const bool started = posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

using videvov::testing::Median;

int main(int argc, char** argv)
{
    int rounds = 7;
    std::string installed; // the prefix of an installation, or empty for the build's programs
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--installed") == 0 && i + 1 < argc)
            installed = std::filesystem::absolute(argv[++i]).string();
        else if (std::atoi(argv[i]) > 0)
            rounds = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: startup_bench [rounds] [--installed PREFIX]\n");
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display: run it under xvfb-run\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    char folder[] = "/tmp/startup-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("VIDEVOV_ROOT", folder, 1);
    const std::filesystem::path runtime = std::filesystem::path(folder) / "xdg";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    const std::string bin = installed + "/bin/";
    if (installed.empty()) {
        setenv("VIDEVOV_CONTROL_PATH", CONTROL_FOLDER, 1);
        if (!std::getenv("VIDEVOV_RESOURCES"))
            setenv("VIDEVOV_RESOURCES", RESOURCES, 1);
    } else {
        unsetenv("VIDEVOV_CONTROL_PATH");
        unsetenv("VIDEVOV_RESOURCES");
        if (!RunTool({bin + "videvov-setup"})) {
            std::fprintf(stderr, "videvov-setup of %s failed (it needs root)\n", installed.c_str());
            return 1;
        }
    }
    const std::string card = (std::filesystem::path(folder) / "cards" / "bench.card").string();
    std::filesystem::create_directories(std::filesystem::path(folder) / "cards");
    if (!RunTool({PERSONALISE, card}) || !RunTool({DEMO_CARD, card})) {
        std::fprintf(stderr, "could not put a simulated card into an embedded reader\n");
        return 1;
    }

    auto program = [&](const char* built, const char* name) { return installed.empty() ? built : bin + name; };
    std::vector<Program> programs = {
        {"bare Qt window", {BARE_WINDOW}, {}, {}},
        {"vrlAxHost vrlZeph.Zeph", {program(AX_HOST, "vrlAxHost"), "vrlZeph.Zeph"}, {}, {}},
        {"vrlConfig", {program(VRL_CONFIG, "vrlConfig")}, {}, {}},
        {"vrlKSV", {program(VRL_KSV, "vrlKSV")}, {}, {}},
        {"vrlDiag", {program(VRL_DIAG, "vrlDiag")}, {}, {}},
    };
    for (auto& program : programs) // once unmeasured: the files in the page cache, the state made
        TimeToFirstWindow(display, program.argv, &program.title);
    for (int r = 0; r < rounds; ++r)
        for (auto& program : programs)
            if (double ms = TimeToFirstWindow(display, program.argv); ms >= 0)
                program.ms.push_back(ms);
    XCloseDisplay(display);
    std::filesystem::remove_all(folder);

    const double bare = Median(programs[0].ms);
    std::printf("%-26s %12s %8s  %s\n", "first window mapped", "median ms", "ratio", "its title");
    for (const auto& program : programs) {
        if (program.ms.empty()) {
            std::printf("%-26s %12s %8s\n", program.name, "no window", "-");
            continue;
        }
        std::printf("%-26s %12.1f %8.2f  %s\n", program.name, Median(program.ms), Median(program.ms) / bare,
                    program.title.c_str());
    }
    return 0;
}
