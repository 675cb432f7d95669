// A forked child process that talks to the test over two pipes.
#pragma once

#include <functional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class Child {
public:
    // Runs body in a child; the child ends with _exit(0) after it (no destructors run).
    explicit Child(std::function<void(Child&)> body)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            close(up[0]);
            close(down[1]);
            m_write = up[1];
            m_read = down[0];
            body(*this);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        m_read = up[0];
        m_write = down[1];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        close(m_read);
        close(m_write);
        if (m_pid > 0)
            Wait();
    }

    void Send(unsigned long value) { (void)!write(m_write, &value, sizeof value); }
    unsigned long Receive()
    {
        unsigned long value = 0;
        if (read(m_read, &value, sizeof value) != sizeof value)
            return ~0ul;
        return value;
    }

    void Kill() { kill(m_pid, SIGKILL); }
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_read = -1;
    int m_write = -1;
};
