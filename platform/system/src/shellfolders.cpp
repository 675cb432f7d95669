/*
 * Finds the user's local application-data folder from the environment and copies its path out,
 * creating the folder on request.
 */
#include "win/shellfolders.h"

#include "win/errors.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr std::size_t kPathBytes = 260;

std::string LocalAppData()
{
    // An empty variable counts as unset and falls through to HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return data;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share";
    return {};
}

} // namespace

HRESULT SHGetFolderPathA(void* /*owner*/, int folder, void* /*token*/, DWORD /*flags*/, LPSTR path)
{
    if (!path)
        return E_INVALIDARG;
    // Emptied first, so the later failures leave an empty path.
    path[0] = '\0';
    if ((folder & ~CSIDL_FLAG_CREATE) != CSIDL_LOCAL_APPDATA)
        return E_INVALIDARG;
    const std::string dir = LocalAppData();
    // The longest path that fits has 259 bytes.
    if (dir.empty() || dir.size() + 1 > kPathBytes)
        return E_FAIL;
    std::error_code error;
    if (folder & CSIDL_FLAG_CREATE)
        std::filesystem::create_directories(dir, error);
    // Also refuses a plain file at that path.
    if (error || !std::filesystem::is_directory(dir, error))
        return E_FAIL;
    std::memcpy(path, dir.c_str(), dir.size() + 1);
    return S_OK;
}
