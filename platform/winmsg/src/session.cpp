#include "session.h"

#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace win {

DWORD CurrentSessionId()
{
    const char* text = std::getenv("VIDEVOV_SESSION");
    if (!text || !*text)
        return 1;
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

namespace detail {

std::filesystem::path WinmsgDir() { return videvov::SharedDir("winmsg"); }

// Keyed by the real user as well: two users' programs in sessions of the same
// number neither see nor guard against each other's windows and objects.
std::filesystem::path SessionDir()
{
    std::error_code ignored;
    std::filesystem::path dir;
    try {
        dir = videvov::UserDir("winmsg");
    } catch (const std::filesystem::filesystem_error&) {
        dir = WinmsgDir() / std::to_string(::getuid()); // fails at its first use
    }
    dir /= "session-" + std::to_string(CurrentSessionId());
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// The same text as WinmsgDir()'s path, with no folder made: every send derives it.
std::string SessionAddressKey()
{
    return (videvov::RootPath() / "winmsg" / ("session-" + std::to_string(CurrentSessionId()))).string();
}

std::string FileNameOf(std::string_view name)
{
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

void SetLastErrorFromErrno() { SetLastError(Win32FromErrno(errno)); }

FileLock::FileLock(const std::filesystem::path& file)
    : m_fd(videvov::OpenSharedFile(file))
{
    if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        close(m_fd); // releases the lock
}

} // namespace detail
} // namespace win
