/*
 * Holds an exclusive file lock for the object's lifetime, so that test programs take turns at the
 * virtual reader; if the file can't be opened, nothing is held.
 */
#include "iop/testing/VirtualReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iop::testing {

CVirtualReaderLock::CVirtualReaderLock() : m_fd(::open(kVirtualReaderLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666))
{
    if (m_fd < 0)
        return;
    ::fchmod(m_fd, 0666);
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

CVirtualReaderLock::~CVirtualReaderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace iop::testing
