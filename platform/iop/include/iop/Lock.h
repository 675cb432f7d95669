// Exclusive use of a reader's card: re-entrant for the thread that holds it,
// through any of the process's connections to that reader, and exclusive
// against every other thread and process (a PC/SC transaction; for a
// simulated reader, a lock on the card image).
#pragma once

#include <memory>
#include <string>

namespace iop {

namespace detail {
class CConnection;
struct CReaderLock;
}

class CIOPLock {
public:
    CIOPLock(const std::string& reader, detail::CConnection& connection);
    ~CIOPLock();
    CIOPLock(const CIOPLock&) = delete;
    CIOPLock& operator=(const CIOPLock&) = delete;

    // Blocks until the reader is this thread's; nests, also across the
    // process's connections to the reader. The outermost level of the
    // reader begins the transaction on this lock's connection.
    void Acquire();
    void Release();
    // Levels this lock holds (0 when it holds none).
    unsigned Depth() const { return m_depth; }

    // The connection for this connection's card commands now: while this
    // thread holds the reader through another connection, that one (its
    // transaction shuts every other connection out), else this lock's own.
    detail::CConnection& Channel() const;

private:
    detail::CConnection& m_connection;
    std::shared_ptr<detail::CReaderLock> m_reader;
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
