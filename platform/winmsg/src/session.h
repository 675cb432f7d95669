// Where the session's windows and named objects live below the root folder.
#pragma once

#include "win/types.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace win::detail {

// <root>/winmsg: the message table of all sessions.
std::filesystem::path WinmsgDir();
// <root>/winmsg/session-<id>: windows and local named objects.
std::filesystem::path SessionDir();

// A name as one safe file name: letters, digits, '-' and '_' stay, every other
// byte becomes %XX.
std::string FileNameOf(std::string_view name);

// The errno of the last failed call as a Win32 code in the last error.
void SetLastErrorFromErrno();

// An exclusive flock on a lock file, held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace win::detail
