// Listing the files of one folder that match a pattern.
#pragma once

#include "win/handle.h"
#include "win/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD MAX_PATH = 260;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// pattern is a folder and a last part with "*" (any run) and "?" (one
// character); "/" and "\" both separate parts. Names are matched without
// regard to case. Attributes: DIRECTORY, HIDDEN (a name beginning with "."),
// READONLY (no write permission for the caller), else NORMAL. The sizes and
// the last write time are filled; the creation and access times equal it. "."
// and ".." are listed when the pattern matches them, as on Windows.
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// FALSE with ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
// FALSE with ERROR_INVALID_HANDLE for a handle FindFirstFileA did not give.
BOOL FindClose(HANDLE find);
