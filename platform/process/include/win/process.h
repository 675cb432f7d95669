// Starting programs: CreateProcessA over posix_spawn, with the Windows rules
// for splitting a command line, and a hook that records instead of starting.
#pragma once

#include "win/handle.h"
#include "win/types.h"

#include <functional>
#include <string>
#include <vector>

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts the program without a shell: the program is applicationName when
// given, else the first word of commandLine; the arguments are the words of
// commandLine; currentDirectory (else the caller's) is its working folder.
// The child is not waited for: the handles come back null, the ids hold the
// child's pid. FALSE with ERROR_FILE_NOT_FOUND when it cannot be started,
// ERROR_INVALID_PARAMETER for an empty command, ERROR_PATH_NOT_FOUND for a missing folder.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, const void* processAttributes,
                    const void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);

namespace win {

// The words of a command line as the Windows C run time splits it: the
// program's word first (quotes group, backslashes are plain), then the
// arguments as SplitArguments splits them.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Argument words by the Windows rules: blanks and tabs separate; 2n
// backslashes before a quote give n and the quote toggles quoting, 2n+1 give
// n and a literal quote; "" inside quotes is a quote.
std::vector<std::string> SplitArguments(const std::string& line);

// What CreateProcessA would start: the program, every argument (the program's
// word first) and the working folder (empty: the caller's).
struct ProcessLaunch {
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;
};

// While set, CreateProcessA hands each launch to the hook instead of starting
// it; the hook's result is CreateProcessA's. An empty function restores starting.
void SetProcessHook(std::function<bool(const ProcessLaunch&)> hook);

} // namespace win
