// The Windows version a program sees.
//
// The version is a setting under the root folder (system/version: platform id,
// major, minor and build number, then the service-pack text), so that tests and installations choose the
// Windows a program believes it runs on. Without the setting it is Windows XP
// (NT 5.1, build 2600).
#pragma once

#include "win/types.h"

#include <string>

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

// FALSE with ERROR_INVALID_PARAMETER unless dwOSVersionInfoSize is the structure's size.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

namespace win {

// Writes the setting (the service-pack text up to its first line break, at
// most 127 bytes of it reaching szCSDVersion); false when it cannot be written.
bool SetWindowsVersion(DWORD platformId, DWORD major, DWORD minor, DWORD build,
                       const std::string& servicePack = {});

} // namespace win
