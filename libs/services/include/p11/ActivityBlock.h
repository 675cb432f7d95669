// The middleware's activity in shared memory: the tray launcher's mapping
// holds, past its window handle, which processes of the session are busy, so
// that a busy process wakes the tray with a message only when the tray shows
// idle, and tells it nothing when its busy time ends.
//
// Each process owns one slot: its process id and whether a scope of it is
// open. Every outermost enter moves the sequence. The tray, once woken, looks
// at the block every kActivityLookMs and shows idle when, since its last look,
// the sequence has not moved and no slot of a live process is busy (a process
// that died inside a scope leaves a busy slot that the tray clears).
//
// Ordering: an entering process moves the sequence and then reads `shown`;
// the tray writes `shown` idle and then reads the sequence again. Either the
// process sees idle and wakes the tray, or the tray sees the enter and stays
// busy, so no busy time goes unseen. Only the process that turns `shown` from
// idle to busy wakes the tray; a tray that has not looked for
// kActivityStaleMs while showing busy (it ended or hangs) is woken again by
// one process, which learns so whether the window is still there.
#pragma once

#include "win/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kActivityBlockFormat = 0x76724101;
inline constexpr std::size_t kActivitySlots = 128;
inline constexpr int kActivityLookMs = 50;
inline constexpr int kActivityStaleMs = 500;

struct alignas(64) ActivitySlot {
    // The owner's process id shifted left by one, plus 1 while it is busy; 0: free.
    std::atomic<std::uint64_t> word;
};

struct ActivityBlock {
    DWORD window;                         // the tray's window, as a mapping of 4 bytes holds it; set after the format
    std::atomic<std::uint32_t> format;    // kActivityBlockFormat while the tray reads the block
    std::atomic<std::uint32_t> shown;     // 1 while the tray shows the middleware busy
    std::atomic<std::uint64_t> sequence;  // moved by every outermost enter
    std::atomic<std::int64_t> looked;     // the tray's last look (ActivityNow)
    ActivitySlot owners[kActivitySlots];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);
static_assert(offsetof(ActivityBlock, window) == 0);

// Monotonic nanoseconds, the same clock in every process.
std::int64_t ActivityNow();

// Whether the process is gone (or a zombie), so its busy slot means nothing.
bool ActivityProcessGone(std::uint32_t pid);

// A process's side. The slot claimed for pid: a free one or one of a process
// that is gone; -1 when every slot belongs to a live process.
int ClaimActivitySlot(ActivityBlock& block, std::uint32_t pid);
// The process's outermost enter: true when it is to wake the tray.
bool EnterActivity(ActivityBlock& block, int slot, std::uint32_t pid, std::int64_t now);
void LeaveActivity(ActivityBlock& block, int slot, std::uint32_t pid);

// The tray's side, over the block of its own mapping, for as long as the
// object lives: `shown` idle at first, the format published.
class CActivityWatch {
public:
    explicit CActivityWatch(ActivityBlock& block);
    ~CActivityWatch();
    CActivityWatch(const CActivityWatch&) = delete;
    CActivityWatch& operator=(const CActivityWatch&) = delete;

    // On a wake and every kActivityLookMs while busy: whether the middleware is busy now.
    bool Look(std::int64_t now);
    // Shows idle without a look (everything cleared); the next enter wakes the tray.
    void Reset();
    bool Busy() const { return m_busy; }
    // The sequence as the last look found it.
    std::uint64_t Seen() const { return m_seen; }

private:
    // Whether anything happened since the last call: the sequence moved, or a live process is busy.
    bool Moved();

    ActivityBlock& m_block;
    std::uint64_t m_seen;
    bool m_busy = false;
};
