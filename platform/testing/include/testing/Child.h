// Runs part of a test in a child process with a bound on its time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace videvov::testing {

struct ChildOutcome {
    bool hung = false;   // still running at the bound (then killed)
    int signal = 0;      // the signal that ended it, else 0
    int code = -1;       // its exit code when it exited
    std::string Describe() const;  // "exit 3", "signal 6", "hung"
};

// Forks; the child runs body and exits with its result (standard output and
// error stay the test's).
ChildOutcome RunChild(const std::function<int()>& body, std::chrono::milliseconds limit);

} // namespace videvov::testing
