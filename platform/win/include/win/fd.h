// Opening files by path and writing to POSIX file descriptors.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace win {

// Who may own a file that OpenRegularFile opens.
enum class FileOwner {
    Anyone,  // a file every process of the machine shares
    Caller,  // only a file of the effective uid with one link (a log in a folder others write)
};

// Opens a regular file by path where others may place something else there:
// a final symbolic link is not followed, and a FIFO, device, socket or folder
// is refused without blocking on it or taking it as a terminal. `flags` are
// open(2) flags; O_TRUNC is applied after the checks; the descriptor blocks
// unless O_NONBLOCK is asked for. -1 with errno on refusal: ELOOP for a link,
// EISDIR for a folder, EINVAL for another kind of file, EPERM for a file of
// another owner or with more than one link.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0644, FileOwner owner = FileOwner::Anyone);

// Writes all of text to fd, going on after interrupted and partial writes; false on an error.
bool WriteAll(int fd, std::string_view text);

} // namespace win
