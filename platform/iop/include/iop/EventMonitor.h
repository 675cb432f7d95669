// Reader and card events of every reader, on one thread per process.
//
// The readers are those of the PC/SC library "winscard.dll" (platform/winscard,
// loaded at run time from the root's lib folder): pcscd's readers and the
// embedded simulated ones, whose removals and insertions by other processes
// are seen through their state files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace iop {

// Event codes handed to a callback.
enum EventCode : int {
    evReaderAdded = 0,
    evReaderRemoved = 1,
    evCardInserted = 2,
    evCardRemoved = 3,
};

// context, code, length of the reader name, the reader name (not terminated).
using EventCallback = void (*)(void* context, int code, unsigned long length, const unsigned char* reader);

class CEventMonitor {
public:
    // The process's monitor; it lives until the process ends.
    static CEventMonitor& Instance();

    // Adds a callback; the first one starts the thread. Without the PC/SC
    // library, or when its resource manager is not there (no pcscd and no
    // simulated reader), scu::OsException (SCARD_E_NO_SERVICE for the latter)
    // and nothing is added. Callbacks run on the monitor thread.
    void RegisterEvent(EventCallback callback, void* context);
    // Loads the PC/SC library ahead of the first RegisterEvent, on any thread;
    // it starts nothing. A library that fails to load is left for
    // RegisterEvent to load again and raise.
    void Preload();
    // Removes a callback (every registration of the pair); when none is left
    // the thread stops. Once it returns, the callback is not running and is
    // not called again. Not to be called from a callback.
    void UnregisterEvent(EventCallback callback, void* context);

    // The mode that keeps the shared markers current: on every insertion and
    // removal it moves that reader's selection and card markers, so a reader's
    // markers move even when no process holds a connection to it. Raises as
    // RegisterEvent does when it cannot watch; false, starting nothing, when
    // the mode already runs.
    static bool StartEventMonitorWithSharedMarkerUpdate();
    // Stops that mode; nothing when it does not run.
    static void Release();

    CEventMonitor(const CEventMonitor&) = delete;
    CEventMonitor& operator=(const CEventMonitor&) = delete;

private:
    struct Registration {
        EventCallback callback;
        void* context;
    };
    struct Api;

    CEventMonitor() = default;
    ~CEventMonitor() = default;

    void LoadApi();
    void Run(std::uintptr_t context);
    void Dispatch(int code, const std::string& reader);
    void Stop(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;              // registrations, thread, stop flag
    std::mutex m_dispatch;           // held while callbacks run
    std::vector<Registration> m_registrations;
    std::thread m_thread;
    bool m_stop = false;
    bool m_started = false;          // the thread has read the first states
    std::uintptr_t m_context = 0;    // the thread's PC/SC context while it runs
    std::condition_variable m_wake;
    const Api* m_api = nullptr;
};

} // namespace iop
