// Registered window messages: one table of names for every process under the root.
#include "session.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"
#include "win/window.h"

#include <fcntl.h>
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

    // Every user's programs add names: the table is shared (OpenSharedFile),
    // and it is read through the descriptor it is added to, so a FIFO, link or
    // folder at its name is refused instead of waited on or followed. A table
    // the caller may only read still gives the names it holds.
    const auto table = dir / "messages";
    int fd = videvov::OpenSharedFile(table);
    const bool writable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        fd = win::OpenRegularFile(table.string(), O_RDONLY);
        if (fd < 0)
            errno = EACCES;  // the table could not be made
    }
    if (fd < 0) {
        win::detail::SetLastErrorFromErrno();
        return 0;
    }
    const auto text = win::ReadAll(fd);
    if (!text) {
        win::detail::SetLastErrorFromErrno();
        ::close(fd);
        return 0;
    }
    // One name a line; the last line may lack its line end.
    UINT id = kFirstMessage;
    for (std::string_view rest(*text); !rest.empty(); ++id) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (win::EqualNoCase(line, name)) {
            ::close(fd);
            return id;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (!writable || id > kLastMessage) {
        ::close(fd);
        SetLastError(writable ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED);
        return 0;
    }
    // A last line without its line end (a file edited by hand) is ended first,
    // so that the name keeps its number and the new one gets the next.
    std::string line;
    if (!text->empty() && text->back() != '\n')
        line += '\n';
    line.append(name).push_back('\n');
    const bool written = ::lseek(fd, 0, SEEK_END) >= 0 && win::WriteAll(fd, line);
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
