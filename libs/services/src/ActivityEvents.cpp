#include "p11/ActivityEvents.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/named.h"
#include "win/root.h"
#include "win/window.h"

#include <mutex>
#include <string>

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

// Where the process's notices go: the root and session the tray was looked up for.
std::string Place()
{
    return videvov::RootPath().string() + '\n' + std::to_string(win::CurrentSessionId());
}

// One per process and kind: counts nested enters, and tells the tray
// launcher's window of the outermost enter and its leave.
//
// The window and the message number found at one enter are kept for the next:
// a notice that reaches the window shows it is still the tray's (the tray
// holds its mapping as long as its window lives). When no mapping was there
// at the last enter, one look at whether its file has appeared since stands
// for opening it. Only when the kept window is gone, when a mapping may have
// been made, or in another root or session is the mapping opened again (under
// the named objects' lock), so a warm call takes no lock with the tray or
// without it, and a tray that starts or ends is seen at the next enter.
class CActivityNotifier {
public:
    CActivityNotifier(ActivityCode busy, ActivityCode idle) : m_busy(busy), m_idle(idle) {}

    // Whether the enter counted: not when the tray launcher's mapping is missing.
    bool Enter()
    {
        std::lock_guard guard(m_lock);
        if (m_count == 0 && !NotifyBusy())
            return false;
        ++m_count;
        return true;
    }

    void Leave()
    {
        std::lock_guard guard(m_lock);
        if (m_count == 0 || --m_count > 0)
            return;
        if (m_window && !Send(m_idle))
            m_window = nullptr;
    }

private:
    bool Send(ActivityCode code) const { return SendNotifyMessageA(m_window, m_message, code, 0) != FALSE; }

    // Sends the busy code to the tray's window; false without its mapping.
    bool NotifyBusy()
    {
        std::string place = Place();
        if (place == m_place) {
            if (m_window && Send(m_busy))
                return true;
            if (!m_window && m_noMapping && !win::NamedObjectMayExist(kActivityMessageName))
                return false;
        }
        m_window = nullptr;
        m_noMapping = false;
        m_place = std::move(place);
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName);
        if (!mapping) {
            m_noMapping = GetLastError() == ERROR_FILE_NOT_FOUND;
            return false;
        }
        HWND window = TrayWindow(mapping);
        CloseHandle(mapping);
        m_message = RegisterWindowMessageA(kActivityMessageName);
        if (m_message != 0 && IsWindow(window)) {
            m_window = window;
            if (!Send(m_busy))
                m_window = nullptr;
        }
        return true;
    }

    const ActivityCode m_busy;
    const ActivityCode m_idle;
    std::mutex m_lock;
    unsigned int m_count = 0;
    std::string m_place;
    bool m_noMapping = false; // no mapping of the tray at m_place at the last look
    UINT m_message = 0;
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
