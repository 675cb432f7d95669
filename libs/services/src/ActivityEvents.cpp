#include "p11/ActivityEvents.h"

#include "win/named.h"
#include "win/window.h"

#include <mutex>

namespace {

void Notify(HWND window, ActivityCode code)
{
    UINT message = RegisterWindowMessageA(kActivityMessageName);
    if (message != 0)
        SendNotifyMessageA(window, message, code, 0);
}

// The tray launcher's window as its mapping holds it; null when it cannot be read.
HWND TrayWindow(HANDLE mapping)
{
    auto* view = static_cast<const DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD)));
    if (!view)
        return nullptr;
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*view));
    UnmapViewOfFile(view);
    return window;
}

// One per process and kind: counts nested enters, and tells the tray
// launcher's window of the outermost enter and its leave.
class CActivityNotifier {
public:
    CActivityNotifier(ActivityCode busy, ActivityCode idle) : m_busy(busy), m_idle(idle) {}

    // Whether the enter counted: not when the tray launcher's mapping is missing.
    bool Enter()
    {
        std::lock_guard guard(m_lock);
        if (m_count == 0) {
            m_mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName);
            if (!m_mapping)
                return false;
            m_window = TrayWindow(m_mapping);
            if (IsWindow(m_window))
                Notify(m_window, m_busy);
        }
        ++m_count;
        return true;
    }

    void Leave()
    {
        std::lock_guard guard(m_lock);
        if (m_count == 0 || --m_count > 0)
            return;
        if (IsWindow(m_window))
            Notify(m_window, m_idle);
        CloseHandle(m_mapping);
        m_mapping = nullptr;
        m_window = nullptr;
    }

private:
    const ActivityCode m_busy;
    const ActivityCode m_idle;
    std::mutex m_lock;
    unsigned int m_count = 0;
    HANDLE m_mapping = nullptr;
    HWND m_window = nullptr;
};

// Never destroyed, so that scopes in static objects may still end.
CActivityNotifier& MiddlewareNotifier()
{
    static auto* notifier = new CActivityNotifier(acMiddlewareBusy, acMiddlewareIdle);
    return *notifier;
}

CActivityNotifier& CardNotifier()
{
    static auto* notifier = new CActivityNotifier(acCardBusy, acCardIdle);
    return *notifier;
}

} // namespace

// A scope whose enter did not count leaves nothing: it would end another scope's busy time.
CMiddlewareEvent::CMiddlewareEvent() : m_counted(MiddlewareNotifier().Enter()) {}

CMiddlewareEvent::~CMiddlewareEvent()
{
    if (m_counted)
        MiddlewareNotifier().Leave();
}

CCardEvent::CCardEvent() : m_counted(CardNotifier().Enter()) {}

CCardEvent::~CCardEvent()
{
    if (m_counted)
        CardNotifier().Leave();
}

void CAlertEvent::Enter() const { Notify(HWND_BROADCAST, acAlertEnter); }
void CAlertEvent::Exit() const { Notify(HWND_BROADCAST, acAlertExit); }
void CAlertEvent::ExitAll() const { Notify(HWND_BROADCAST, acAlertExitAll); }
