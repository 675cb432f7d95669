/*
 * Reports a Windows version that is read from a small text file, and writes that file.
 * SetWindowsVersion stores one line of four numbers and an optional text; GetVersionExA reads the
 * file on each call, so a change takes effect at once.
 */
#include "win/version.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::filesystem::path VersionFile() { return videvov::RootDir() / "system" / "version"; }

} // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD platform = VER_PLATFORM_WIN32_NT, major = 5, minor = 1, build = 2600;
    std::ifstream in(VersionFile());
    DWORD p, ma, mi, b;
    std::string servicePack;
    // The defaults are replaced together or not at all: a missing file or a bad number leaves them
    // whole.
    if (in >> p >> ma >> mi >> b) {
        platform = p;
        major = ma;
        minor = mi;
        build = b;
        // Skips the separating space, then takes the rest of the line.
        std::getline(in >> std::ws, servicePack);
    }
    *info = OSVERSIONINFOA{sizeof(OSVERSIONINFOA), major, minor, build, platform, {}};
    // The last byte stays zero from the initialisation above and ends a cut text.
    std::memcpy(info->szCSDVersion, servicePack.data(),
                std::min(servicePack.size(), sizeof info->szCSDVersion - 1));
    return TRUE;
}

namespace win {

bool SetWindowsVersion(DWORD platformId, DWORD major, DWORD minor, DWORD build,
                       const std::string& servicePack)
{
    std::error_code error;
    std::filesystem::create_directories(VersionFile().parent_path(), error);
    // A folder that could not be created shows up here as a failed stream.
    std::ofstream out(VersionFile(), std::ios::trunc);
    out << platformId << ' ' << major << ' ' << minor << ' ' << build;
    if (!servicePack.empty())
        out << ' ' << servicePack.substr(0, servicePack.find('\n'));
    out << '\n';
    return static_cast<bool>(out.flush());
}

} // namespace win
