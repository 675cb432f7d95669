#include "Store.h"

#include "TextFormat.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace videvov::registry {
namespace {

constexpr mode_t kMachineMode = 0644;
constexpr mode_t kUserMode = 0600;

[[noreturn]] void ThrowErrno() { throw scu::OsException(win::Win32FromErrno(errno)); }

// A store file that is not a regular file (a FIFO, device, socket, folder or
// link at its name) is a corrupt store, not a bad parameter of the caller.
[[noreturn]] void ThrowOpenFailure()
{
    if (errno == EINVAL || errno == EISDIR || errno == ELOOP)
        throw scu::OsException(static_cast<unsigned long>(ERROR_REGISTRY_CORRUPT));
    ThrowErrno();
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int Get() const { return m_fd; }

    void Close()
    {
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            ThrowErrno();
    }

private:
    int m_fd;
};

FileDescriptor Open(const std::filesystem::path& path, int flags, mode_t mode = 0)
{
    int fd = win::OpenRegularFile(path.string(), flags, mode);
    if (fd < 0)
        ThrowOpenFailure();
    return FileDescriptor(fd);
}

void WriteAll(int fd, std::string_view text)
{
    if (!win::WriteAll(fd, text))
        ThrowErrno();
}

// Test hook: VIDEVOV_REGISTRY_PAUSE names a point of the write at which the
// writer stops itself, so that a test can kill it there.
void PausePoint(std::string_view point)
{
    const char* wanted = std::getenv("VIDEVOV_REGISTRY_PAUSE");
    if (wanted && point == wanted)
        std::raise(SIGSTOP);
}

// Creates a folder with exactly `mode` when it is missing.
void CreateFolder(const std::filesystem::path& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0) {
        if (::chmod(path.c_str(), mode) != 0)
            ThrowErrno();
    } else if (errno != EEXIST) {
        ThrowErrno();
    }
}

// What a store file was when it was last read.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& info)
    {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && Nanos(modified) == Nanos(other.modified) && Nanos(changed) == Nanos(other.changed);
    }

    // Whether the file's times are old enough to tell a later change: the
    // kernel stamps files with a coarse clock, so an edit within the same tick
    // as this look may leave every time as it was.
    bool Settled() const
    {
        timespec tick{}, now{};
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long margin = std::max(2 * Nanos(tick), 20'000'000LL);
        return Nanos(now) - std::max(Nanos(modified), Nanos(changed)) > margin;
    }

    static long long Nanos(const timespec& t)
    {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    }
};

// The tree parsed from each store file's last text read in this process. A
// store is only ever replaced whole (or edited by hand, which moves its
// times), so while the path still names the same, unchanged file whose times
// had settled when it was read, the tree read from it stands and the file is
// not read again.
class ParsedStores {
public:
    std::shared_ptr<const Key> Known(const std::filesystem::path& file, const FileIdentity& now)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stores.find(file);
        if (it == m_stores.end() || !it->second.settled || !(it->second.identity == now))
            return nullptr;
        return it->second.tree;
    }

    std::shared_ptr<const Key> Tree(const std::filesystem::path& file, std::string text,
                                    const FileIdentity& identity)
    {
        {
            std::lock_guard lock(m_mutex);
            auto it = m_stores.find(file);
            if (it != m_stores.end() && it->second.text == text) {
                it->second.identity = identity;
                it->second.settled = identity.Settled();
                return it->second.tree;
            }
        }
        auto tree = std::make_shared<const Key>(ParseStore(text));
        std::lock_guard lock(m_mutex);
        // Tests give every case a root of its own: keep only a few files.
        if (m_stores.size() >= kFiles && !m_stores.count(file))
            m_stores.clear();
        m_stores[file] = {std::move(text), tree, identity, identity.Settled()};
        return tree;
    }

    // What this process itself just wrote, under the writers' lock: the file
    // is new (replaced by rename), so its identity tells any later writer's.
    // The tree written is the tree its text parses to.
    void Wrote(const std::filesystem::path& file, std::string text, std::shared_ptr<const Key> tree,
               const FileIdentity& identity)
    {
        std::lock_guard lock(m_mutex);
        if (m_stores.size() >= kFiles && !m_stores.count(file))
            m_stores.clear();
        m_stores[file] = {std::move(text), std::move(tree), identity, true};
    }

private:
    static constexpr std::size_t kFiles = 8;
    struct Entry {
        std::string text;
        std::shared_ptr<const Key> tree;
        FileIdentity identity;
        bool settled = false;
    };
    std::mutex m_mutex;
    std::map<std::filesystem::path, Entry> m_stores;
};

// Never destroyed, so that calls made while the process exits still find it.
ParsedStores& TheParsedStores()
{
    static ParsedStores* stores = new ParsedStores;
    return *stores;
}

// The writers' lock on a store file, held while the descriptor is open.
FileDescriptor TakeLock(const std::filesystem::path& file)
{
    auto path = file;
    path += ".lock";
    FileDescriptor lock = Open(path, O_RDWR | O_CREAT, 0600);
    while (::flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR)
            ThrowErrno();
    return lock;
}

// A store whose changes by this thread make one write. Until its first
// change it holds nothing; from then on the writers' lock, the tree the file
// held then and the tree with the changes.
struct Batch {
    pid_t process;
    std::filesystem::path file;
    std::optional<FileDescriptor> lock;
    std::shared_ptr<const Key> stored;
    std::shared_ptr<const Key> tree;
};

thread_local std::vector<std::unique_ptr<Batch>> t_batches;

Batch* BatchOf(const std::filesystem::path& file)
{
    if (t_batches.empty())
        return nullptr;
    // A child forked inside a batch has the batch's memory and descriptor but
    // is not part of it: its calls write on their own.
    const pid_t self = ::getpid();
    std::erase_if(t_batches, [self](const auto& batch) { return batch->process != self; });
    for (auto& batch : t_batches)
        if (batch->file == file)
            return batch.get();
    return nullptr;
}

} // namespace

Store::Store(Hive hive) : m_hive(hive), m_uid(::getuid())
{
    auto registry = videvov::RootDir() / "registry";
    m_folder = hive == Hive::Machine ? registry : registry / "users" / std::to_string(m_uid);
    m_file = m_folder / (hive == Hive::Machine ? "machine.reg" : "user.reg");
}

// A user's folder sits in a folder every user may write to: it counts only
// when it is a real folder of that user (or of root).
void Store::CheckFolder() const
{
    if (m_hive == Hive::Machine)
        return;
    struct stat info {};
    if (::lstat(m_folder.c_str(), &info) != 0)
        ThrowErrno();
    if (!S_ISDIR(info.st_mode) || (info.st_uid != m_uid && info.st_uid != 0))
        throw scu::OsException(ERROR_ACCESS_DENIED);
}

void Store::CreateFolders() const
{
    auto registry = videvov::RootDir() / "registry";
    CreateFolder(registry, 0755);
    if (m_hive == Hive::User) {
        CreateFolder(registry / "users", 01777);
        CreateFolder(m_folder, 0700);
    }
    CheckFolder();
}

std::shared_ptr<const Key> Store::Load() const
{
    if (const Batch* batch = BatchOf(m_file); batch && batch->lock)
        return batch->tree;
    struct stat now {};
    if (::lstat(m_file.c_str(), &now) != 0 && errno == ENOENT)
        return std::make_shared<const Key>();
    if (auto known = TheParsedStores().Known(m_file, FileIdentity::Of(now))) {
        CheckFolder();
        return known;
    }
    int fd = win::OpenRegularFile(m_file.string(), O_RDONLY);
    if (fd < 0 && errno == ENOENT)
        return std::make_shared<const Key>();
    if (fd < 0)
        ThrowOpenFailure();
    FileDescriptor file(fd);
    CheckFolder();
    // Taken before the read: a change during it moves the times, so the next
    // call reads again.
    struct stat before {};
    if (::fstat(file.Get(), &before) != 0)
        ThrowErrno();
    auto text = win::ReadAll(file.Get());
    if (!text)
        ThrowErrno();
    return TheParsedStores().Tree(m_file, std::move(*text), FileIdentity::Of(before));
}

void Store::Update(const std::function<bool(Key&)>& change) const
{
    // In a batch, its first change takes the lock and keeps it with the tree
    // stored then; each change goes to the batch's tree, which loads return.
    Batch* batch = BatchOf(m_file);
    std::optional<FileDescriptor> lock;
    if (!batch || !batch->lock) {
        CreateFolders();
        lock.emplace(TakeLock(m_file));
    }
    if (batch && !batch->lock) {
        batch->stored = Load();
        batch->tree = batch->stored;
        batch->lock.emplace(std::move(*lock));
    }
    const auto stored = Load();
    auto root = std::make_shared<Key>(*stored);
    if (!change(*root))
        return;
    // A change that leaves the store as it was (a value set to the data it
    // holds) does not replace the file.
    if (*root == *stored)
        return;
    if (batch) {
        // Alone, the change would be written here: it fails as that write
        // would when the folder takes no new file (its mode, a read-only
        // file system), even if a later call undoes it.
        if (::access(m_folder.c_str(), W_OK | X_OK) != 0)
            ThrowErrno();
        batch->tree = std::move(root);
    } else {
        Write(std::move(root));
    }
}

bool Store::BeginBatch() const
{
    if (BatchOf(m_file))
        return false;
    t_batches.push_back(
        std::make_unique<Batch>(Batch{::getpid(), m_file, std::nullopt, nullptr, nullptr}));
    return true;
}

void Store::EndBatch() const
{
    const Batch* found = BatchOf(m_file);
    auto it = std::find_if(t_batches.begin(), t_batches.end(),
                           [found](const auto& batch) { return batch.get() == found; });
    if (it == t_batches.end())
        return;
    const std::unique_ptr<Batch> batch = std::move(*it);
    t_batches.erase(it);
    if (batch->lock && !(*batch->tree == *batch->stored))
        Write(batch->tree);
}

// Replaces the file by `tree` under the writers' lock and keeps the tree as
// what the file holds.
void Store::Write(std::shared_ptr<const Key> tree) const
{
    std::string text = FormatStore(*tree);
    Replace(text);
    struct stat written {};
    if (::lstat(m_file.c_str(), &written) == 0)
        TheParsedStores().Wrote(m_file, std::move(text), std::move(tree), FileIdentity::Of(written));
}

void Store::Replace(const std::string& text) const
{
    auto temp = m_file;
    temp += ".tmp";
    mode_t mode = m_hive == Hive::Machine ? kMachineMode : kUserMode;
    try {
        FileDescriptor file = Open(temp, O_WRONLY | O_CREAT | O_TRUNC, mode);
        if (::fchmod(file.Get(), mode) != 0)
            ThrowErrno();
        std::string_view all(text);
        WriteAll(file.Get(), all.substr(0, all.size() / 2));
        PausePoint("temp-half");
        WriteAll(file.Get(), all.substr(all.size() / 2));
        if (::fsync(file.Get()) != 0)
            ThrowErrno();
        file.Close();
        PausePoint("before-rename");
        if (::rename(temp.c_str(), m_file.c_str()) != 0)
            ThrowErrno();
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    FileDescriptor folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        ThrowErrno();
    if (::fsync(folder.Get()) != 0)
        ThrowErrno();
}

} // namespace videvov::registry
