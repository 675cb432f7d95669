// A helper program started by a test, with its standard output read by lines.
#pragma once

#include <string>
#include <vector>

namespace iop::testing {

class CProcess {
public:
    explicit CProcess(const std::vector<std::string>& argv);
    ~CProcess();  // ends the program (SIGTERM) unless it has ended

    // The next line of its output; empty at its end.
    std::string ReadLine();
    void Signal(int signal);
    int Wait();
    bool Running() const { return m_pid > 0; }

private:
    int m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

// Runs a program to its end; its exit status and output.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr, const std::string& input = {});

} // namespace iop::testing
