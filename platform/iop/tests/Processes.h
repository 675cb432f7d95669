// Other processes for the cross-process tests: a forked child running a
// function, and a helper program, both read line by line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace iop::testing {

// Lines from a pipe.
class CLineReader {
public:
    ~CLineReader();
    void Attach(int fd) { m_fd = fd; }
    // The next line; empty at the end of the pipe.
    std::string ReadLine();
    // True when a line is waiting, or comes within waitMs.
    bool HasLine(int waitMs = 0);

private:
    int m_fd = -1;
    std::string m_buffer;
};

// A forked child: body gets a function that sends a line to the parent, and
// returns the child's exit status (an exception gives 99).
class CChild : public CLineReader {
public:
    explicit CChild(const std::function<int(const std::function<void(const std::string&)>&)>& body);
    ~CChild();
    int Wait();  // the exit status (waits once)

private:
    int m_pid = -1;
    int m_exit = -1;
};

// A helper program with its standard output; SIGTERM ends it with the object.
class CProcess : public CLineReader {
public:
    explicit CProcess(const std::vector<std::string>& argv);
    ~CProcess();
    void Signal(int signal);
    int Wait();

private:
    int m_pid = -1;
};

// Runs a program to its end with the given input; its exit status and output.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr, const std::string& input = {});

} // namespace iop::testing
