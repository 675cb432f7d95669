/*
 * Watches the PC/SC readers on one background thread and tells registered callbacks when readers
 * or cards come and go. The first registration starts the thread and the removal of the last one
 * stops it. The thread compares each status answer with the states it remembers and reports only
 * the differences. m_mutex guards the registrations, the stop and start flags and the context;
 * m_dispatch is held while callbacks run. Where both are needed, m_dispatch is taken first.
 */
#include "iop/EventMonitor.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"
#include "win/text.h"
#include "win/winscard.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace iop {
namespace {

constexpr DWORD kWaitMs = 250; // a stop between two waits is seen within this
constexpr auto kRetry = std::chrono::milliseconds(500);
constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";

} // namespace

struct CEventMonitor::Api {
    PFN_SCardEstablishContext establish = nullptr;
    PFN_SCardReleaseContext release = nullptr;
    PFN_SCardCancel cancel = nullptr;
    PFN_SCardListReadersW listReaders = nullptr;
    PFN_SCardGetStatusChangeW getStatusChange = nullptr;

    std::vector<std::string> Readers(SCARDCONTEXT context) const
    {
        DWORD length = 0;
        // The first call asks only for the length, the second fills the buffer. A failure gives an
        // empty list, which relist takes as no readers at all.
        if (listReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0)
            return {};
        std::u16string buffer(length, u'\0');
        if (listReaders(context, nullptr, buffer.data(), &length) != SCARD_S_SUCCESS)
            return {};
        std::vector<std::string> names;
        // The names follow one another, each ended by a zero, with an empty name as the end. For
        // "A", 0, "B", 0, 0 the loop starts at 0 and 2, then stops at 4.
        for (std::size_t at = 0; at < buffer.size() && buffer[at];) {
            std::size_t end = buffer.find(u'\0', at);
            if (end == std::u16string::npos)
                end = buffer.size();
            names.push_back(win::ToNarrow(buffer.substr(at, end - at)));
            at = end + 1;
        }
        return names;
    }

    // The states of the readers (the names as the wide strings stay alive in names).
    LONG Wait(SCARDCONTEXT context, DWORD timeout, const std::vector<std::u16string>& names,
              std::vector<SCARD_READERSTATEW>& states) const
    {
        // Entry i gets names[i], so states needs at least as many entries as names. The pointers
        // are valid only while names is unchanged.
        for (std::size_t i = 0; i < names.size(); ++i)
            states[i].szReader = names[i].c_str();
        return getStatusChange(context, timeout, states.data(), static_cast<DWORD>(states.size()));
    }
};

CEventMonitor& CEventMonitor::Instance()
{
    // Never destroyed: its thread may outlive the process's static objects.
    static CEventMonitor* monitor = new CEventMonitor;
    return *monitor;
}

// Called with m_mutex held.
void CEventMonitor::LoadApi()
{
    if (m_api)
        return;
    HMODULE module = LoadLibraryA("winscard.dll");
    if (!module)
        throw scu::OsException(static_cast<unsigned long>(GetLastError()));
    auto api = std::make_unique<Api>();
    api->establish = reinterpret_cast<PFN_SCardEstablishContext>(GetProcAddress(module, "SCardEstablishContext"));
    api->release = reinterpret_cast<PFN_SCardReleaseContext>(GetProcAddress(module, "SCardReleaseContext"));
    api->cancel = reinterpret_cast<PFN_SCardCancel>(GetProcAddress(module, "SCardCancel"));
    api->listReaders = reinterpret_cast<PFN_SCardListReadersW>(GetProcAddress(module, "SCardListReadersW"));
    api->getStatusChange =
        reinterpret_cast<PFN_SCardGetStatusChangeW>(GetProcAddress(module, "SCardGetStatusChangeW"));
    // All five functions or none: m_api is set only after this check, so code that finds it set
    // can call each of them.
    if (!api->establish || !api->release || !api->cancel || !api->listReaders || !api->getStatusChange) {
        // Read before FreeLibrary, which may change the last error.
        DWORD error = GetLastError();
        FreeLibrary(module);
        throw scu::OsException(static_cast<unsigned long>(error));
    }
    // The library stays loaded for the process, as the monitor does.
    m_api = api.release();
}

void CEventMonitor::Preload()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        LoadApi();
    } catch (...) {
        // RegisterEvent tries again and raises it.
    }
}

void CEventMonitor::RegisterEvent(EventCallback callback, void* context)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    LoadApi();
    if (!m_thread.joinable()) {
        SCARDCONTEXT pcsc = 0;
        LONG rv = m_api->establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &pcsc);
        if (rv != SCARD_S_SUCCESS)
            throw scu::OsException(static_cast<unsigned long>(static_cast<DWORD>(rv)));
        m_stop = false;
        m_started = false;
        m_context = pcsc;
        // The new thread needs m_mutex to set m_started; the wait below releases it meanwhile.
        m_thread = std::thread([this, pcsc] { Run(pcsc); });
        // Events count from the state the thread has read first.
        m_wake.wait(lock, [this] { return m_started; });
    }
    m_registrations.push_back({callback, context});
}

void CEventMonitor::UnregisterEvent(EventCallback callback, void* context)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Removes every entry with this pair, so a pair registered twice is gone after one call.
    std::erase_if(m_registrations,
                  [&](const Registration& entry) { return entry.callback == callback && entry.context == context; });
    if (m_registrations.empty() && m_thread.joinable()) {
        Stop(lock);
        return;
    }
    // Dispatch takes m_mutex while it holds m_dispatch, so waiting for m_dispatch with m_mutex
    // held could deadlock. For the same reason a callback must not unregister: it would wait for
    // itself.
    lock.unlock();
    // A callback running now finishes before the caller goes on.
    std::lock_guard<std::mutex> barrier(m_dispatch);
}

void CEventMonitor::Stop(std::unique_lock<std::mutex>& lock)
{
    // The flag comes first, then both places where the thread may sleep are woken: cancel ends the
    // status wait, the notification ends the pause between reconnection attempts.
    m_stop = true;
    m_api->cancel(m_context);
    m_wake.notify_all();
    std::thread thread = std::move(m_thread);
    // Run and Dispatch take m_mutex, so a join with it held might never return.
    lock.unlock();
    thread.join();
    lock.lock();
    // 0 when Run gave up a lost context and was stopped before it had a new one.
    if (m_context)
        m_api->release(m_context);
    m_context = 0;
}

void CEventMonitor::Dispatch(int code, const std::string& reader)
{
    // Taken before the list is copied, so that the barrier in UnregisterEvent also covers the time
    // between the copy and the calls.
    std::lock_guard<std::mutex> dispatching(m_dispatch);
    std::vector<Registration> registrations;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_stop)
            return;
        registrations = m_registrations;
    }
    // Called without m_mutex. The name is passed as bytes with a length and belongs to this call,
    // so a callback that keeps it must copy it. Nothing here catches an exception, and one that
    // leaves the thread ends the process.
    for (const Registration& entry : registrations)
        entry.callback(entry.context, code, static_cast<unsigned long>(reader.size()),
                       reinterpret_cast<const unsigned char*>(reader.data()));
}

void CEventMonitor::Run(std::uintptr_t pcsc)
{
    // Needs no lock: m_api is set before the thread starts and is not replaced.
    const Api& api = *m_api;
    auto stopping = [this] {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_stop;
    };
    // The last state seen of each reader (without the changed bit); the
    // pseudo-reader tells that readers came or went.
    std::map<std::string, DWORD> known;
    DWORD pnpState = 0;
    auto present = [](DWORD state) {
        return (state & SCARD_STATE_PRESENT) && !(state & SCARD_STATE_UNAVAILABLE);
    };
    // The readers' present states; a reader whose state cannot be read counts as empty.
    auto query = [&](const std::vector<std::string>& names) {
        std::map<std::string, DWORD> states;
        std::vector<std::u16string> wide;
        for (const auto& name : names)
            wide.push_back(win::ToWide(name));
        std::vector<SCARD_READERSTATEW> entries(names.size());
        for (auto& entry : entries)
            entry.dwCurrentState = SCARD_STATE_UNAWARE;
        // With SCARD_STATE_UNAWARE and no timeout the call returns the current states at once. It
        // is one call for all names, so its failure marks each of them empty.
        bool read = entries.empty() || api.Wait(pcsc, 0, wide, entries) == SCARD_S_SUCCESS;
        for (std::size_t i = 0; i < names.size(); ++i)
            states[names[i]] = read ? entries[i].dwEventState & ~SCARD_STATE_CHANGED : SCARD_STATE_EMPTY;
        return states;
    };
    // Compares the reader list with what is known and reports the differences.
    auto relist = [&](bool report) {
        std::vector<std::string> names = api.Readers(pcsc);
        std::vector<std::string> added;
        for (auto it = known.begin(); it != known.end();) {
            if (std::find(names.begin(), names.end(), it->first) == names.end()) {
                // Copied because erase destroys the key. A card still in the reader gets no
                // evCardRemoved of its own.
                std::string gone = it->first;
                it = known.erase(it);
                if (report)
                    Dispatch(evReaderRemoved, gone);
            } else {
                ++it;
            }
        }
        for (const auto& name : names)
            if (!known.count(name))
                added.push_back(name);
        for (const auto& [name, state] : query(added)) {
            known[name] = state;
            if (report) {
                // The reader is announced before the card in it.
                Dispatch(evReaderAdded, name);
                if (present(state))
                    Dispatch(evCardInserted, name);
            }
        }
    };

    // Silent: what is there at the start is the baseline, not news.
    relist(false);
    {
        std::vector<std::u16string> pnpName{win::ToWide(kPnpReader)};
        std::vector<SCARD_READERSTATEW> pnp(1);
        pnp[0].dwCurrentState = SCARD_STATE_UNAWARE;
        if (api.Wait(pcsc, 0, pnpName, pnp) == SCARD_S_SUCCESS)
            pnpState = pnp[0].dwEventState & ~SCARD_STATE_CHANGED;
    }
    {
        // Set under m_mutex, so that RegisterEvent cannot miss the wake-up between its test and
        // its sleep.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_started = true;
    }
    m_wake.notify_all();
    while (!stopping()) {
        std::vector<std::string> names;
        std::vector<std::u16string> wide{win::ToWide(kPnpReader)};
        // Entry 0 is the pseudo-reader, so names[i] belongs to entries[i + 1]. With readers A and
        // B there are three entries, and B is names[1] and entries[2].
        std::vector<SCARD_READERSTATEW> entries(1 + known.size());
        entries[0].dwCurrentState = pnpState;
        for (const auto& [name, state] : known) {
            names.push_back(name);
            wide.push_back(win::ToWide(name));
        }
        for (std::size_t i = 0; i < names.size(); ++i)
            entries[i + 1].dwCurrentState = known[names[i]];
        LONG rv = api.Wait(pcsc, kWaitMs, wide, entries);
        if (stopping())
            break;
        if (rv == SCARD_E_TIMEOUT || static_cast<DWORD>(rv) == SCARD_E_CANCELLED)
            continue;
        if (rv != SCARD_S_SUCCESS) {
            // The resource manager went away: a new context when it is back.
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                api.release(pcsc);
                // Cleared together with the release, so that Stop does not release the same
                // context again.
                m_context = pcsc = 0;
                while (!m_stop) {
                    if (m_wake.wait_for(lock, kRetry, [this] { return m_stop; }))
                        break;
                    SCARDCONTEXT fresh = 0;
                    if (api.establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &fresh) == SCARD_S_SUCCESS) {
                        m_context = pcsc = fresh;
                        break;
                    }
                }
                if (m_stop)
                    break;
            }
            // Runs after m_mutex is released, since Dispatch takes it. known has survived the
            // outage, so only readers that came or went meanwhile are reported here; a changed
            // card in a remaining reader shows in the next wait.
            relist(true);
            continue;
        }
        pnpState = entries[0].dwEventState & ~SCARD_STATE_CHANGED;
        for (std::size_t i = 0; i < names.size(); ++i) {
            DWORD now = entries[i + 1].dwEventState & ~SCARD_STATE_CHANGED;
            DWORD& before = known[names[i]];
            if (now & SCARD_STATE_UNAVAILABLE)
                continue; // gone: the list below tells
            // Only a change of presence counts: from empty to present is an insertion, while a
            // present card that comes into use changes the state without an event.
            bool was = present(before);
            before = now;
            if (!was && present(now))
                Dispatch(evCardInserted, names[i]);
            else if (was && !present(now))
                Dispatch(evCardRemoved, names[i]);
        }
        relist(true);
    }
}

} // namespace iop
