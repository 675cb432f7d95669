// Runs a tool of the installer as a child, without a shell, and collects its
// exit code and standard error.
#pragma once

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace install::testing {

struct Outcome {
    int exitCode = -1;
    std::string err;
};

// Reads the child's standard error to its end from fd, then its exit code.
inline void Collect(pid_t pid, int fd, Outcome& out)
{
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.err.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          char** env = environ)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    Outcome out;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc == 0)
        Collect(pid, fds[0], out);
    close(fds[0]);
    return out;
}

// As RunProgram, the child running under uid and gid after dropping its groups.
inline Outcome RunProgramAs(uid_t uid, const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    Outcome out;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(100);
        execve(program.c_str(), argv.data(), environ);
        _exit(101);
    }
    close(fds[1]);
    if (pid > 0)
        Collect(pid, fds[0], out);
    close(fds[0]);
    return out;
}

} // namespace install::testing
