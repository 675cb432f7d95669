#include "win/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

int OpenRegularFile(const std::string& path, int flags, mode_t mode, FileOwner owner)
{
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool nonBlocking = (flags & O_NONBLOCK) != 0;
    int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info {};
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
        errno = refusal;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace win
