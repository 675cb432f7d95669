#include "iop/Lock.h"

#include "Connection.h"

namespace iop {

void CIOPLock::Acquire()
{
    m_mutex.lock();
    if (m_depth == 0) {
        try {
            m_connection.BeginTransaction();
        } catch (...) {
            m_mutex.unlock();
            throw;
        }
    }
    ++m_depth;
}

void CIOPLock::Release()
{
    if (--m_depth == 0) {
        try {
            m_connection.EndTransaction();
        } catch (...) {
            // The reader is gone; the transaction went with it.
        }
    }
    m_mutex.unlock();
}

} // namespace iop
