#include "p11/ActivityEvents.h"

#include "p11/ActivityBlock.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/named.h"
#include "win/root.h"
#include "win/window.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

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

// The calling process's id, with no system call while the process stays the
// one that asked before: a page that a forked child sees zeroed holds it.
class CProcessId {
public:
    CProcessId()
    {
        void* page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return;
        if (madvise(page, kPage, MADV_WIPEONFORK) == 0)
            m_kept = static_cast<volatile std::uint32_t*>(page);
        else
            munmap(page, kPage);
    }

    std::uint32_t Get()
    {
        if (m_kept && *m_kept)
            return *m_kept;
        const auto pid = static_cast<std::uint32_t>(::getpid());
        if (m_kept)
            *m_kept = pid;
        return pid;
    }

private:
    static constexpr std::size_t kPage = 4096;
    volatile std::uint32_t* m_kept = nullptr;
};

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
//
// The middleware's notifier keeps a view of a tray's activity block (one that
// does not keep the tray's mapping alive) and its slot there: an outermost
// enter then marks the slot busy and sends acMiddlewareLook only when the
// block says so, and its leave sends nothing. A tray that ends clears the
// block's format, one that is gone fails the next look sent to it: either
// makes the next enter open the mapping again.
class CActivityNotifier {
public:
    CActivityNotifier(ActivityCode busy, ActivityCode idle, bool shared)
        : m_busy(busy), m_idle(idle), m_shared(shared)
    {
    }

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
        if (m_inBlock) {
            m_inBlock = false;
            if (m_pid.Get() == m_slotPid) // not a forked child's leave of its parent's scope
                LeaveActivity(*m_block, m_slot, m_slotPid);
            return;
        }
        if (m_window && !Send(m_idle))
            m_window = nullptr;
    }

private:
    bool Send(UINT code) const { return SendNotifyMessageA(m_window, m_message, code, 0) != FALSE; }

    // Sends the busy code to the tray's window, or marks the block; false without its mapping.
    bool NotifyBusy()
    {
        std::string place = Place();
        if (place == m_place) {
            if (m_block && BlockEnter())
                return true;
            if (!m_block && m_window && Send(m_busy))
                return true;
            if (!m_block && !m_window && m_noMapping && !win::NamedObjectMayExist(kActivityMessageName))
                return false;
        }
        DropBlock();
        m_window = nullptr;
        m_noMapping = false;
        m_place = std::move(place);
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName);
        if (!mapping) {
            m_noMapping = GetLastError() == ERROR_FILE_NOT_FOUND;
            return false;
        }
        m_message = RegisterWindowMessageA(kActivityMessageName);
        if (m_shared)
            TakeBlock(mapping);
        HWND window = m_block ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(
                                    std::atomic_ref<DWORD>(m_block->window).load()))
                              : TrayWindow(mapping);
        CloseHandle(mapping);
        if (m_message != 0 && IsWindow(window)) {
            m_window = window;
            if (m_block ? BlockEnter() : Send(m_busy))
                return true;
            m_window = nullptr;
        }
        DropBlock();
        return true;
    }

    // The block of the tray's mapping and a slot in it; none for a mapping of
    // 4 bytes (a tray without the block), one this process may not write, a
    // tray that does not read it yet, or a block whose slots are all taken.
    void TakeBlock(HANDLE mapping)
    {
        auto* block = static_cast<ActivityBlock*>(
            win::MapViewWithoutHold(mapping, FILE_MAP_READ | FILE_MAP_WRITE, sizeof(ActivityBlock)));
        if (!block)
            return;
        const std::uint32_t pid = m_pid.Get();
        const int slot = block->format.load() == kActivityBlockFormat ? ClaimActivitySlot(*block, pid) : -1;
        if (slot < 0) {
            UnmapViewOfFile(block);
            return;
        }
        m_block = block;
        m_slot = slot;
        m_slotPid = pid;
    }

    void DropBlock()
    {
        if (!m_block)
            return;
        std::uint64_t mine = std::uint64_t{m_slotPid} << 1;
        if (m_slot >= 0 && m_pid.Get() == m_slotPid)
            m_block->owners[m_slot].word.compare_exchange_strong(mine, 0);
        UnmapViewOfFile(m_block);
        m_block = nullptr;
        m_slot = -1;
    }

    // The outermost enter through the block; false when the tray no longer reads it.
    bool BlockEnter()
    {
        if (m_block->format.load() != kActivityBlockFormat)
            return false;
        const std::uint32_t pid = m_pid.Get();
        if (pid != m_slotPid) { // a forked child: a slot of its own
            m_slotPid = pid;
            m_slot = ClaimActivitySlot(*m_block, pid);
        }
        if (m_slot < 0)
            return false;
        if (EnterActivity(*m_block, m_slot, pid, ActivityNow()) && !Send(acMiddlewareLook)) {
            LeaveActivity(*m_block, m_slot, pid);
            return false;
        }
        m_inBlock = true;
        return true;
    }

    const ActivityCode m_busy;
    const ActivityCode m_idle;
    const bool m_shared; // may tell the tray through its activity block
    std::mutex m_lock;
    unsigned int m_count = 0;
    std::string m_place;
    bool m_noMapping = false; // no mapping of the tray at m_place at the last look
    UINT m_message = 0;
    HWND m_window = nullptr;
    CProcessId m_pid;
    ActivityBlock* m_block = nullptr;
    int m_slot = -1;
    std::uint32_t m_slotPid = 0; // the process the slot was claimed for
    bool m_inBlock = false;      // the open outermost scope marked the block
};

// Never destroyed, so that scopes in static objects may still end.
CActivityNotifier& MiddlewareNotifier()
{
    static auto* notifier = new CActivityNotifier(acMiddlewareBusy, acMiddlewareIdle, true);
    return *notifier;
}

CActivityNotifier& CardNotifier()
{
    static auto* notifier = new CActivityNotifier(acCardBusy, acCardIdle, false);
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
