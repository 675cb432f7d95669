// The suite's root folder: every stand-in keeps its state below it.
//
// VIDEVOV_ROOT names the folder; when it is unset the root is /var/lib/videvov.
// The folder is created on first use.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace videvov {

std::filesystem::path RootDir();

// The root folder's path alone, without a look at the file system: for keys
// and addresses that derive from it on every call.
std::filesystem::path RootPath();

// <root>/<relative>, a folder every user writes into (mode 1777: sticky, so
// each removes only its own), made when missing. The setup makes them for an
// installation whose root only root may write.
std::filesystem::path SharedDir(const std::filesystem::path& relative);

// <root>/<relative>/<uid>: the folder of the process's real user in a shared
// folder, mode 0700, made when missing. Throws std::filesystem::filesystem_error
// when it cannot be made or is not a real folder of that user.
std::filesystem::path UserDir(const std::filesystem::path& relative);

// Opens (or makes, mode 0666) a regular file that processes of every user
// read and write, such as a lock or a shared counter. Never follows a link,
// never blocks on a FIFO, and does not need O_CREAT on another user's file in
// a sticky folder. A descriptor, or -1 with errno.
int OpenSharedFile(const std::filesystem::path& file);

} // namespace videvov
