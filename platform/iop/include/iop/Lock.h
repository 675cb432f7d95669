// Exclusive use of a card: re-entrant for the thread that holds it, exclusive
// against every other thread and process (a PC/SC transaction; for a
// simulated reader, a lock on the card image).
#pragma once

#include <mutex>

namespace iop {

namespace detail {
class CConnection;
}

class CIOPLock {
public:
    explicit CIOPLock(detail::CConnection& connection) : m_connection(connection) {}
    CIOPLock(const CIOPLock&) = delete;
    CIOPLock& operator=(const CIOPLock&) = delete;

    // Blocks until the card is this thread's; nests.
    void Acquire();
    void Release();
    // Nesting depth of the holding thread (0 when none holds it).
    unsigned Depth() const { return m_depth; }

private:
    detail::CConnection& m_connection;
    std::recursive_mutex m_mutex;
    unsigned m_depth = 0;
};

// Scoped hold of a CIOPLock.
class CLockWrap {
public:
    explicit CLockWrap(CIOPLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    CLockWrap(CIOPLock* lock) : CLockWrap(*lock) {}  // NOLINT: callers pass the card's lock pointer
    ~CLockWrap() { m_lock.Release(); }
    CLockWrap(const CLockWrap&) = delete;
    CLockWrap& operator=(const CLockWrap&) = delete;

private:
    CIOPLock& m_lock;
};

} // namespace iop
