/*
 * Tests the making of identifiers and the administrators check. The expected answer depends on the
 * effective uid of the test process, and when that is 0 a child process covers the other answer as
 * well.
 */
#include "win/security.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The caller releases the result with FreeSid.
PSID MakeSid(BYTE count, DWORD a, DWORD b) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, count, a, b, 0, 0, 0, 0, 0, 0, &sid));
    return sid;
}

TEST(Security, AdministratorsMembershipFollowsTheEffectiveUid) {
    PSID admins = MakeSid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    // 7 is neither TRUE nor FALSE, so the comparison below proves that the call wrote a result.
    BOOL member = 7;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(member, ::geteuid() == 0 ? TRUE : FALSE);

    if (::geteuid() == 0) {
        // The uid is dropped in a child, so the test process keeps its own for the tests that
        // follow.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            BOOL m = 7;
            // The exit code carries the outcome, since a failed expectation in the child would not
            // reach the parent's results.
            bool ok = ::seteuid(65534) == 0 && CheckTokenMembership(nullptr, admins, &m) && m == FALSE;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FreeSid(admins);
}

TEST(Security, OtherSidsAndBadArgumentsAreNoMembers) {
    // Differs from the administrators in the second sub-authority alone.
    PSID users = MakeSid(2, SECURITY_BUILTIN_DOMAIN_RID, 545);
    // With a count of 1 the second value is dropped, so the identifier must not match.
    PSID shortSid = MakeSid(1, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    BOOL member = 7;
    ASSERT_TRUE(CheckTokenMembership(nullptr, users, &member));
    EXPECT_EQ(member, FALSE);
    ASSERT_TRUE(CheckTokenMembership(nullptr, shortSid, &member));
    EXPECT_EQ(member, FALSE);

    // Readable memory without the tag must be refused.
    int notASid = 0;
    EXPECT_FALSE(CheckTokenMembership(nullptr, &notASid, &member));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CheckTokenMembership(nullptr, users, nullptr));

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    FreeSid(users);
    FreeSid(shortSid);
}

} // namespace
