/*
 * Turns signals into bytes on a pipe that an event loop can read. The handler reaches the pipe
 * through one process-wide descriptor, which the constructor sets before it installs the handler
 * and the destructor clears after it restores the old actions. Take drains the pipe outside signal
 * context.
 */
#include "scu/EndSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace scu {
namespace {

std::atomic<int> g_writeEnd{-1};

void OnEndSignal(int signal)
{
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = g_writeEnd.load();
    // The pipe does not block, so when it is full the byte is dropped instead of hanging the
    // handler.
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = saved;
}

} // namespace

CEndSignals::CEndSignals()
{
    // Without a pipe no action is replaced: the signals keep their former effect and Take returns
    // nothing.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    g_writeEnd = m_pipe[1];
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
}

CEndSignals::~CEndSignals()
{
    if (m_pipe[0] < 0)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    g_writeEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

std::vector<int> CEndSignals::Take()
{
    std::vector<int> taken;
    unsigned char bytes[16];
    // Reads until the pipe is empty, when the non-blocking read returns -1 and ends the loop.
    for (ssize_t n; m_pipe[0] >= 0 && (n = ::read(m_pipe[0], bytes, sizeof bytes)) > 0;)
        taken.insert(taken.end(), bytes, bytes + n);
    return taken;
}

} // namespace scu
