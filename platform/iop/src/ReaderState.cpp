/*
 * Keeps a reader's markers, card presence and current application in a small file that each
 * process using the reader maps into memory. For hands out one object per root and reader, and its
 * constructor sets up the file under the file lock. Counters and presence are atomics used without
 * that lock, while the last selector and the AID are reached through Locked. Selects move counter
 * 2; card changes move counters 2 and 3.
 */
#include "ReaderState.h"

#include "iop/Errors.h"
#include "win/fd.h"
#include "win/root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iop::detail {

// Processes share this layout through the file, so a change to it needs a new kVersion; a file
// with the old one is then reset instead of misread.
struct CReaderState::Shared {
    std::uint32_t magic;
    std::uint32_t version;
    std::atomic<std::uint32_t> counters[4];  // by marker type
    std::atomic<std::uint32_t> cardEvents;
    // Stored as "absent" so that the zeros of a new file mean a card is present.
    std::atomic<std::uint32_t> absent;
    // Guarded by the file lock:
    std::uint64_t lastSelector;
    std::uint32_t aidLength;
    std::uint8_t aid[16];
};

namespace {

constexpr std::uint32_t kMagic = 0x56445253;  // "VDRS"
constexpr std::uint32_t kVersion = 1;
// An atomic with a hidden lock would not work between processes, as each would have its own lock.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

[[noreturn]] void Fail(const std::string& file, const char* what)
{
    throw Exception(ccSharedState, file + ": " + what + " (" + std::strerror(errno) + ")");
}

} // namespace

// The hash covers the original bytes, so "A B" and "A_B", which both turn into "A_B", still get
// different files.
std::string ReaderFileName(const std::string& reader)
{
    std::uint32_t hash = 2166136261u;
    std::string safe;
    for (unsigned char c : reader) {
        hash = (hash ^ c) * 16777619u;
        safe.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
    }
    // A dash, eight hex digits and the closing NUL make ten characters.
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "-%08x", hash);
    return safe + suffix;
}

CReaderState& CReaderState::For(const std::string& reader)
{
    // Keyed by root and reader: tests switch VIDEVOV_ROOT between cases. Never
    // destroyed: connections held by objects of static storage use their
    // reader's state while the program exits.
    static std::mutex mutex;
    static auto* states = new std::map<std::string, std::unique_ptr<CReaderState>>;
    std::string key = videvov::RootDir().string() + '\n' + reader;
    std::lock_guard<std::mutex> hold(mutex);
    auto& state = (*states)[key];
    // If the constructor throws, the slot stays empty and the next call tries again.
    if (!state)
        state.reset(new CReaderState(reader));
    return *state;
}

CReaderState::CReaderState(const std::string& reader)
{
    // Every process of the machine moves the markers, whoever runs it: a
    // folder and files every user writes.
    auto dir = videvov::SharedDir("iop/readers");
    std::string file = (dir / (ReaderFileName(reader) + ".state")).string();
    m_fd = videvov::OpenSharedFile(file);
    if (m_fd < 0)
        Fail(file, "cannot be opened");
    // Of two processes that open a new file together, the second waits here and then finds it
    // initialised, so it does not wipe counters already in use.
    if (::flock(m_fd, LOCK_EX) != 0)
        Fail(file, "cannot be locked");
    struct stat info {};
    ::fstat(m_fd, &info);
    // A new file is empty and so counts as too short; it is grown to full size before mapping,
    // since touching pages beyond its end would fault.
    bool fresh = info.st_size < static_cast<off_t>(sizeof(Shared));
    if (fresh && ::ftruncate(m_fd, sizeof(Shared)) != 0)
        Fail(file, "cannot be sized");
    void* map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED)
        Fail(file, "cannot be mapped");
    m_shared = static_cast<Shared*>(map);
    if (fresh || m_shared->magic != kMagic || m_shared->version != kVersion) {
        std::memset(static_cast<void*>(m_shared), 0, sizeof(Shared));
        for (auto& counter : m_shared->counters)
            counter = 1;  // a real marker is never 0
        m_shared->magic = kMagic;
        m_shared->version = kVersion;
    }
    ::flock(m_fd, LOCK_UN);
}

CReaderState::~CReaderState()
{
    if (m_shared)
        ::munmap(m_shared, sizeof(Shared));
    if (m_fd >= 0)
        ::close(m_fd);
}

// Runs body with the file lock held. The body must not call Locked again: the inner call would
// release the lock while the outer body still runs.
void CReaderState::Locked(void (*body)(Shared&, void*), void* context)
{
    // A signal can interrupt the wait, which then starts over.
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    body(*m_shared, context);
    ::flock(m_fd, LOCK_UN);
}

std::uint32_t CReaderState::Counter(unsigned type) const { return m_shared->counters[type & 3].load(); }

void CReaderState::Bump(unsigned type)
{
    // Skips 0 on wrap-around: 0 is the value of a marker never taken.
    if (m_shared->counters[type & 3].fetch_add(1) == 0xFFFFFFFFu)
        m_shared->counters[type & 3].fetch_add(1);
}

bool CReaderState::Present() const { return m_shared->absent.load() == 0; }

std::uint32_t CReaderState::CardEvents() const { return m_shared->cardEvents.load(); }

void CReaderState::SetPresent(bool present)
{
    // Repeating the known state counts as no event, so the markers move only on a real change.
    if (Present() == present)
        return;
    m_shared->absent = present ? 0 : 1;
    m_shared->cardEvents.fetch_add(1);
    NoteCardChanged();
}

scu::Blob CReaderState::CurrentAid()
{
    scu::Blob aid;
    Locked([](Shared& s, void* out) {
        // The cap keeps the copy inside the array whatever length the file holds.
        static_cast<scu::Blob*>(out)->assign(s.aid, std::min<std::size_t>(s.aidLength, sizeof s.aid));
    }, &aid);
    return aid;
}

// A select by name moves counter 2 each time, any other only when the selector differs from the
// last: selector 5 twice in a row moves it once.
void CReaderState::NoteSelect(std::uint64_t selector, bool byName, bool leavesApplication, const scu::Blob& aid)
{
    struct Args {
        std::uint64_t selector;
        bool byName, leaves;
        const scu::Blob* aid;
    } args{selector, byName, leavesApplication, &aid};
    Locked([](Shared& s, void* context) {
        auto& a = *static_cast<Args*>(context);
        // Has to be worked out before lastSelector is overwritten on the next line.
        bool moves = a.byName || s.lastSelector != a.selector;
        s.lastSelector = a.selector;
        if (a.byName) {
            // An AID longer than 16 bytes is cut to its first 16.
            s.aidLength = static_cast<std::uint32_t>(std::min<std::size_t>(a.aid->size(), sizeof s.aid));
            std::memcpy(s.aid, a.aid->data(), s.aidLength);
        } else if (a.leaves) {
            s.aidLength = 0;
        }
        // Steps over 0 on wrap-around, as Bump does.
        if (moves && s.counters[2].fetch_add(1) == 0xFFFFFFFFu)
            s.counters[2].fetch_add(1);
    }, &args);
}

void CReaderState::NoteCardChanged()
{
    // With the selector back at 0, the next select with a nonzero one counts as a move even if it
    // repeats the last.
    Locked([](Shared& s, void*) {
        s.aidLength = 0;
        s.lastSelector = 0;
    }, nullptr);
    // Moved after the AID is cleared, so whoever sees the new count no longer finds the old
    // application.
    Bump(2);
    Bump(3);
}

} // namespace iop::detail
