// The signals that end a program in a session (SIGINT, SIGTERM, SIGHUP),
// taken into its event loop, so that it ends as on its own quit: its icon,
// records and certificates cleaned up.
//
// While a CEndSignals lives, each of them writes its number as a byte to a
// pipe whose read end, Descriptor(), the loop watches; one that comes before
// the loop runs waits there. The actions before it come back when it goes.
// One at a time per process.
#pragma once

#include <array>
#include <csignal>
#include <vector>

namespace scu {

class CEndSignals {
public:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

    CEndSignals();
    ~CEndSignals();
    CEndSignals(const CEndSignals&) = delete;
    CEndSignals& operator=(const CEndSignals&) = delete;

    // The pipe's read end (non-blocking), -1 when no pipe could be made.
    int Descriptor() const { return m_pipe[0]; }
    // The signals taken since the last call, in order; does not wait.
    std::vector<int> Take();

private:
    int m_pipe[2] = {-1, -1};
    std::array<struct sigaction, kSignals.size()> m_previous{};
};

} // namespace scu
