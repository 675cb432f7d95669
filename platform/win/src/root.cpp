/*
 * Finds the root folder and makes the folders and files that processes share below it. UserDir
 * builds on SharedDir, which builds on RootDir and RootPath, so the environment is read again on
 * each call. Failures to make a folder pass silently until UserDir checks its own result and
 * throws.
 */
#include "win/root.h"

#include "win/fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace videvov {

std::filesystem::path RootPath()
{
    const char* env = std::getenv("VIDEVOV_ROOT");
    // An empty variable counts as unset.
    return (env && *env) ? env : "/var/lib/videvov";
}

std::filesystem::path RootDir()
{
    std::filesystem::path root = RootPath();
    std::error_code ignored;
    // The error_code overload keeps a failure from throwing.
    std::filesystem::create_directories(root, ignored);
    return root;
}

namespace {

// Makes the folder with exactly this mode (the umask aside); true when it was made.
bool MakeFolder(const std::filesystem::path& folder, mode_t mode)
{
    // An existing folder fails here and keeps its mode. The chmod restores bits the umask took:
    // with umask 022, 01777 would end as 01755.
    if (::mkdir(folder.c_str(), mode) != 0)
        return false;
    ::chmod(folder.c_str(), mode);
    return true;
}

} // namespace

std::filesystem::path SharedDir(const std::filesystem::path& relative)
{
    const std::filesystem::path root = RootDir();
    std::filesystem::path folder = root;
    // mkdir makes one level at a time, so "a/b" needs "a" first.
    for (const auto& part : relative) {
        folder /= part;
        MakeFolder(folder, 01777);
    }
    return folder;
}

std::filesystem::path UserDir(const std::filesystem::path& relative)
{
    const uid_t uid = ::getuid();
    const std::filesystem::path folder = SharedDir(relative) / std::to_string(uid);
    MakeFolder(folder, 0700);
    struct stat info {};
    // lstat sees a link itself, so a link placed under this name fails the folder test below.
    if (::lstat(folder.c_str(), &info) != 0)
        throw std::filesystem::filesystem_error("cannot make the user's folder", folder,
                                                std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid)
        throw std::filesystem::filesystem_error("not a folder of the user", folder,
                                                std::make_error_code(std::errc::permission_denied));
    return folder;
}

int OpenSharedFile(const std::filesystem::path& file)
{
    // Opening and creating are separate steps; another process may create or remove the file
    // between them, hence the bounded retries.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = win::OpenRegularFile(file.string(), O_RDWR);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = win::OpenRegularFile(file.string(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST)
            continue; // another process made it meanwhile
        if (fd >= 0)
            ::fchmod(fd, 0666); // past the umask: every user's processes open it
        return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace videvov
