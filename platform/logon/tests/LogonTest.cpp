/*
 * Tests how processes and threads are assigned to logon sessions, and how tokens carry a user and
 * session to a thread. A forked child supplies a second Unix session, and a separately loaded
 * library supplies tokens made by another copy of the code. Impersonation stays on the calling
 * thread, so the tests revert before they compare with the process's own session or end.
 */
#include "win/logon.h"
#include "win/token.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool operator==(const LUID& a, const LUID& b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// A child process that leaves the session of the test (setsid) and waits
// until the test is done with it.
class DetachedChild {
public:
    // Returns only after the child has written its byte, so the child's new session exists by the
    // time a test asks for it.
    DetachedChild()
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // If the child kept this write end, its own read would never see end of file and it
            // would never exit.
            close(release[1]);
            // This succeeds because a newly forked child leads no process group; the new session's
            // id is the child's pid.
            setsid();
            char byte = 0;
            (void)!write(ready[1], &byte, 1);
            (void)!read(release[0], &byte, 1);
            // _exit skips the exit handlers and buffered output inherited from the test program.
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char byte;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        m_release = release[1];
    }
    ~DetachedChild()
    {
        // Closing the pipe ends the child's read and lets it exit. Waiting first would block for
        // ever.
        close(m_release);
        waitpid(m_pid, nullptr, 0);
    }
    int Pid() const { return m_pid; }

private:
    int m_pid;
    int m_release;
};

TEST(LogonTest, UnixSessionsTellProcessesApart)
{
    // Without this, the child could still be found in the logind session it shares with the test,
    // since setsid does not move it to another cgroup.
    setenv("VIDEVOV_LOGON_SOURCE", "unix", 1);
    LUID mine{}, again{}, child{};
    ASSERT_TRUE(win::CurrentLogonSession(mine));
    EXPECT_EQ(mine.HighPart, 1);
    EXPECT_EQ(mine.LowPart, static_cast<DWORD>(getsid(0)));
    ASSERT_TRUE(win::ProcessLogonSession(getpid(), again));
    EXPECT_TRUE(mine == again);

    DetachedChild detached;
    ASSERT_TRUE(win::ProcessLogonSession(detached.Pid(), child));
    EXPECT_FALSE(child == mine);
    EXPECT_EQ(child.LowPart, static_cast<DWORD>(detached.Pid()));
    unsetenv("VIDEVOV_LOGON_SOURCE");
}

TEST(LogonTest, UnknownProcessFails)
{
    LUID session{};
    // Cleared so that a nonzero value afterwards must come from the failed call.
    SetLastError(0);
    // The number lies above the highest pid Linux gives out, so no process can have it.
    EXPECT_FALSE(win::ProcessLogonSession(0x7FFFFFF0, session));
    EXPECT_NE(GetLastError(), 0u);
}

TEST(LogonTest, ImpersonationIsPerThread)
{
    LUID own{}, seen{};
    ASSERT_TRUE(win::CurrentLogonSession(own));
    const LUID other{own.LowPart + 1, own.HighPart};
    win::ImpersonateLogonSession(other);
    EXPECT_TRUE(win::IsImpersonating());
    ASSERT_TRUE(win::CurrentLogonSession(seen));
    EXPECT_TRUE(seen == other);

    std::thread([&] {
        LUID onOtherThread{};
        EXPECT_FALSE(win::IsImpersonating());
        ASSERT_TRUE(win::CurrentLogonSession(onOtherThread));
        // The new thread still sees the process's session while its creator is impersonating.
        EXPECT_TRUE(onOtherThread == own);
    }).join();

    win::RevertToSelf();
    ASSERT_TRUE(win::CurrentLogonSession(seen));
    EXPECT_TRUE(seen == own);
}

TEST(LogonTest, AThreadImpersonatesTheSessionOfAToken)
{
    LUID own{}, seen{};
    ASSERT_TRUE(win::CurrentLogonSession(own));
    const LUID other{own.LowPart + 7, own.HighPart};
    HANDLE token = win::MakeLogonToken(other);
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    ASSERT_TRUE(win::CurrentLogonSession(seen));
    EXPECT_TRUE(seen == other);
    EXPECT_TRUE(RevertToSelf());
    ASSERT_TRUE(win::CurrentLogonSession(seen));
    EXPECT_TRUE(seen == own);
    // Impersonating copies the uid and session out of the token, so the thread does not depend on
    // the token staying open.
    EXPECT_TRUE(CloseHandle(token));

    int notAToken = 0;
    EXPECT_FALSE(ImpersonateLoggedOnUser(&notAToken));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(win::IsImpersonating());
}

TEST(LogonTest, AUserTokenGivesTheThreadItsUidAndSession)
{
    const uid_t own = getuid();
    const LUID session{77, 1};
    HANDLE token = win::CreateUserToken(own, session);
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    LUID seen{};
    ASSERT_TRUE(win::CurrentLogonSession(seen));
    EXPECT_TRUE(seen == session);
    EXPECT_EQ(win::CurrentUserId(), own);
    RevertToSelf();
    EXPECT_TRUE(CloseHandle(token));

    // Only root may make a token for another uid, so the two branches test the permission and its
    // refusal.
    if (geteuid() == 0) {
        token = win::CreateUserToken(4321, session);
        ASSERT_NE(token, nullptr);
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        EXPECT_EQ(win::CurrentUserId(), 4321u);
        // A thread without impersonation gets the real uid, 0 here, even while this one counts as
        // 4321.
        std::thread([] { EXPECT_EQ(win::CurrentUserId(), 0u); }).join();
        RevertToSelf();
        EXPECT_EQ(win::CurrentUserId(), 0u);
        CloseHandle(token);
    } else {
        SetLastError(0);
        EXPECT_EQ(win::CreateUserToken(own + 1, session), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

// A program and a library it loads each carry a copy of the stand-in.
TEST(LogonTest, TokensCrossCopiesOfTheLibraryBothWays)
{
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* library = dlopen(OTHER_COPY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto make = reinterpret_cast<HANDLE (*)(uid_t)>(dlsym(library, "OtherCopyMakeToken"));
    auto impersonate = reinterpret_cast<long (*)(HANDLE)>(dlsym(library, "OtherCopyImpersonate"));
    ASSERT_TRUE(make && impersonate);

    HANDLE theirs = make(getuid());
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(ImpersonateLoggedOnUser(theirs));
    LUID seen{};
    ASSERT_TRUE(win::CurrentLogonSession(seen));
    // 42 is the session that OtherCopyMakeToken puts into its tokens.
    EXPECT_EQ(seen.LowPart, 42u);
    RevertToSelf();

    // Now the other direction: the library must accept a token made here and report its uid.
    HANDLE ours = win::CreateUserToken(getuid(), LUID{5, 1});
    EXPECT_EQ(impersonate(ours), static_cast<long>(getuid()));
    int notAToken = 0;
    EXPECT_EQ(impersonate(&notAToken), -1);
    EXPECT_FALSE(win::IsImpersonating());
    CloseHandle(ours);
    // This token was made by the library's code, so it is closed before the library is unloaded.
    CloseHandle(theirs);
    dlclose(library);
}

} // namespace
