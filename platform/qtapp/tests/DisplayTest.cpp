// The display probe: no in each environment without a usable display, with a
// reason; yes with an X server that answers, also where Qt would try Wayland
// first and fall back to it.
#include "qtapp/Display.h"

#include "testing/Child.h"
#include "testing/Displays.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A bare X server of its own (Xvfb, when installed), for the life of the object.
class XServer {
public:
    // Takes a free display number, starts Xvfb on it in a child and waits up to 20 seconds for its
    // socket to appear.
    XServer()
    {
        // Starting from the process id makes tests that run side by side unlikely to try the same
        // number: pid 1234 starts at 600 + 64 = 664.
        for (int number = 600 + getpid() % 90; number < 700; ++number) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            display = ":" + std::to_string(number);
            break;
        }
        m_pid = fork();
        if (m_pid == 0) {
            execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            // Reached only when Xvfb could not be executed; _exit skips the exit handlers and
            // buffered output copied from the parent.
            _exit(127);
        }
        const auto socket = "/tmp/.X11-unix/X" + display.substr(1);
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(socket);)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // waitpid returns 0 while the child still runs. The socket alone would not do, as another
        // server may have taken the number in the meantime.
        running = std::filesystem::exists(socket) && waitpid(m_pid, nullptr, WNOHANG) == 0;
    }
    ~XServer()
    {
        // After a failed fork m_pid is -1, and kill with -1 would signal every process this one
        // may reach.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would stop and wait for the same child a second time.
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    std::string display;
    bool running = false;

private:
    pid_t m_pid = -1;
};

// The probe's answer in a child with the environment set: "yes" or its reason.
std::string Probe(const videvov::testing::DisplayCase& display)
{
    int answer[2];
    if (pipe(answer) != 0)
        return "no pipe";
    // The probe runs in a child so that the changed environment stays out of the test process, and
    // a hang or crash ends only the child.
    auto outcome = videvov::testing::RunChild(
        [&] {
            close(answer[0]);
            display.Apply();
            std::string why = qtapp::WhyNoDisplay();
            if (why.empty())
                why = "yes";
            // A short write becomes exit code 1, so Probe reports the outcome and not a cut-off
            // reason.
            return write(answer[1], why.data(), why.size()) == static_cast<ssize_t>(why.size()) ? 0 : 1;
        },
        std::chrono::seconds(20));
    // The parent's write end has to be closed before the read; otherwise a child that died without
    // writing would leave read waiting for ever.
    close(answer[1]);
    std::string text(512, '\0');
    ssize_t n = read(answer[0], text.data(), text.size());
    close(answer[0]);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Any outcome but a normal end is returned as the answer, so a failed expectation shows what
    // happened to the child.
    return outcome.Describe() == "exit 0" ? text : outcome.Describe();
}

TEST(DisplayProbeTest, NoWithAReasonWhereNoDisplayAnswers)
{
    videvov::testing::SilentDisplays silent;
    for (const auto& display : videvov::testing::NoUsableDisplayCases(silent)) {
        SCOPED_TRACE(display.name);
        const std::string answer = Probe(display);
        EXPECT_NE(answer, "yes");
        // The refusal has to come from the probe itself; a child that hung or was killed by a
        // signal also gives an answer other than "yes".
        EXPECT_FALSE(answer.starts_with("hung") || answer.starts_with("signal")) << answer;
        EXPECT_FALSE(answer.empty());
    }
}

TEST(DisplayProbeTest, YesWithAnXServerThatAnswers)
{
    XServer server;
    if (!server.running)
        GTEST_SKIP() << "no Xvfb to start";
    videvov::testing::SilentDisplays silent;
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // The cases share one live X server and differ in how the environment leads to it: directly,
    // by request, or after Wayland has failed.
    const videvov::testing::DisplayCase cases[] = {
        {"X11", Env{{"DISPLAY", server.display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
                    {"XDG_SESSION_TYPE", std::nullopt}}},
        {"X11 asked for", Env{{"DISPLAY", server.display}, {"QT_QPA_PLATFORM", "xcb"}}},
        {"a Wayland session whose compositor is silent, then X11",
         Env{{"DISPLAY", server.display}, {"XDG_RUNTIME_DIR", silent.waylandDir}, {"WAYLAND_DISPLAY", silent.wayland},
             {"XDG_SESSION_TYPE", "wayland"}, {"QT_QPA_PLATFORM", std::nullopt}}},
        {"a list whose first entry has no compositor", Env{{"DISPLAY", server.display}, {"WAYLAND_DISPLAY", "none"},
                                                             {"QT_QPA_PLATFORM", "wayland;xcb"}}},
    };
    for (const auto& display : cases) {
        SCOPED_TRACE(display.name);
        EXPECT_EQ(Probe(display), "yes");
    }
    // Offscreen first wins over the X server: no.
    EXPECT_NE(Probe({"offscreen first", Env{{"DISPLAY", server.display}, {"QT_QPA_PLATFORM", "offscreen;xcb"}}}), "yes");
}

} // namespace
