// Opening files by path and writing to POSIX file descriptors.
#pragma once

#include <optional>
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
// a final symbolic link is not followed (unless followLink: a settings file a
// person links in), and a FIFO, device, socket or folder
// is refused without blocking on it or taking it as a terminal. `flags` are
// open(2) flags; O_TRUNC is applied after the checks; the descriptor blocks
// unless O_NONBLOCK is asked for. -1 with errno on refusal: ELOOP for a link,
// EISDIR for a folder, EINVAL for another kind of file, EPERM for a file of
// another owner or with more than one link.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0644, FileOwner owner = FileOwner::Anyone,
                    bool followLink = false);

// The whole of a regular file (a final link followed), opened as above; none,
// with errno, when it cannot be read (ENOENT when there is none).
std::optional<std::string> ReadRegularFile(const std::string& path);

// The rest of an open file, read to its end (going on after interruptions);
// none, with errno, on a read error. The descriptor stays open.
std::optional<std::string> ReadAll(int fd);

// Why OpenRegularFile or ReadRegularFile refused, for a message after the
// file's name: "is a folder", "is not a regular file", "is a symbolic link",
// "belongs to another user or has other links", else the system's text.
std::string FileErrorText(int error);

// Writes all of text to fd, going on after interrupted and partial writes; false on an error.
bool WriteAll(int fd, std::string_view text);

} // namespace win
