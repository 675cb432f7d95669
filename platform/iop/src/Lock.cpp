#include "iop/Lock.h"

#include "Connection.h"
#include "Connections.h"

#include "win/root.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace iop {
namespace detail {

// The process's hold on one reader: the thread that has it, its levels over
// all of the process's connections, and the connection whose transaction
// keeps other processes out.
struct CReaderLock {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    unsigned depth = 0;
    CConnection* holder = nullptr;
    std::vector<const CIOPLock*> holding;  // the owner's locks with levels
};

} // namespace detail

namespace {

std::shared_ptr<detail::CReaderLock> ReaderLock(const std::string& reader)
{
    // Keyed by root and reader, as the reader's shared state, and by process:
    // a forked child holds none of its parent's readers.
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<detail::CReaderLock>> locks;
    std::string key = std::to_string(::getpid()) + '\n' + videvov::RootDir().string() + '\n' + reader;
    std::lock_guard<std::mutex> hold(mutex);
    auto& slot = locks[key];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<detail::CReaderLock>();
        slot = lock;
    }
    return lock;
}

void EndTransaction(detail::CConnection& connection)
{
    try {
        connection.EndTransaction();
    } catch (...) {
        // The reader is gone; the transaction went with it.
    }
}

} // namespace

bool detail::HeldByThisThread(const std::string& reader)
{
    auto lock = ReaderLock(reader);
    std::lock_guard<std::mutex> hold(lock->mutex);
    return lock->depth && lock->owner == std::this_thread::get_id();
}

CIOPLock::CIOPLock(const std::string& reader, detail::CConnection& connection)
    : m_connection(connection), m_reader(ReaderLock(reader))
{
}

CIOPLock::~CIOPLock()
{
    auto& reader = *m_reader;
    std::lock_guard<std::mutex> hold(reader.mutex);
    if (reader.holder != &m_connection || m_depth)
        return;
    // The thread still holds the reader through other connections: the
    // transaction moves to one of them before this connection goes.
    EndTransaction(m_connection);
    reader.holder = &reader.holding.front()->m_connection;
    try {
        reader.holder->BeginTransaction();
    } catch (...) {
        // The reader is gone: the next command says so.
    }
}

void CIOPLock::Acquire()
{
    auto& reader = *m_reader;
    std::unique_lock<std::mutex> hold(reader.mutex);
    const auto me = std::this_thread::get_id();
    if (reader.depth && reader.owner == me) {
        ++reader.depth;
    } else {
        reader.released.wait(hold, [&] { return reader.depth == 0; });
        reader.owner = me;
        reader.depth = 1;
        reader.holder = &m_connection;
        // Other threads wait for the level; other processes for the transaction.
        hold.unlock();
        try {
            m_connection.BeginTransaction();
        } catch (...) {
            hold.lock();
            reader.depth = 0;
            reader.owner = {};
            reader.holder = nullptr;
            hold.unlock();
            reader.released.notify_all();
            throw;
        }
        hold.lock();
    }
    if (m_depth++ == 0)
        reader.holding.push_back(this);
}

void CIOPLock::Release()
{
    auto& reader = *m_reader;
    std::unique_lock<std::mutex> hold(reader.mutex);
    if (--m_depth == 0)
        reader.holding.erase(std::find(reader.holding.begin(), reader.holding.end(), this));
    if (--reader.depth)
        return;
    EndTransaction(*reader.holder);
    reader.owner = {};
    reader.holder = nullptr;
    hold.unlock();
    reader.released.notify_all();
}

detail::CConnection& CIOPLock::Channel() const
{
    auto& reader = *m_reader;
    std::lock_guard<std::mutex> hold(reader.mutex);
    if (reader.depth && reader.owner == std::this_thread::get_id())
        return *reader.holder;
    return m_connection;
}

} // namespace iop
