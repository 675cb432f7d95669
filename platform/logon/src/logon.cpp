/*
 * Works out which logon session a thread counts as. A thread's impersonation comes first; without
 * one, the process's logind session is read from its cgroup, and failing that its Unix session is
 * used. The impersonation is thread-local, so setting or reverting it leaves other threads alone.
 */
#include "win/logon.h"
#include "win/token.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace win {
namespace {

struct Impersonation {
    LUID session;
    std::optional<uid_t> uid;  // none: the process's own user
};
thread_local std::optional<Impersonation> t_impersonated;

bool UseLogind()
{
    const char* source = std::getenv("VIDEVOV_LOGON_SOURCE");
    return !source || std::strcmp(source, "unix") != 0;
}

// Accepts a text only if it is a decimal number to its last character and fits a DWORD; "12a" and
// an empty text give none.
std::optional<DWORD> Number(std::string_view text)
{
    DWORD value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The logind session named in a cgroup line ".../session-<name>.scope".
std::optional<LUID> LogindSession(int pid)
{
    std::ifstream cgroup("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    while (std::getline(cgroup, line)) {
        auto start = line.find("/session-");
        if (start == std::string::npos)
            continue;
        // Skips the 9 characters of "/session-". A line ending in "/session-c2.scope" leaves the
        // name "c2", which becomes LowPart 2, HighPart 2.
        start += 9;
        auto end = line.find(".scope", start);
        if (end == std::string::npos)
            continue;
        std::string_view name(line.data() + start, end - start);
        LONG kind = 0;
        if (!name.empty() && name.front() == 'c') {
            kind = 2;
            name.remove_prefix(1);
        }
        if (auto number = Number(name))
            return LUID{*number, kind};
    }
    // Also the result when the cgroup file cannot be opened, since the loop then reads no line.
    return std::nullopt;
}

} // namespace

bool ProcessLogonSession(int pid, LUID& session)
{
    if (UseLogind()) {
        if (auto logind = LogindSession(pid)) {
            session = *logind;
            return true;
        }
    }
    pid_t sid = getsid(pid);
    if (sid < 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    // HighPart 1 keeps Unix session 5 apart from logind session "5", which has HighPart 0.
    session = LUID{static_cast<DWORD>(sid), 1};
    return true;
}

bool CurrentLogonSession(LUID& session)
{
    if (t_impersonated) {
        session = t_impersonated->session;
        return true;
    }
    return ProcessLogonSession(getpid(), session);
}

bool IsImpersonating() { return t_impersonated.has_value(); }

// Replaces any earlier impersonation, including its uid; there is no nesting, so one RevertToSelf
// returns to the process's own session.
void ImpersonateLogonSession(const LUID& session) { t_impersonated = Impersonation{session, std::nullopt}; }

void ImpersonateUser(uid_t uid, const LUID& session) { t_impersonated = Impersonation{session, uid}; }

uid_t CurrentUserId()
{
    return t_impersonated && t_impersonated->uid ? *t_impersonated->uid : ::getuid();
}

void RevertToSelf() { t_impersonated.reset(); }

} // namespace win
