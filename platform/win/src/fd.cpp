/*
 * Opens files through a descriptor whose kind, owner and link count are checked after the open,
 * then reads or writes them whole. Because the checks use fstat on the descriptor and not the
 * path, a swap of the name afterwards cannot change what was checked. ReadRegularFile joins
 * OpenRegularFile and ReadAll, and errno carries the reason for a failure out of each step.
 */
#include "win/fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

int OpenRegularFile(const std::string& path, int flags, mode_t mode, FileOwner owner, bool followLink)
{
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool nonBlocking = (flags & O_NONBLOCK) != 0;
    // O_TRUNC is held back so that a file refused below keeps its contents. O_NONBLOCK stops the
    // open from waiting for the other end of a FIFO.
    int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | (followLink ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    mode);
    if (fd < 0)
        return -1;
    struct stat info {};
    // The first failing check decides the errno; ftruncate stands last, so it runs only on an
    // accepted file.
    int refusal = 0;
    if (::fstat(fd, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = EINVAL;
    else if (owner == FileOwner::Caller && (info.st_uid != ::geteuid() || info.st_nlink != 1))
        refusal = EPERM;
    else if (!nonBlocking && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refusal = errno;
    else if (truncate && ::ftruncate(fd, 0) != 0)
        refusal = errno;
    if (refusal) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = refusal;
        return -1;
    }
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::string& path)
{
    int fd = OpenRegularFile(path, O_RDONLY, 0, FileOwner::Anyone, true);
    if (fd < 0)
        return std::nullopt;
    auto text = ReadAll(fd);
    // Keeps ReadAll's errno across the close.
    const int error = errno;
    ::close(fd);
    errno = error;
    return text;
}

std::optional<std::string> ReadAll(int fd)
{
    std::string text;
    char block[8192];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // End of file; an empty file gives an empty string, not nullopt.
        if (n == 0)
            return text;
        text.append(block, static_cast<std::size_t>(n));
    }
}

std::string FileErrorText(int error)
{
    switch (error) {
    case EISDIR: return "is a folder";
    case EINVAL: return "is not a regular file";
    case ELOOP: return "is a symbolic link";
    case EPERM: return "belongs to another user or has other links";
    default: return std::strerror(error);
    }
}

bool WriteAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so one is supplied, and the loop ends instead of
        // spinning.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace win
