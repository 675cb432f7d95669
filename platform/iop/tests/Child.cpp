/*
 * Runs a function in a forked process and passes its lines to the parent through a pipe. Read
 * collects chunks in m_buffer and cuts lines from it, so one chunk may serve several calls. Wait
 * reaps the child once and keeps its status for later calls.
 */
#include "Child.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace iop::testing {

CChild::CChild(const std::function<int(const std::function<void(const std::string&)>&)>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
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
        int status = 99;
        try {
            status = body(send);
        } catch (...) {
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end; otherwise Read would never see the end of
    // the pipe.
    m_fd = fds[0];
}

CChild::~CChild()
{
    Wait();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string CChild::Read()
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
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool CChild::HasLine()
{
    if (m_buffer.find('\n') != std::string::npos)
        return true;
    pollfd fd{m_fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

int CChild::Wait()
{
    if (m_pid <= 0)
        return m_exit;
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    // A child ended by a signal gives 128 plus its number, so SIGKILL gives 137.
    m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exit;
}

} // namespace iop::testing
