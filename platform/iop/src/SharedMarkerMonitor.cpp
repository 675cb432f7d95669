// The event monitor's mode that moves the readers' shared markers.
#include "iop/EventMonitor.h"

#include "ReaderState.h"

#include <mutex>

namespace iop {
namespace {

struct SharedMarkerMode {
    std::mutex lock;
    bool running = false;
};

// Never destroyed: a release at exit still finds it.
SharedMarkerMode& Mode()
{
    static auto* mode = new SharedMarkerMode;
    return *mode;
}

void MoveMarkers(void*, int code, unsigned long length, const unsigned char* reader)
{
    if (code != evCardInserted && code != evCardRemoved)
        return;
    detail::CReaderState::For(std::string(reinterpret_cast<const char*>(reader), length)).NoteCardChanged();
}

} // namespace

bool CEventMonitor::StartEventMonitorWithSharedMarkerUpdate()
{
    auto& mode = Mode();
    std::lock_guard hold(mode.lock);
    if (mode.running)
        return false;
    Instance().RegisterEvent(&MoveMarkers, &mode);
    mode.running = true;
    return true;
}

void CEventMonitor::Release()
{
    auto& mode = Mode();
    std::lock_guard hold(mode.lock);
    if (!mode.running)
        return;
    Instance().UnregisterEvent(&MoveMarkers, &mode);
    mode.running = false;
}

} // namespace iop
