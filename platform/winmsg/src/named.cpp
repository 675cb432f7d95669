// Named objects as files under the session folder. Every handle holds a shared
// flock on its object's file; a file that nobody holds a lock on is left over
// from holders that are all gone and counts as absent. A lock file serialises
// creating, opening and discarding names.
#include "session.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/named.h"
#include "win/root.h"
#include "win/text.h"
#include "win/window.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

enum class Kind : std::uint32_t { Mutex = 1, Mapping = 2 };

// The object file starts with this header; a mapping's bytes follow at kDataOffset.
struct Header {
    char magic[8];
    Kind kind;
    std::uint32_t reserved;
    std::uint64_t size;
};
constexpr char kMagic[8] = {'v', 'r', 'l', 'n', 'a', 'm', 'e', 0};
constexpr off_t kDataOffset = 4096;

class NamedObject : public win::KernelObject {
public:
    NamedObject(int fd, Kind kind, std::uint64_t size) : m_fd(fd), m_kind(kind), m_size(size) {}
    ~NamedObject() override { close(m_fd); }

    int Fd() const { return m_fd; }
    Kind ObjectKind() const { return m_kind; }
    std::uint64_t Size() const { return m_size; }

private:
    int m_fd;
    Kind m_kind;
    std::uint64_t m_size;
};

struct Place {
    std::filesystem::path dir;
    std::string file;
};

std::optional<Place> PlaceOf(LPCSTR name)
{
    if (!name || !*name)
        return std::nullopt;
    std::string_view text(name);
    auto dir = win::detail::SessionDir();
    if (text.starts_with("Global\\")) {
        dir = win::detail::WinmsgDir() / "global";
        text.remove_prefix(7);
    } else if (text.starts_with("Local\\")) {
        text.remove_prefix(6);
    }
    if (text.empty())
        return std::nullopt;
    dir /= "objects";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return Place{dir, win::detail::FileNameOf(text)};
}

bool NobodyHolds(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool ReadHeader(int fd, Header& header)
{
    return pread(fd, &header, sizeof header, 0) == sizeof header
           && std::memcmp(header.magic, kMagic, sizeof kMagic) == 0;
}

HANDLE Hold(int fd, Kind kind, std::uint64_t size)
{
    if (flock(fd, LOCK_SH) != 0) { // from exclusive down to shared, or a fresh shared lock
        win::detail::SetLastErrorFromErrno();
        close(fd);
        return nullptr;
    }
    return win::MakeHandle(new NamedObject(fd, kind, size));
}

// Opens the live object of a name; null with ERROR_FILE_NOT_FOUND when there is none.
// A file left over from holders that are all gone is removed; but with
// `leftOverMutex`, a left-over mutex's file is kept and handed there, locked
// exclusively, for a new mutex of the name to take over: removing a file that
// holds a block can wait for the disk (a discard), and a mutex has no bytes
// that a new one must not see.
HANDLE OpenExisting(const Place& place, Kind kind, int* leftOverMutex = nullptr)
{
    auto path = place.dir / place.file;
    int fd = win::OpenRegularFile(path.string(), O_RDWR);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Header header;
    const bool leftOver = NobodyHolds(fd);
    const bool valid = ReadHeader(fd, header);
    if (leftOver || !valid) {
        if (leftOver && valid && leftOverMutex && header.kind == Kind::Mutex && kind == Kind::Mutex) {
            *leftOverMutex = fd;
        } else {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            close(fd);
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (header.kind != kind) {
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Hold(fd, kind, header.size);
}

HANDLE CreateNamed(LPCSTR name, Kind kind, std::uint64_t size)
{
    auto place = PlaceOf(name);
    if (!place) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    win::detail::FileLock lock(place->dir / ".lock");
    if (!lock.Held()) {
        win::detail::SetLastErrorFromErrno();
        return nullptr;
    }
    int leftOver = -1;
    if (HANDLE existing = OpenExisting(*place, kind, &leftOver)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return existing;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return nullptr; // the name belongs to an object of another kind
    if (leftOver >= 0) {
        SetLastError(ERROR_SUCCESS);
        return Hold(leftOver, kind, 0);
    }

    auto path = place->dir / place->file;
    int fd = win::OpenRegularFile(path.string(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        win::detail::SetLastErrorFromErrno();
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.kind = kind;
    header.size = size;
    bool ready = pwrite(fd, &header, sizeof header, 0) == sizeof header
                 && (kind != Kind::Mapping || ftruncate(fd, kDataOffset + static_cast<off_t>(size)) == 0);
    if (!ready) {
        win::detail::SetLastErrorFromErrno();
        close(fd);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Hold(fd, kind, size);
}

HANDLE OpenNamed(LPCSTR name, Kind kind)
{
    auto place = PlaceOf(name);
    if (!place) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    win::detail::FileLock lock(place->dir / ".lock");
    return OpenExisting(*place, kind);
}

struct Views {
    std::mutex lock;
    std::map<const void*, std::size_t> lengths;
};

Views& AllViews()
{
    static Views* views = new Views;
    return *views;
}

} // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name)
{
    return CreateNamed(name, Kind::Mutex, 0);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name)
{
    return CreateMutexA(attributes, initialOwner, name ? win::ToNarrow(name).c_str() : nullptr);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name)
{
    std::uint64_t size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    if (file != INVALID_HANDLE_VALUE || size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(name, Kind::Mapping, size);
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name)
{
    return CreateFileMappingA(file, attributes, protect, sizeHigh, sizeLow,
                              name ? win::ToNarrow(name).c_str() : nullptr);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) { return OpenNamed(name, Kind::Mapping); }

HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name)
{
    return OpenFileMappingA(access, inherit, name ? win::ToNarrow(name).c_str() : nullptr);
}

namespace {

// Maps the object's bytes through fd (the handle's own descriptor or another of the same file).
LPVOID MapView(NamedObject& object, int fd, DWORD access, SIZE_T bytes)
{
    if (bytes > object.Size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::size_t length = bytes ? bytes : object.Size();
    int protection = PROT_READ | (access & FILE_MAP_WRITE ? PROT_WRITE : 0);
    void* view = mmap(nullptr, length, protection, MAP_SHARED, fd, kDataOffset);
    if (view == MAP_FAILED) {
        win::detail::SetLastErrorFromErrno();
        return nullptr;
    }
    auto& views = AllViews();
    std::lock_guard guard(views.lock);
    views.lengths.emplace(view, length);
    return view;
}

NamedObject* MappingOf(HANDLE mapping)
{
    auto* object = win::ObjectAs<NamedObject>(mapping);
    if (!object || object->ObjectKind() != Kind::Mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

} // namespace

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    auto* object = MappingOf(mapping);
    if (!object)
        return nullptr;
    if (offsetHigh || offsetLow) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return MapView(*object, object->Fd(), access, bytes);
}

LPVOID win::MapViewWithoutHold(HANDLE mapping, DWORD access, SIZE_T bytes)
{
    auto* object = MappingOf(mapping);
    if (!object)
        return nullptr;
    // A descriptor of its own (a new open of the same file) holds no lock, so
    // the view keeps the memory but not the name.
    const std::string own = "/proc/self/fd/" + std::to_string(object->Fd());
    int fd = ::open(own.c_str(), (access & FILE_MAP_WRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        win::detail::SetLastErrorFromErrno();
        return nullptr;
    }
    LPVOID view = MapView(*object, fd, access, bytes);
    close(fd);
    return view;
}

bool win::NamedObjectMayExist(LPCSTR name)
{
    if (!name || !*name)
        return false;
    // The file's path for the root, session and user it was found for: found
    // once, it is known without a look at the folders.
    static std::mutex* lock = new std::mutex;
    static auto* paths = new std::map<std::string, std::string>;
    const std::string key = videvov::RootPath().string() + '\n' + std::to_string(CurrentSessionId()) + '\n' +
                            std::to_string(::getuid()) + '\n' + name;
    std::string path;
    {
        std::lock_guard guard(*lock);
        if (auto it = paths->find(key); it != paths->end())
            path = it->second;
    }
    if (path.empty()) {
        auto place = PlaceOf(name);
        if (!place)
            return false;
        path = (place->dir / place->file).string();
        std::lock_guard guard(*lock);
        if (paths->size() >= 16) // tests give every case a root of its own
            paths->clear();
        paths->emplace(key, path);
    }
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
    auto& views = AllViews();
    std::lock_guard guard(views.lock);
    auto it = views.lengths.find(view);
    if (it == views.lengths.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(const_cast<void*>(it->first), it->second);
    views.lengths.erase(it);
    return TRUE;
}
