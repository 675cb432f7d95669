// Where the session's windows and named objects live below the root folder.
#pragma once

#include "win/types.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace win::detail {

// <root>/winmsg: the message table of all sessions.
std::filesystem::path WinmsgDir();
// <root>/winmsg/<uid>/session-<id>: the real user's windows and local named
// objects of the session.
std::filesystem::path SessionDir();
// What a window's socket address derives from: the root and the session, not
// the user, so that a message sent to another user's window reaches it and
// is dropped there.
std::string SessionAddressKey();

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
