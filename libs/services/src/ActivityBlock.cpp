/*
 * Runs both sides of the shared activity block with atomic operations and no lock. A process
 * claims a slot first, then passes that index and the same pid to every enter and leave. The watch
 * compares the sequence with the one it saw last and looks at the slots only when it has not
 * moved. Words that several processes may change go through compare-exchange, so a value changed
 * in between is not overwritten.
 */
#include "p11/ActivityBlock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Bit 0 stays clear for the busy mark: pid 5 is 10 when idle and 11 when busy.
constexpr std::uint64_t Owned(std::uint32_t pid) { return std::uint64_t{pid} << 1; }

} // namespace

std::int64_t ActivityNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ActivityProcessGone(std::uint32_t pid)
{
    // kill takes 0 and negative numbers as process groups, so these never reach it.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    // A process that ended but is not yet waited for still answers kill.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // Only a missing entry proves the process gone; after other failures it counts as alive.
    if (fd < 0)
        return errno == ENOENT;
    char stat[512];
    ssize_t length = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    stat[length] = 0;
    // The name may itself contain parentheses, so the last one counts: in "7 (a) b) Z" the state
    // is Z.
    const char* name = std::strrchr(stat, ')'); // the state follows the command's name
    return name && name[1] == ' ' && (name[2] == 'Z' || name[2] == 'X');
}

int ClaimActivitySlot(ActivityBlock& block, std::uint32_t pid)
{
    const std::uint64_t mine = Owned(pid);
    for (std::size_t i = 0; i < kActivitySlots; ++i)
        if (block.owners[i].word.load() >> 1 == pid) {
            block.owners[i].word.store(mine);
            return static_cast<int>(i);
        }
    for (std::size_t i = 0; i < kActivitySlots; ++i) {
        std::uint64_t free = 0;
        if (block.owners[i].word.compare_exchange_strong(free, mine))
            return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < kActivitySlots; ++i) {
        std::uint64_t word = block.owners[i].word.load();
        // If another process takes the slot after the load, the exchange fails and the search goes
        // on.
        if (ActivityProcessGone(static_cast<std::uint32_t>(word >> 1)) &&
            block.owners[i].word.compare_exchange_strong(word, mine))
            return static_cast<int>(i);
    }
    return -1;
}

bool EnterActivity(ActivityBlock& block, int slot, std::uint32_t pid, std::int64_t now)
{
    // Marked before the sequence moves, so a look that has already used up the move still finds
    // the slot busy next time.
    block.owners[slot].word.store(Owned(pid) | 1);
    block.sequence.fetch_add(1);
    // Read only after the move above (both sequentially consistent): see the header.
    std::uint32_t idle = 0;
    if (block.shown.load() == 0 && block.shown.compare_exchange_strong(idle, 1)) {
        block.looked.store(now);
        return true;
    }
    // Stale means more than 500,000,000 ns. Of several processes that notice it together, one wins
    // the exchange and wakes the tray.
    std::int64_t looked = block.looked.load();
    return now - looked > std::int64_t{kActivityStaleMs} * 1'000'000 &&
           block.looked.compare_exchange_strong(looked, now);
}

void LeaveActivity(ActivityBlock& block, int slot, std::uint32_t pid)
{
    std::uint64_t busy = Owned(pid) | 1;
    block.owners[slot].word.compare_exchange_strong(busy, Owned(pid));
}

CActivityWatch::CActivityWatch(ActivityBlock& block) : m_block(block), m_seen(block.sequence.load())
{
    m_block.shown.store(0);
    // Published last, when shown is already idle.
    m_block.format.store(kActivityBlockFormat);
}

CActivityWatch::~CActivityWatch() { m_block.format.store(0); }

bool CActivityWatch::Look(std::int64_t now)
{
    m_block.looked.store(now);
    if (!Moved()) {
        m_block.shown.store(0);
        // An enter that read `shown` before the store above is seen here.
        if (!Moved())
            return m_busy = false;
    }
    // Either the store of 0 above or an idle tray may have left shown at 0.
    if (m_block.shown.load() != 1)
        m_block.shown.store(1);
    return m_busy = true;
}

void CActivityWatch::Reset()
{
    m_seen = m_block.sequence.load();
    m_block.shown.store(0);
    m_busy = false;
}

bool CActivityWatch::Moved()
{
    const std::uint64_t sequence = m_block.sequence.load();
    const bool moved = sequence != m_seen;
    // Stored before returning, so each move is reported once.
    m_seen = sequence;
    if (moved)
        return true;
    bool busy = false;
    for (auto& slot : m_block.owners) {
        std::uint64_t word = slot.word.load();
        if (!(word & 1))
            continue;
        // The exchange spares a slot that was claimed anew since the load.
        if (ActivityProcessGone(static_cast<std::uint32_t>(word >> 1)))
            slot.word.compare_exchange_strong(word, 0);
        else
            busy = true;
    }
    return busy;
}
