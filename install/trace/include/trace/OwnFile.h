// Opening a log file safely where others may write in its folder.
#pragma once

#include "win/fd.h"

#include <string>

namespace trace {

// Opens a file of the calling user without following a final symbolic link or
// blocking on a FIFO; refuses (-1) anything but a regular file with one link
// owned by the effective uid. `flags` are open(2) flags; O_TRUNC is applied
// after the checks.
inline int OpenOwnFile(const std::string& path, int flags)
{
    return win::OpenRegularFile(path, flags, 0644, win::FileOwner::Caller);
}

} // namespace trace
