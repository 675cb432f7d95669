// Opening a log file safely where others may write in its folder.
#pragma once

#include <string>

namespace trace {

// Opens a file of the calling user without following a final symbolic link;
// refuses (-1) anything but a regular file with one link owned by the
// effective uid. `flags` are open(2) flags; O_TRUNC is applied after the checks.
int OpenOwnFile(const std::string& path, int flags);

} // namespace trace
