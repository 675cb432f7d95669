/*
 * Starts a class's local server on demand and maintains the registry entries by which it is found.
 * StartLocalServer reads the program path from the class's LocalServer32 key, picks the user to
 * run it as, spawns it with the write end of a pipe on a fixed descriptor, and waits for the
 * server to write a byte there. RegisterLocalServer writes the keys and UnregisterLocalServer
 * deletes them. ServerSwitchOf tells a server program from its command line which of these jobs it
 * was launched for.
 */
#include "win/activation.h"

#include "activate.h"

#include "win/errors.h"
#include "win/folders.h"
#include "win/inproc.h"
#include "win/logon.h"
#include "win/registry.h"
#include "win/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace com {
namespace {

std::u16string Text(const GUID& guid)
{
    return win::ToWide(GuidText(guid));
}

// Used both for the duplicated pipe end and for the number in the server's environment, so the two
// cannot drift apart.
constexpr int kReadyFd = 3;
constexpr int kStartLimitMs = 10000;

// Gives an empty string for an absent key, an absent value, a type other than REG_SZ or a text too
// long for the buffer; callers cannot tell these apart.
std::string ClassesText(const std::string& key, const char* name)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return {};
    char text[4096] = {};
    // One byte less than the zeroed buffer, so the text ends in a zero even when the stored value
    // has none.
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return text;
}

std::string LocalServerOf(REFCLSID clsid)
{
    return ClassesText("CLSID\\" + GuidText(clsid) + "\\LocalServer32", "");
}

// The uid a root client's activation starts the server as: the owner of the
// client's logind session when the class's AppID runs as the interactive
// user; else (or without logind) the client itself.
uid_t ServerUid(REFCLSID clsid)
{
    // Only a root process can switch to another user, so other clients skip the registry and
    // session lookup.
    uid_t self = geteuid();
    if (self != 0)
        return self;
    std::string appId = ClassesText("CLSID\\" + GuidText(clsid), "AppID");
    if (appId.empty() || strcasecmp(ClassesText("AppID\\" + appId, "RunAs").c_str(), "Interactive User") != 0)
        return self;
    LUID session{};
    if (!win::CurrentLogonSession(session) || (session.HighPart != 0 && session.HighPart != 2))
        return self;
    // A high part of 2 marks session names with a "c": low part 5 gives "c5" there and "5" with a
    // high part of 0. If no such record exists, the loop reads nothing and the client's own uid is
    // used.
    std::string name = (session.HighPart == 2 ? "c" : "") + std::to_string(session.LowPart);
    std::ifstream record("/run/systemd/sessions/" + name);
    for (std::string line; std::getline(record, line);)
        if (line.rfind("UID=", 0) == 0)
            return static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
    return self;
}

} // namespace

namespace detail {

bool StartLocalServer(REFCLSID clsid)
{
    std::string program = LocalServerOf(clsid);
    // Neither spawn path searches PATH, and a relative name would depend on the client's current
    // directory.
    if (program.empty() || program.front() != '/')
        return false;
    int ready[2];
    // Close-on-exec keeps the read end out of the server and out of programs that other threads
    // start meanwhile.
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> env;
    // A client that was itself started this way carries the variable already; dropping it leaves
    // the server one definition.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VIDEVOV_COM_READY_FD=", 21) != 0)
            env.emplace_back(*e);
    env.push_back("VIDEVOV_COM_READY_FD=" + std::to_string(kReadyFd));
    std::vector<char*> envp;
    // These pointers refer into the strings of env, which must not grow or change until the spawn
    // is done.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string embedding = "-Embedding";
    char* argv[] = {program.data(), embedding.data(), nullptr};

    uid_t uid = ServerUid(clsid);
    pid_t pid = 0;
    int rc = 0;
    if (uid == geteuid()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
        rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
    } else {
        // Looked up before the fork, because these calls may allocate or take locks that another
        // thread holds.
        passwd* user = getpwuid(uid);
        if (!user) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        gid_t gid = user->pw_gid;
        std::vector<gid_t> groups(64);
        int count = static_cast<int>(groups.size());
        // A user in more than 64 groups makes this fail; the server then gets just the primary
        // group.
        if (getgrouplist(user->pw_name, gid, groups.data(), &count) < 0)
            count = 0;
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls from here on.
            if (dup2(ready[1], kReadyFd) < 0 || setgroups(static_cast<std::size_t>(count), groups.data()) != 0
                || setgid(gid) != 0
                || setuid(uid) != 0)
                _exit(127);
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        rc = pid < 0 ? errno : 0;
    }
    // The parent's write end must be closed before the wait, or a server that dies early would
    // never cause an end of file on the pipe.
    close(ready[1]);
    if (rc != 0) {
        close(ready[0]);
        return false;
    }
    // The server runs on by itself; reap it when it ends.
    std::thread([pid] {
        // The thread is detached and holds its own copy of pid, so it can outlast this call; it
        // waits for this one child and leaves others alone.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();

    pollfd wait{ready[0], POLLIN, 0};
    int polled;
    while ((polled = poll(&wait, 1, kStartLimitMs)) < 0 && errno == EINTR) {
    }
    char byte = 0;
    // A hang-up also wakes poll: if the exec failed or the server quit without writing, read
    // returns 0 and the start counts as failed.
    bool listening = polled > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return listening;
}

} // namespace detail

std::string ThisProgram()
{
    char path[PATH_MAX] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length that fills the buffer means a cut-off path, which is reported as empty.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

bool RegisterLocalServer(const LocalServerRegistration& server)
{
    const std::u16string clsid = u"CLSID\\" + Text(server.clsid);
    const std::u16string progId = win::ToWide(server.progId);
    // Writing stops at the first failure, and keys already set remain.
    return SetClassesText(clsid + u"\\LocalServer32", nullptr, win::ToWide(server.program))
        && SetClassesText(clsid + u"\\ProgID", nullptr, progId)
        && SetClassesText(clsid + u"\\TypeLib", nullptr, Text(server.typeLib))
        && SetClassesText(progId + u"\\CLSID", nullptr, Text(server.clsid))
        && SetClassesText(u"Interface\\" + Text(server.iid) + u"\\TypeLib", nullptr, Text(server.typeLib));
}

bool UnregisterLocalServer(const LocalServerRegistration& server)
{
    bool removed = DeleteClassesTree(u"CLSID\\" + Text(server.clsid));
    // The call stands left of && so that each tree is deleted even after an earlier failure.
    removed = DeleteClassesTree(win::ToWide(server.progId)) && removed;
    return DeleteClassesTree(u"Interface\\" + Text(server.iid)) && removed;
}

// The first known switch wins, in any letter case and after either '/' or '-'; unknown arguments
// are passed over, so "-x /regserver" gives RegServer.
ServerSwitch ServerSwitchOf(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-')
            continue;
        if (strcasecmp(arg + 1, "Embedding") == 0)
            return ServerSwitch::Embedding;
        if (strcasecmp(arg + 1, "RegServer") == 0)
            return ServerSwitch::RegServer;
        if (strcasecmp(arg + 1, "UnregServer") == 0)
            return ServerSwitch::UnregServer;
    }
    return ServerSwitch::None;
}

} // namespace com
