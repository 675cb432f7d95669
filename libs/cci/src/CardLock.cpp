/*
 * Locks a card for a scope: the I/O layer's lock is taken first, then a count on the card, whose
 * hooks run as the count leaves and returns to zero. A pair orders its two cards by reader name to
 * avoid deadlock.
 */
#include "cci/CardLock.h"

#include "cci/Card.h"

#include "iop/SmartCard.h"

namespace cci {
namespace {

bool LocksFirst(const CCard& one, const CCard& other) { return one.ReaderName() <= other.ReaderName(); }

} // namespace

CCardLock::CCardLock(CCard* card) : m_card(card) { Acquire(); }

CCardLock::CCardLock(const CCardHandle& card) : CCardLock(card.get()) {}

CCardLock::~CCardLock() { Release(); }

void CCardLock::Acquire()
{
    std::unique_ptr<iop::CLockWrap> ioLock;
    // Held locally until the end, so that a throwing OnFirstLock gives the lock back and leaves
    // the count unchanged.
    if (iop::CSmartCard* smartCard = m_card->SmartCard())
        ioLock = std::make_unique<iop::CLockWrap>(smartCard->Lock());
    if (m_card->m_lockCount == 0)
        m_card->OnFirstLock();
    ++m_card->m_lockCount;
    m_ioLock = std::move(ioLock);
}

void CCardLock::Release() noexcept
{
    if (m_card->m_lockCount != 0)
        --m_card->m_lockCount;
    if (m_card->m_lockCount == 0) {
        try {
            m_card->OnLastUnlock();
        } catch (...) {
            // The end of a lock never fails.
        }
    }
    // Dropped last, so OnLastUnlock still runs under the lock.
    m_ioLock.reset();
}

CCardLockPair::CCardLockPair(CCard& one, CCard& other)
    : m_first(LocksFirst(one, other) ? &one : &other), m_second(LocksFirst(one, other) ? &other : &one)
{
}

} // namespace cci
