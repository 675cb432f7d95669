/*
 * Answers where the Windows folders and the running program lie. The Windows and system folders
 * are mapped below videvov::RootDir() and created on request, while the program's path comes from
 * /proc/self/exe. ProgramFolder builds on GetModuleFileNameA and cuts off the file name.
 */
#include "win/folders.h"
#include "win/program.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <cstring>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

// Copies text with its terminating zero; the size needed when it does not fit.
UINT CopyPathOut(const std::string& text, LPSTR buffer, UINT size)
{
    // The two results count differently: "/r/windows" has 10 characters, so a size of 10 returns
    // 11 (with the zero) and a size of 11 returns 10.
    if (!buffer || text.size() + 1 > size)
        return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

// A folder under the root, created when missing.
UINT FolderOut(const std::filesystem::path& dir, LPSTR buffer, UINT size)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        SetLastError(win::Win32FromErrno(error.value()));
        return 0;
    }
    return CopyPathOut(dir.string(), buffer, size);
}

} // namespace

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    return FolderOut(videvov::RootDir() / "windows", buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return FolderOut(videvov::RootDir() / "windows" / "system32", buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    // A null module means the running program; other modules are refused.
    if (module || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) {
        SetLastError(win::Win32FromErrno(errno));
        return 0;
    }
    // A length equal to size is cut too, since the zero would not fit. The buffer is then filled
    // to its end without a zero.
    if (static_cast<DWORD>(length) >= size) {
        std::memcpy(buffer, path, size);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path, static_cast<std::size_t>(length));
    // readlink writes no terminating zero.
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

namespace win {

std::string ProgramFolder()
{
    char path[PATH_MAX] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length of sizeof path means the path was cut, so no folder is derived from it.
    if (length == 0 || length >= sizeof path)
        return {};
    const std::string file(path, length);
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

} // namespace win
