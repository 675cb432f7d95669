// The connection to the PIN-cache service: a worker thread with its own COM
// apartment makes every call, one request at a time, so that the service
// always sees the worker's logon session.
#pragma once

#include "cam/LogonId.h"

#include "scu/SecureArray.h"
#include "win/oleauto.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace cam {

enum RequestCode : DWORD { rcPut = 2, rcGet = 3, rcClear = 4, rcQuit = 5, rcRemoveSession = 6 };

struct CRequest {
    DWORD code = 0;
    scu::SecureBytes bytes;
};

enum ReplyKind : DWORD { rkSuccess = 0, rkPinCacheError = 1, rkSystemError = 2 };

struct CReply {
    scu::SecureBytes bytes;
    DWORD kind = rkSuccess;
    DWORD value = 0; // the cause or the error code
};

// Byte strings as Automation values: empty is VT_EMPTY, anything else a
// one-dimensional VT_ARRAY|VT_UI1 from 0. Failures: scu::OsException with the
// HRESULT (E_OUTOFMEMORY when no array can be made, E_INVALIDARG for another
// type or shape).
VARIANT BytesToVariant(const scu::SecureBytes& bytes);
scu::SecureBytes VariantToBytes(const VARIANT& value);

// HRESULTs of facility 0x200 carry a cam cause in their low word.
constexpr DWORD kPinCacheFacility = 0x200;
// scu::OsException, or cam::Exception for a failure of facility 0x200.
void ThrowIfFailed(HRESULT hr);

class CServiceConnection {
public:
    template <class T>
    class CQueue {
    public:
        void Push(T item)
        {
            std::lock_guard guard(m_lock);
            m_items.push_back(std::move(item));
            m_ready.notify_all();
        }
        // Waits, without time-out, for an item.
        T Pop()
        {
            std::unique_lock guard(m_lock);
            m_ready.wait(guard, [this] { return !m_items.empty(); });
            T item = std::move(m_items.front());
            m_items.pop_front();
            return item;
        }
        void Clear()
        {
            std::lock_guard guard(m_lock);
            m_items.clear();
        }

    private:
        std::mutex m_lock;
        std::condition_variable m_ready;
        std::deque<T> m_items;
    };

    // Starts the worker and waits for it to be ready; a service that cannot be
    // reached then makes every call fail with 0x80070424. Failure to start
    // the thread: scu::OsException.
    CServiceConnection();
    // Asks the worker to quit and waits for it at most 50 x 10 ms, then joins
    // it; a worker still busy (in a hung service call) is left to end on its
    // own.
    virtual ~CServiceConnection();
    CServiceConnection(const CServiceConnection&) = delete;
    CServiceConnection& operator=(const CServiceConnection&) = delete;

    const CLogonId& LogonId() const { return m_logonId; }

    // Queues one request and waits, without time-out, for its reply. A failed
    // request raises cam::Exception or scu::OsException.
    scu::SecureBytes Call(DWORD code, const scu::SecureBytes& bytes);

    void Put(const scu::SecureBytes& sealed) { Call(rcPut, sealed); }
    scu::SecureBytes Get(const scu::SecureBytes& sealed) { return Call(rcGet, sealed); }
    void Clear(const scu::SecureBytes& sealed) { Call(rcClear, sealed); }
    void RemoveSession(DWORD session);

    // What the worker and the callers share with the connection: the queues
    // and the call lock. It outlives a connection whose worker had to be left
    // behind, and so do the calls waiting on it.
    struct CShared;

private:
    std::shared_ptr<CShared> m_shared;
    std::thread m_worker;
    CLogonId m_logonId;
};

} // namespace cam
