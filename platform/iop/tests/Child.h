// A child process for the cross-process tests: runs a function after fork and
// talks to the parent through a pipe, one line per message.
#pragma once

#include <functional>
#include <string>

namespace iop::testing {

class CChild {
public:
    // body gets a function that sends a line to the parent; its result is the
    // child's exit status (an exception gives 99).
    explicit CChild(const std::function<int(const std::function<void(const std::string&)>&)>& body);
    ~CChild();

    // The next line from the child; empty when it closed the pipe.
    std::string Read();
    // True when a line is waiting.
    bool HasLine();
    // The child's exit status (waits for it once).
    int Wait();

private:
    int m_pid = -1;
    int m_exit = -1;
    int m_fd = -1;
    std::string m_buffer;
};

} // namespace iop::testing
