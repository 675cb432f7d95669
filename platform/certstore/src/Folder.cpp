/*
 * Keeps a certificate store as a directory holding two files per certificate, one for the DER and
 * one for the properties. Reading starts with Exists, which checks the folders' ownership before a
 * file is opened, and a store that is not there reads as empty. Writers first take a Lock, which
 * creates the folders and holds an exclusive flock; each file is then replaced by renaming a
 * finished temporary one, so readers need no lock. System errors become scu::OsException with a
 * Win32 code.
 */
#include "Folder.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"
#include "win/token.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace videvov::certstore {
namespace {

// Uses the current errno, so call it straight after the failing call, with nothing between that
// could change errno.
[[noreturn]] void ThrowErrno() { throw scu::OsException(win::Win32FromErrno(errno)); }

std::optional<std::string> ReadFile(const std::filesystem::path& path)
{
    int fd = win::OpenRegularFile(path.string(), O_RDONLY);
    if (fd < 0) {
        // Only a missing file gives an empty result; other failures throw.
        if (errno == ENOENT)
            return std::nullopt;
        ThrowErrno();
    }
    auto bytes = win::ReadAll(fd);
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!bytes)
        throw scu::OsException(win::Win32FromErrno(error));
    return bytes;
}

void WriteAll(int fd, const std::string& bytes)
{
    if (!win::WriteAll(fd, bytes))
        ThrowErrno();
}

// The owner that root gives a user's folders and files: the user and its
// primary group (the uid's own number when it has no account).
struct Owner {
    uid_t uid;
    gid_t gid;
};

// Gives an owner only when root works on the store of another user; in the other cases the files
// keep the owner they are created with.
std::optional<Owner> OwnerFor(bool machine, uid_t uid)
{
    if (machine || ::geteuid() != 0 || uid == 0)
        return std::nullopt;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return Owner{uid, found->pw_gid};
    return Owner{uid, static_cast<gid_t>(uid)};
}

void CreateFolder(const std::filesystem::path& path, mode_t mode, const std::optional<Owner>& owner = {})
{
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir masks the mode with the umask, so chmod sets it exactly; 01777 would otherwise
        // usually lose its write bits for others.
        if (::chmod(path.c_str(), mode) != 0)
            ThrowErrno();
        if (owner && ::lchown(path.c_str(), owner->uid, owner->gid) != 0)
            ThrowErrno();
    } else if (errno != EEXIST) {
        // A folder that already exists keeps its mode and owner; CreateFolders checks the store's
        // own folders afterwards.
        ThrowErrno();
    }
}

// "id=hex" lines; lines that do not parse are skipped.
std::string FormatProperties(const Properties& properties)
{
    std::string text;
    // Property 11 with the bytes 0A FF becomes the line "11=0AFF".
    for (const auto& [id, value] : properties)
        text += std::to_string(id) + "=" + scu::AsHexString(value) + "\n";
    return text;
}

Properties ParseProperties(const std::string& text)
{
    Properties properties;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        // A bad line costs only itself. The right side is evaluated first, so a value that throws
        // leaves no empty entry for its id. When an id appears twice, the later line wins.
        try {
            properties[static_cast<DWORD>(std::stoul(line.substr(0, equals)))] =
                scu::BlobFromHexString(line.substr(equals + 1));
        } catch (const std::exception&) {
        }
    }
    return properties;
}

// 40 hex digits are the 20 bytes of a SHA-1 hash.
bool IsHash(const std::string& stem)
{
    return stem.size() == 40 &&
           stem.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

} // namespace

// Only works out the paths; nothing on disk is read or created.
Folder::Folder(const std::string& storeName, bool machine) : m_machine(machine), m_uid(win::CurrentUserId())
{
    // The name becomes a single path component, so separators and the dot names, which would lead
    // out of m_base, are refused. The explicit length 3 is what gets the zero character into the
    // set.
    if (storeName.empty() || storeName.size() > 255 || storeName == "." || storeName == ".." ||
        storeName.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw scu::OsException(ERROR_INVALID_NAME);
    auto root = videvov::RootDir() / "certstore";
    m_base = machine ? root / "machine" : root / "users" / std::to_string(m_uid);
    m_path = m_base / win::FoldCase(storeName);
}

// A user's folders sit in a folder every user may write to: they count only
// when they are real folders of that user (or of root).
void Folder::CheckOwner(const std::filesystem::path& path) const
{
    // lstat looks at a link itself, so a symbolic link to a folder fails the directory test.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        ThrowErrno();
    if (!S_ISDIR(info.st_mode))
        throw scu::OsException(ERROR_PATH_NOT_FOUND);
    if (!m_machine && info.st_uid != m_uid && info.st_uid != 0)
        throw scu::OsException(ERROR_ACCESS_DENIED);
}

std::vector<std::string> Folder::ListStores(bool machine)
{
    std::vector<std::string> names;
    // The name is arbitrary: the object serves only for its m_base and CheckOwner.
    const Folder probe("probe", machine);
    std::error_code error;
    // If the base folder cannot be opened, `error` is set and the loop has nothing to visit, so
    // the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator(probe.m_base, error)) {
        const std::string name = entry.path().filename().string();
        try {
            probe.CheckOwner(entry.path());
            names.push_back(name);
        } catch (const scu::Exception&) {
            // Not a store folder that counts.
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Folder::Exists() const
{
    struct stat info {};
    // Only ENOENT means that there is no store. After another failure CheckOwner repeats the lstat
    // and throws.
    if (::lstat(m_base.c_str(), &info) != 0 && errno == ENOENT)
        return false;
    CheckOwner(m_base);
    if (::lstat(m_path.c_str(), &info) != 0 && errno == ENOENT)
        return false;
    CheckOwner(m_path);
    return true;
}

void Folder::CreateFolders() const
{
    auto root = videvov::RootDir() / "certstore";
    // mkdir makes one level at a time, so parents come first.
    CreateFolder(root, 0755);
    if (m_machine) {
        CreateFolder(m_base, 0755);
        CreateFolder(m_path, 0755);
    } else {
        const auto owner = OwnerFor(m_machine, m_uid);
        // The sticky bit lets every user add a folder here while keeping them from renaming or
        // deleting those of others.
        CreateFolder(root / "users", 01777);
        CreateFolder(m_base, 0700, owner);
        CreateFolder(m_path, 0700, owner);
    }
    // Needed even after creation, since CreateFolder accepts whatever already has the name.
    CheckOwner(m_base);
    CheckOwner(m_path);
}

std::vector<StoredCertificate> Folder::LoadAll() const
{
    std::vector<StoredCertificate> all;
    if (!Exists())
        return all;
    DIR* dir = ::opendir(m_path.c_str());
    if (!dir)
        ThrowErrno();
    std::vector<std::string> hashes;
    while (dirent* entry = ::readdir(dir)) {
        std::filesystem::path name(entry->d_name);
        // Also passes over a leftover "<hash>.cer.tmp", whose extension is ".tmp".
        if (name.extension() == ".cer" && IsHash(name.stem()))
            hashes.push_back(name.stem());
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(hashes.begin(), hashes.end());
    // A certificate removed since the listing gives nothing and is left out; other read errors are
    // thrown.
    for (const auto& hash : hashes)
        if (auto certificate = Read(hash))
            all.push_back(std::move(*certificate));
    return all;
}

std::optional<StoredCertificate> Folder::Read(const std::string& hash) const
{
    if (!Exists())
        return std::nullopt;
    auto der = ReadFile(m_path / (hash + ".cer"));
    if (!der)
        return std::nullopt;
    auto properties = ReadFile(m_path / (hash + ".prop"));
    // A missing property file means no properties. The DER is returned as read, without being
    // parsed.
    return StoredCertificate{hash, scu::AsBlob(*der), ParseProperties(properties.value_or(""))};
}

Folder::Lock::Lock(const Folder& folder)
{
    // The lock file lives in the store folder, which must therefore exist first.
    folder.CreateFolders();
    m_fd = win::OpenRegularFile((folder.m_path / ".lock").string(), O_RDWR | O_CREAT, folder.m_machine ? 0644 : 0600);
    if (m_fd < 0)
        ThrowErrno();
    if (auto owner = OwnerFor(folder.m_machine, folder.m_uid))
        (void)::fchown(m_fd, owner->uid, owner->gid);
    // Waits for as long as another holder has the lock; a signal only restarts the wait.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here, after errno is saved.
            int error = errno;
            ::close(m_fd);
            throw scu::OsException(win::Win32FromErrno(error));
        }
    }
}

// Closing releases the flock. The file stays, because deleting it could leave one writer locking
// the old file and another a new one.
Folder::Lock::~Lock() { ::close(m_fd); }

// The properties go first, so that a reader who finds the certificate finds them too.
void Folder::Write(const StoredCertificate& certificate) const
{
    WriteProperties(certificate.hash, certificate.properties);
    Replace(m_path / (certificate.hash + ".cer"), scu::AsString(certificate.der));
}

void Folder::WriteProperties(const std::string& hash, const Properties& properties) const
{
    Replace(m_path / (hash + ".prop"), FormatProperties(properties));
}

void Folder::Remove(const std::string& hash) const
{
    // The certificate goes first, so an interrupted removal leaves at most a property file, which
    // Read and LoadAll ignore.
    for (const char* extension : {".cer", ".prop"})
        if (::unlink((m_path / (hash + extension)).c_str()) != 0 && errno != ENOENT)
            ThrowErrno();
}

void Folder::Replace(const std::filesystem::path& file, const std::string& bytes) const
{
    // In the same folder, so that rename stays within one file system and swaps the file in a
    // single step. The name is fixed, so two writers without the Lock would write into the same
    // temporary file.
    auto temp = file;
    temp += ".tmp";
    int fd = win::OpenRegularFile(temp.string(), O_WRONLY | O_CREAT | O_TRUNC, m_machine ? 0644 : 0600);
    if (fd < 0)
        ThrowErrno();
    try {
        // The owner is set before the rename, so the file never appears under its final name with
        // the wrong one.
        if (auto owner = OwnerFor(m_machine, m_uid); owner && ::fchown(fd, owner->uid, owner->gid) != 0)
            ThrowErrno();
        WriteAll(fd, bytes);
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd) != 0)
            ThrowErrno();
        int closed = ::close(fd);
        // Marks the descriptor as closed even when close failed, so the handler does not close it
        // again.
        fd = -1;
        if (closed != 0 || ::rename(temp.c_str(), file.c_str()) != 0)
            ThrowErrno();
    } catch (...) {
        // The exception already carries its error code, so these calls may change errno.
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
}

} // namespace videvov::certstore
