/*
 * Runs other processes for the tests and turns what they write into lines. A constructor opens a
 * close-on-exec pipe, starts its child by fork or by posix_spawnp, closes the parent's copy of the
 * write end and attaches the read end, which the line reader later closes. Reap collects a child
 * and clears its pid, so the destructors may wait again after an explicit Wait. Run does the whole
 * cycle in one call, with an input pipe as well.
 */
#include "Processes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace iop::testing {
namespace {

// A negative in leaves the program the caller's standard input. The copies made by dup2 lose
// close-on-exec, so the program gets its ends of the pipes as 0 and 1 and no others.
int Spawn(const std::vector<std::string>& argv, int in, int out)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Clearing the caller's pid keeps a later Signal or Reap off a number the system may have given to
// another process.
int Reap(int& pid)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // Death by a signal counts as 128 plus its number: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

CLineReader::~CLineReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string CLineReader::ReadLine()
{
    for (;;) {
        auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        char chunk[256];
        ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        // One read may bring part of a line or several: after "trying\ndone\n" the next call
        // answers from the buffer.
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool CLineReader::HasLine(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (m_buffer.find('\n') != std::string::npos)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{m_fd, POLLIN, 0};
        // Clamped at 0 because poll waits without end on a negative timeout; a waitMs of 0 still
        // looks once.
        if (::poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0))) != 1 || !(fd.revents & POLLIN))
            return false;
        char chunk[256];
        ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

CChild::CChild(const std::function<int(const std::function<void(const std::string&)>&)>& body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
        int out = fds[1];
        auto send = [out](const std::string& line) {
            std::string text = line + "\n";
            if (::write(out, text.data(), text.size()) < 0)
                ::_exit(98);
        };
        // Stays 99 when body throws; _exit then skips the destructors and exit handlers copied
        // from the parent.
        int status = 99;
        try {
            status = body(send);
        } catch (...) {
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    Attach(fds[0]);
}

CChild::~CChild() { Wait(); }

int CChild::Wait()
{
    if (m_pid > 0)
        m_exit = Reap(m_pid);
    return m_exit;
}

CProcess::CProcess(const std::vector<std::string>& argv)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_pid = Spawn(argv, -1, fds[1]);
    ::close(fds[1]);
    Attach(fds[0]);
}

CProcess::~CProcess()
{
    Signal(SIGTERM);
    Wait();
}

void CProcess::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

int CProcess::Wait() { return Reap(m_pid); }

int Run(const std::vector<std::string>& argv, std::string* output, const std::string& input)
{
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    int pid = Spawn(argv, in[0], out[1]);
    ::close(out[1]);
    ::close(in[0]);
    if (!input.empty())
        [[maybe_unused]] ssize_t written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    std::string text;
    char chunk[512];
    // Output is drained before Reap: a program blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (output)
        *output = text;
    return Reap(pid);
}

} // namespace iop::testing
