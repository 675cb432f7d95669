/*
 * Starts programs from a Windows command line. CreateProcessA splits the line, settles the program
 * and the folder, and then gives the launch to the hook or to Spawn. Spawn forks a middle process
 * that enters the folder, starts the program and sends its pid back through a pipe. The hook is
 * shared by all threads and is used and replaced under HookLock.
 */
#include "win/process.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

std::function<bool(const win::ProcessLaunch&)>& Hook()
{
    // Allocated once and never freed, so the hook stays valid while static objects are destroyed
    // at exit.
    static auto* hook = new std::function<bool(const win::ProcessLaunch&)>;
    return *hook;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Starts the program in its folder through a short-lived middle child, so that
// nothing is left to reap and the caller's own folder never changes.
bool Spawn(const win::ProcessLaunch& launch, pid_t& started)
{
    // The pointers lead into launch.arguments, which must stay unchanged until the program is
    // started. Filling the list before the fork spares the middle process from allocating memory.
    std::vector<char*> argv;
    for (const auto& argument : launch.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe(report) != 0)
        return false;
    // The program becomes a child of the middle process, which exits at once; the system then
    // adopts the program, and the caller has only the middle process to wait for.
    pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (middle == 0) {
        close(report[0]);
        pid_t child = -1;
        if (launch.directory.empty() || chdir(launch.directory.c_str()) == 0) {
            // posix_spawn does not search PATH, so a relative program name is looked up from the
            // folder just entered.
            if (posix_spawn(&child, launch.program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
                child = -1;
        }
        [[maybe_unused]] auto written = write(report[1], &child, sizeof child);
        // _exit skips the exit handlers and buffered output copied from the caller, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    // The caller's write end is closed before reading; otherwise the read would wait forever if
    // the middle process ended without writing.
    close(report[1]);
    pid_t child = -1;
    if (read(report[0], &child, sizeof child) != sizeof child)
        child = -1;
    close(report[0]);
    int status = 0;
    waitpid(middle, &status, 0);
    started = child;
    return child > 0;
}

} // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, const void*, const void*, BOOL, DWORD,
                    LPVOID, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION processInformation)
{
    win::ProcessLaunch launch;
    if (commandLine)
        launch.arguments = win::SplitCommandLine(commandLine);
    if (applicationName && *applicationName) {
        launch.program = applicationName;
        if (launch.arguments.empty())
            launch.arguments.push_back(launch.program);
    } else if (!launch.arguments.empty()) {
        launch.program = launch.arguments.front();
    }
    // Reached with an empty program for a null or blank line, and also for a line that starts with
    // an empty pair of quotes.
    if (launch.program.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (currentDirectory && *currentDirectory) {
        std::error_code error;
        if (!std::filesystem::is_directory(currentDirectory, error)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        launch.directory = currentDirectory;
    }
    // From here on the handles are null and the ids zero, also when the hook takes the launch or
    // the start fails.
    if (processInformation)
        *processInformation = PROCESS_INFORMATION{};
    {
        // The lock is held while the hook runs, so a hook must not call CreateProcessA or
        // SetProcessHook itself. It is released before Spawn.
        std::lock_guard guard(HookLock());
        if (Hook()) {
            if (Hook()(launch))
                return TRUE;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
    }
    pid_t child = -1;
    if (!Spawn(launch, child)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (processInformation)
        processInformation->dwProcessId = processInformation->dwThreadId = static_cast<DWORD>(child);
    return TRUE;
}

namespace win {

namespace {

// The argument words from position i on: 2n backslashes before a quote give n
// and the quote toggles quoting, 2n+1 give n and a literal quote, "" inside
// quotes is a quote, other backslashes are plain.
void AppendArguments(const std::string& line, std::size_t i, std::vector<std::string>& words)
{
    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            return;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            // The backslashes are counted first, because their meaning depends on whether a quote
            // follows.
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash, and the quote toggles.
                word.append(slashes / 2, '\\');
                if (slashes % 2) {
                    word += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // Quoting stays on after the pair: "a""b" becomes a"b.
                    word += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                word.append(slashes, '\\');
                // Tested again because the backslashes may have ended at a blank or at the end of
                // the line.
                if (i < line.size() && (quoted || !IsBlank(line[i])))
                    word += line[i++];
            }
        }
        // An empty pair of quotes also gets here and gives an empty argument.
        words.push_back(word);
    }
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i == line.size())
        return words;
    // The program's word: quotes group, backslashes are plain.
    std::string word;
    bool quoted = false;
    // A backslash before the closing quote does not escape it: "C:\My Tools\" gives C:\My Tools\.
    // The loop stops at the first blank outside quotes, where AppendArguments goes on.
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            word += line[i];
    }
    words.push_back(word);
    AppendArguments(line, i, words);
    return words;
}

std::vector<std::string> SplitArguments(const std::string& line)
{
    std::vector<std::string> words;
    AppendArguments(line, 0, words);
    return words;
}

void SetProcessHook(std::function<bool(const ProcessLaunch&)> hook)
{
    // Waits for a hook call still running in another thread, so the old hook is not replaced under
    // it.
    std::lock_guard guard(HookLock());
    Hook() = std::move(hook);
}

} // namespace win
