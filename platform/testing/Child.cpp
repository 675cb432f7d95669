/*
 * Forks a child to run the body, then polls for its end until the limit and kills it if it is
 * still running.
 */
#include "testing/Child.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace videvov::testing {

std::string ChildOutcome::Describe() const
{
    if (hung)
        return "hung";
    if (signal)
        return "signal " + std::to_string(signal);
    return "exit " + std::to_string(code);
}

ChildOutcome RunChild(const std::function<int()>& body, std::chrono::milliseconds limit)
{
    ChildOutcome outcome;
    pid_t child = fork();
    // A failed fork keeps the defaults, which Describe gives as "exit -1".
    if (child < 0)
        return outcome;
    // _exit skips the test's exit handlers and stdio buffers copied by fork; the status keeps 8
    // bits, so 256 reads as 0.
    if (child == 0)
        _exit(body());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.hung = true;
            kill(child, SIGKILL);
            // Reaps the killed child, so no zombie stays.
            waitpid(child, &status, 0);
            return outcome;
        }
        poll(nullptr, 0, 20);
    }
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    else
        outcome.code = WEXITSTATUS(status);
    return outcome;
}

} // namespace videvov::testing
