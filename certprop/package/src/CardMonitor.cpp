#include "certprop/CardMonitor.h"

#include "certprop/Log.h"
#include "certprop/SCardAPI.h"
#include "win/sync.h"
#include "win/token.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// What a monitor and its thread share. The thread holds it too, so that a
// monitor destroyed while its thread ends frees nothing that the thread still
// uses.
struct CCardMonitor::State {
    State() : stopEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
    ~State()
    {
        if (stopEvent)
            CloseHandle(stopEvent);
    }

    std::atomic<bool> running{false};
    std::atomic<bool> threadAlive{false};  // from Start until the thread returns
    std::vector<char16_t> readerNames;
    std::vector<SCARD_READERSTATEW> readerStates;
    HANDLE stopEvent;
    HANDLE threadToken = nullptr;
    std::atomic<SCARDCONTEXT> context{0};
    CSCardAPI api;
    std::recursive_mutex observersLock;
    std::vector<CCardObserver*> observers;  // in the order they were added

    void WaitForResourceManager();
    bool EstablishContext();
    void ListReaders();
    void BuildReaderStates();
    void InitializeObservers();
    void DispatchReaderEvent(SCARD_READERSTATEW& reader);
    void Rebuild()
    {
        ListReaders();
        BuildReaderStates();
        InitializeObservers();
    }
    DWORD ReaderCount() const { return readerStates.empty() ? 0 : static_cast<DWORD>(readerStates.size() - 1); }
};

namespace {

std::mutex g_stateLock;
std::weak_ptr<CCardMonitor::State> g_state;  // the state of the process's current monitor

// Each monitor gets a state of its own: the thread of a monitor destroyed
// before (and the cancels sent after it) may still hold the previous one, and
// must neither run on nor cancel the new monitor's thread.
std::shared_ptr<CCardMonitor::State> NewState()
{
    auto state = std::make_shared<CCardMonitor::State>();
    std::lock_guard guard(g_stateLock);
    g_state = state;
    return state;
}

// The threads of the package that still run. At process exit they are told to
// stop and waited for (bounded), so that none runs while the process's static
// objects go.
struct LiveThreads {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

LiveThreads& Live()
{
    static auto* live = new LiveThreads; // never destroyed: threads use it until the process ends
    return *live;
}

constexpr auto kExitWait = std::chrono::seconds(10);

void StopAndWaitAtExit()
{
    if (auto state = [] {
            std::lock_guard guard(g_stateLock);
            return g_state.lock();
        }()) {
        state->running = false;
        SetEvent(state->stopEvent);
        if (SCARDCONTEXT context = state->context)
            state->api.SCardCancel(context);
    }
    auto& live = Live();
    std::unique_lock lock(live.lock);
    live.ended.wait_for(lock, kExitWait, [&] { return live.count == 0; });
}

// The wait at the main thread's exit. The thread-local objects of the thread
// that ends the process go before any object of static storage, whenever
// that one was made; an exit handler runs only after the statics made since
// it was registered (those the monitor thread makes at a card's insertion).
struct ExitWait {
    ~ExitWait() { StopAndWaitAtExit(); }
};

void ThreadStarting()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        // OpenSSL's own exit handler must come after this one: initialise it first.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        // For an exit from another thread than the main one.
        std::atexit(StopAndWaitAtExit);
    });
    if (::gettid() == ::getpid()) {
        // Only the main thread: another one's objects would go when it ends, not at the exit.
        static thread_local ExitWait wait;
        (void)wait;
    }
    std::lock_guard guard(Live().lock);
    ++Live().count;
}

void ThreadEnded()
{
    auto& live = Live();
    std::lock_guard guard(live.lock);
    --live.count;
    live.ended.notify_all();
}

struct ThreadStart {
    std::shared_ptr<CCardMonitor::State> state;
    HANDLE token;
    std::shared_ptr<void> keepAlive;
};

// After a failed re-establishment, the next pass waits this long on the stop event.
constexpr DWORD kRetryPause = 1000;
// A stop sends SCardCancel again this often until the thread has ended.
constexpr DWORD kCancelInterval = 100;

unsigned ThreadProc(void* argument);

// A cancel that came between the thread's test of the running flag and its
// wait reached nothing: cancel again until the thread has ended.
DWORD CancelUntilEnded(CCardMonitor::State& state, HANDLE thread)
{
    DWORD result;
    while ((result = WaitForSingleObject(thread, kCancelInterval)) == WAIT_TIMEOUT)
        if (SCARDCONTEXT context = state.context)
            state.api.SCardCancel(context);
    return result;
}

} // namespace

void CCardMonitor::State::WaitForResourceManager()
{
    HANDLE started = api.SCardAccessStartedEvent();
    if (!started)
        return;
    HANDLE events[] = {stopEvent, started};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
        running = false;
}

bool CCardMonitor::State::EstablishContext()
{
    SCARDCONTEXT fresh = 0;
    if (api.SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &fresh) != SCARD_S_SUCCESS)
        return false;
    if (SCARDCONTEXT old = context.exchange(fresh))
        api.SCardReleaseContext(old);  // the context that lost the resource manager
    return true;
}

void CCardMonitor::State::ListReaders()
{
    if (!context)
        return;
    readerNames.clear();
    DWORD length = 0;
    LONG result = api.SCardListReadersW(context, nullptr, nullptr, &length);
    if (result == SCARD_S_SUCCESS) {
        readerNames.assign(length, u'\0');
        result = api.SCardListReadersW(context, nullptr, readerNames.data(), &length);
    }
    if (result != SCARD_S_SUCCESS || readerNames.size() < 2) {
        readerNames.assign(2, u'\0');
        if (result == SCARD_E_NO_READERS_AVAILABLE)
            LogTrace(u"No readers attached to system.");
        else if (result != SCARD_S_SUCCESS)
            LogTrace(u"SCardListReaders failed with error 0x%0.8x", static_cast<DWORD>(result));
    }
}

void CCardMonitor::State::BuildReaderStates()
{
    if (!context)
        return;
    std::vector<const char16_t*> names;
    for (const char16_t* name = readerNames.data(); *name; name += std::char_traits<char16_t>::length(name) + 1)
        names.push_back(name);
    readerStates.assign(names.size() + 1, SCARD_READERSTATEW{});
    readerStates[0].szReader = kPnpNotificationW;
    for (std::size_t i = 0; i < names.size(); ++i) {
        readerStates[i + 1].szReader = names[i];
        readerStates[i + 1].dwCurrentState = SCARD_STATE_UNAWARE;
        readerStates[i + 1].dwEventState = SCARD_STATE_UNKNOWN;
    }
    if (names.empty())
        return;
    if (api.SCardGetStatusChangeW(context, 0, readerStates.data(), static_cast<DWORD>(readerStates.size()))
        == SCARD_S_SUCCESS)
        for (auto& reader : readerStates)
            reader.dwCurrentState = reader.dwEventState;
}

void CCardMonitor::State::InitializeObservers()
{
    if (ReaderCount() == 0)
        return;
    std::lock_guard guard(observersLock);
    for (auto* observer : observers)
        for (std::size_t i = 1; i < readerStates.size(); ++i)
            observer->InitializeState(&readerStates[i]);
}

void CCardMonitor::State::DispatchReaderEvent(SCARD_READERSTATEW& reader)
{
    const DWORD current = reader.dwCurrentState, event = reader.dwEventState;
    std::lock_guard guard(observersLock);
    for (auto* observer : observers) {
        if ((current & SCARD_STATE_PRESENT) && (event & SCARD_STATE_EMPTY))
            observer->OnCardRemoval(&reader);
        else if ((current & SCARD_STATE_EMPTY) && (event & SCARD_STATE_PRESENT))
            observer->OnCardInsertion(&reader);
        else if (event & SCARD_STATE_UNAVAILABLE)
            observer->OnCardRemoval(&reader);
    }
}

namespace {

unsigned ThreadProc(void* argument)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    auto& state = *start->state;
    state.threadToken = start->token;
    const bool impersonating = state.threadToken && ImpersonateLoggedOnUser(state.threadToken);

    if (!state.context) {
        state.running = true;
        state.WaitForResourceManager();
        if (state.running && state.EstablishContext())
            state.Rebuild();
        else
            state.running = false;
    }
    // Re-establishes the context and rebuilds; a failure waits on the stop event before the next pass.
    auto reestablish = [&state] {
        if (state.EstablishContext())
            state.Rebuild();
        else if (WaitForSingleObject(state.stopEvent, kRetryPause) == WAIT_OBJECT_0)
            state.running = false;
    };
    while (state.running) {
        for (auto& reader : state.readerStates) {
            LogTrace(u"dwCurrentState of reader %s: 0x%0.8x", reader.szReader, reader.dwCurrentState);
            LogTrace(u"dwEventState of reader %s  : 0x%0.8x", reader.szReader, reader.dwEventState);
            reader.dwCurrentState = reader.dwEventState;
        }
        LONG result = state.api.SCardGetStatusChangeW(state.context, INFINITE, state.readerStates.data(),
                                                      static_cast<DWORD>(state.readerStates.size()));
        if (result == SCARD_S_SUCCESS) {
            for (auto& reader : state.readerStates)
                state.DispatchReaderEvent(reader);
            const auto& pnp = state.readerStates[0];
            if ((pnp.dwCurrentState >> 16) != (pnp.dwEventState >> 16))
                state.Rebuild();
        } else if (static_cast<DWORD>(result) == SCARD_E_CANCELLED) {
            LogTrace(u"SCardCancel called.  Exiting thread procedure...");
            state.running = false;
        } else if (result == SCARD_E_INVALID_HANDLE) {
            LogTrace(u"Invalid handle to resource manager.  Re-establishing context...");
            reestablish();
        } else if (result == SCARD_E_SYSTEM_CANCELLED || result == SCARD_E_SERVICE_STOPPED) {
            LogTrace(u"Resource manager was stopped.  Re-establishing context...");
            state.WaitForResourceManager();
            if (state.running)
                reestablish();
        } else {
            LogTrace(u"SCardGetStatusChange failed with unexpected error 0x%0.8x", static_cast<DWORD>(result));
            state.running = false;
        }
    }
    if (SCARDCONTEXT context = state.context.exchange(0))
        state.api.SCardReleaseContext(context);
    if (impersonating)
        RevertToSelf();
    state.threadAlive = false;
    start.reset(); // drops what the thread kept alive: the observers may go here
    OPENSSL_thread_stop(); // now, not after a process exit that may come once the count is down
    ThreadEnded();
    return 1;
}

} // namespace

CCardMonitor::CCardMonitor(HANDLE userToken) : m_userToken(userToken), m_state(NewState())
{
    certprop::CLogScope scope(u"CCardMonitor::CCardMonitor");
    LogTrace(u"hUserToken = 0x%0.8x", static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(userToken)));
}

CCardMonitor::~CCardMonitor()
{
    certprop::CLogScope scope(u"CCardMonitor::~CCardMonitor");
    Stop(false);
}

void CCardMonitor::AddObserver(CCardObserver* observer)
{
    std::lock_guard guard(m_state->observersLock);
    auto& observers = m_state->observers;
    if (std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void CCardMonitor::RemoveObserver(CCardObserver* observer)
{
    std::lock_guard guard(m_state->observersLock);
    auto& observers = m_state->observers;
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void CCardMonitor::SetUserToken(HANDLE userToken) { m_userToken = userToken; }

void CCardMonitor::SetKeepAlive(std::shared_ptr<void> keepAlive) { m_keepAlive = std::move(keepAlive); }

bool CCardMonitor::IsThreadRunning() const { return m_state->threadAlive; }

HANDLE CCardMonitor::Start()
{
    ResetEvent(m_state->stopEvent);
    if (!m_thread) {
        auto* start = new ThreadStart{m_state, m_userToken, m_keepAlive};
        ThreadStarting();
        m_state->threadAlive = true;
        m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, start, 0, nullptr));
        if (!m_thread) {
            m_state->threadAlive = false;
            delete start;
            ThreadEnded();
        }
    }
    return m_thread;
}

DWORD CCardMonitor::Stop(bool wait)
{
    certprop::CLogScope scope(u"CCardMonitor::Stop");
    auto& state = *m_state;
    state.running = false;
    SetEvent(state.stopEvent);
    LogTrace(u"Calling SCardCancel...");
    if (SCARDCONTEXT context = state.context)
        state.api.SCardCancel(context);
    DWORD result = 0;
    if (wait) {
        LogTrace(u"Waiting for thread procedure to end...");
        if (m_thread)
            result = CancelUntilEnded(state, m_thread);
        LogTrace(u"Thread procedure has ended.");
    } else {
        LogTrace(u"This call is non-blocking; not waiting for thread procedure to end.");
    }
    if (m_thread && !wait) {
        // The caller does not wait, so the repeated cancel goes on beside it.
        ThreadStarting();
        std::thread([state = m_state, thread = m_thread]() mutable {
            CancelUntilEnded(*state, thread);
            CloseHandle(thread);
            state.reset();
            ThreadEnded();
        }).detach();
    } else if (m_thread) {
        CloseHandle(m_thread);
    }
    m_thread = nullptr;
    LogTrace(u"Return value is dwRetVal = 0x%0.8x", result);
    return result;
}
