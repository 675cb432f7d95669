// The scoped card transaction.
#pragma once

#include <memory>

namespace iop {
class CLockWrap;
}

namespace cci {

class CCard;
class CCardHandle;

// Holds the card I/O library's lock on the card's reader (when the card has
// a connected card object) and brackets the outermost level with the card's
// OnFirstLock and OnLastUnlock. Locks nest freely on one thread; a second
// thread waits until the first has released every level.
class CCardLock {
public:
    // The card is neither owned nor counted. A failing OnFirstLock makes the
    // constructor throw with nothing held.
    explicit CCardLock(CCard* card);
    explicit CCardLock(const CCardHandle& card);
    CCardLock(const CCardLock&) = delete;
    CCardLock& operator=(const CCardLock&) = delete;
    // Never throws.
    virtual ~CCardLock();

private:
    void Acquire();
    void Release() noexcept;

    CCard* m_card;
    std::unique_ptr<iop::CLockWrap> m_ioLock;
};

// The card locks of two cards, taken in one order (by reader name), so that
// two threads locking the same two readers never wait on each other.
class CCardLockPair {
public:
    CCardLockPair(CCard& one, CCard& other);
    CCardLockPair(const CCardLockPair&) = delete;
    CCardLockPair& operator=(const CCardLockPair&) = delete;

private:
    CCardLock m_first;
    CCardLock m_second;
};

} // namespace cci
