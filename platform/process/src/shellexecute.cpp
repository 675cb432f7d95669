/*
 * Starts programs and opens documents on a POSIX system behind the ShellExecuteA call. A bare name
 * is looked up along PATH, while a name with a slash is resolved against the given folder. The
 * outcome is either a program with its split arguments or a document handed to xdg-open. That
 * request goes to the start hook if one is set, otherwise to posix_spawn, and errno values from
 * lookup and start become SE_ERR codes for the caller.
 */
#include "win/shellapi.h"

#include "win/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace win {
namespace {

std::mutex g_hookLock;

std::function<int(const StartRequest&)>& Hook()
{
    static auto* hook = new std::function<int(const StartRequest&)>; // process lifetime
    return *hook;
}

HINSTANCE Result(int code)
{
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
}

int FromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOTDIR: return SE_ERR_PNF;
    default: return SE_ERR_FNF;
    }
}

// The absolute path of a bare name along PATH, as execvp searches; empty when none.
std::string Search(const std::string& name, int& error)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    // ENOENT stands until a regular file without execute permission turns up. The search then goes
    // on with EACCES noted, so a runnable file further along PATH still wins.
    error = ENOENT;
    std::string::size_type start = 0;
    for (;;) {
        auto colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry means the current directory: in "/bin::/usr/bin" the second
        // candidate is "./name".
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            error = EACCES;
        }
        if (colon == std::string::npos)
            return {};
        start = colon + 1;
    }
}

std::string Absolute(const std::string& path, const std::string& directory)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::string base = directory;
    if (base.empty()) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return path;
        base = cwd;
    } else if (base.front() != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            base = std::string(cwd) + "/" + base;
    }
    return base + "/" + path;
}

int Start(const StartRequest& request)
{
    {
        // The hook runs with the lock held, so it must not call SetStartHook or start anything
        // through ShellExecuteA: a std::mutex cannot be locked again by the thread that owns it.
        std::lock_guard lock(g_hookLock);
        if (Hook())
            return Hook()(request);
    }
    std::vector<char*> argv;
    // The pointers borrow the request's strings, which must stay unchanged until posix_spawn
    // returns.
    for (const auto& a : request.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!request.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc and not errno is passed on.
    int rc = posix_spawn(&pid, request.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return rc;
    // The child is not waited for by the caller; reap it when it ends.
    std::thread([pid] {
        int status = 0;
        // A signal may interrupt the wait; without the retry the ended child would stay a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

} // namespace

void SetStartHook(std::function<int(const StartRequest&)> hook)
{
    std::lock_guard lock(g_hookLock);
    Hook() = std::move(hook);
}

} // namespace win

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT)
{
    using namespace win;
    if (verb && *verb && std::strcmp(verb, "open") != 0)
        return Result(SE_ERR_NOASSOC);
    if (!file || !*file)
        return Result(SE_ERR_FNF);
    std::string dir = directory ? directory : "";
    struct stat st {};
    // The folder is checked before the file. Its ENOENT must give SE_ERR_PNF, where FromErrno
    // would give SE_ERR_FNF.
    if (!dir.empty()) {
        if (stat(dir.c_str(), &st) != 0)
            return Result(errno == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_PNF);
        if (!S_ISDIR(st.st_mode))
            return Result(SE_ERR_PNF);
    }

    std::string name = file;
    std::string program;
    bool document = false;
    // A name without a slash is looked for along PATH only, not in the given directory.
    if (name.find('/') == std::string::npos) {
        int error = 0;
        program = Search(name, error);
        if (program.empty())
            return Result(FromErrno(error));
    } else {
        program = Absolute(name, dir);
        if (stat(program.c_str(), &st) != 0)
            return Result(FromErrno(errno));
        // A folder, or a file without execute permission, counts as a document.
        document = S_ISDIR(st.st_mode) || access(program.c_str(), X_OK) != 0;
        if (document && access(program.c_str(), R_OK) != 0)
            return Result(SE_ERR_ACCESSDENIED);
    }

    StartRequest request;
    request.directory = dir;
    if (document) {
        int error = 0;
        std::string opener = Search("xdg-open", error);
        if (opener.empty())
            return Result(SE_ERR_NOASSOC);
        // A document takes no parameters; xdg-open gets its path alone.
        request.argv = {opener, program};
        request.program = opener;
    } else {
        request.program = program;
        request.argv.push_back(program);
        for (auto& arg : SplitArguments(parameters ? parameters : ""))
            request.argv.push_back(std::move(arg));
    }
    int rc = Start(request);
    // ShellExecute callers take a value above 32 as success, and 42 is one.
    return Result(rc == 0 ? 42 : FromErrno(rc));
}
