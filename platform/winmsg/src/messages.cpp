// Registered window messages: one table of names for every process under the root.
#include "session.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"
#include "win/window.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr UINT kFirstMessage = 0xC000;
constexpr UINT kLastMessage = 0xFFFF;

} // namespace

UINT RegisterWindowMessageA(LPCSTR name)
{
    if (!name || !*name || std::string_view(name).find('\n') != std::string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto dir = win::detail::WinmsgDir();
    win::detail::FileLock lock(dir / "messages.lock");
    if (!lock.Held()) {
        win::detail::SetLastErrorFromErrno();
        return 0;
    }

    const auto table = dir / "messages";
    UINT id = kFirstMessage;
    {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line); ++id) {
            if (win::EqualNoCase(line, name))
                return id;
        }
    }
    if (id > kLastMessage) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Every user's programs add names: the table is shared (OpenSharedFile).
    const int fd = videvov::OpenSharedFile(table);
    const bool written = fd >= 0 && ::lseek(fd, 0, SEEK_END) >= 0 && win::WriteAll(fd, std::string(name) + '\n');
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        SetLastError(ERROR_CANTWRITE);
        return 0;
    }
    return id;
}

UINT RegisterWindowMessageW(LPCWSTR name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterWindowMessageA(win::ToNarrow(name).c_str());
}
