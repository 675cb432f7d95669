// Run-time loading of the suite's own libraries.
//
// A library is named as on Windows ("vrlGscProxy.dll", or without ".dll")
// and is loaded only from the suite's library folder, <root>/lib, as
// lib<name>.so: never from the current folder or a search path. A name with a
// path separator is not a library name. Names are matched with their case.
#pragma once

#include "win/folders.h"

#include <filesystem>

using FARPROC = void (*)();
using HANDLE = void*;

// Null with the last error ERROR_MOD_NOT_FOUND when the library cannot be loaded.
HMODULE LoadLibraryA(LPCSTR name);
// Null with the last error ERROR_PROC_NOT_FOUND when the library does not
// export the name.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// FALSE with ERROR_INVALID_HANDLE for a null module.
BOOL FreeLibrary(HMODULE module);

constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
// A bare suite name loads as LoadLibraryA does; an absolute path ("\\" read
// as "/") loads only a file directly in the suite's library folder or in the
// system folder (GetSystemDirectoryA), there under its own name. Anything
// else: null with ERROR_MOD_NOT_FOUND; a file handle or flags other than
// LOAD_WITH_ALTERED_SEARCH_PATH: ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);

namespace win {

// <root>/lib
std::filesystem::path LibraryDir();
// The file a library name loads: <root>/lib/lib<name>.so; empty for a name
// with a path separator.
std::filesystem::path LibraryFile(const char* name);

} // namespace win

// The search of the diagnostic tools: a bare name, with or without ".dll" and
// in any letter case, is lib<name>.so, looked for in the running program's own
// folder, then in <root>/lib. The case of the file name is ignored, an exact
// spelling wins. Never the current folder or a search path (PATH,
// LD_LIBRARY_PATH). Null with ERROR_MOD_NOT_FOUND when nothing loads.
namespace win {

HMODULE LoadProgramLibrary(const char* name);

// The file LoadProgramLibrary would load; empty when there is none.
std::filesystem::path FindProgramLibrary(const char* name);

} // namespace win

// Libraries named by the machine registry (a class's InprocServer32, a
// module path setting): only machine administrators write those values, so
// an absolute path loads that very file. A bare name loads as LoadLibraryA
// does; a relative path with a separator is refused. Null with
// ERROR_MOD_NOT_FOUND when nothing loads.
namespace win {

HMODULE LoadRegisteredLibrary(const std::filesystem::path& file);

// The file of the loaded library (or program) holding the address, as it was
// loaded, made absolute; empty when the address lies in none.
std::filesystem::path ModuleFileOf(const void* address);

} // namespace win
