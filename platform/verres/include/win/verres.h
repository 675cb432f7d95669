// Version resources: the version block a program carries, and the calls that read it.
//
// The build embeds the block's description as text in the ELF section
// ".vrlversion" of a program or library (the CMake function
// videvov_version_resource); GetFileVersionInfoA reads the section of any file
// and builds the block that VerQueryValueA queries:
//   "\"                                     VS_FIXEDFILEINFO
//   "\VarFileInfo\Translation"              language and code page, 16 bits each
//   "\StringFileInfo\<lang><cp>\<name>"    a string, e.g. "\StringFileInfo\040904b0\ProductVersion"
// A string's length counts its terminating zero; an empty string has length 0.
#pragma once

#include "win/types.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the file's version block; 0 when it has none (last error set).
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);

// Writes the version block into data (at most length bytes).
BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD length, LPVOID data);

// Points *value into the block at the named entry and sets *length; FALSE when
// the entry is absent. Names compare without regard to case.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);
