/*
 * Drives the policy calls from outside: a test writes domains.conf under the root, then compares
 * what the calls return with what the file says. This works within one process because the library
 * reads the file on each query. The first test writes no file and needs a root without one. Read
 * gathers a server's whole view through open, query, enumerate and close, so most checks are plain
 * comparisons.
 */
#include "win/lsa.h"

#include "win/root.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before the next query.
void WriteConfig(const std::string& text) {
    std::filesystem::create_directories(videvov::RootDir() / "lsa");
    std::ofstream(videvov::RootDir() / "lsa" / "domains.conf") << text;
}

// Goes by Length, which is in bytes, and not by the terminator.
std::string Narrow(const LSA_UNICODE_STRING& text) {
    return win::ToNarrow(std::u16string_view(text.Buffer, text.Length / sizeof(WCHAR)));
}

// Works out the default account domain apart from the library: the host name up to the first dot,
// in upper case.
std::string Host() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string host = name;
    host = host.substr(0, host.find('.'));
    for (char& c : host)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return host;
}

struct View {
    std::string account, primary;
    bool inDomain = false;
    std::vector<std::string> trusts;
};

// What the policy of a server shows; the status of the open otherwise.
NTSTATUS Read(const char* server, View& view) {
    // A null server passes no string at all, an empty one a string of Length 0; both must open the
    // local policy.
    std::u16string name = server ? win::ToWide(server) : u"";
    LSA_UNICODE_STRING system{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(server ? &system : nullptr, nullptr, POLICY_VIEW_LOCAL_INFORMATION, &policy);
    if (status != STATUS_SUCCESS)
        return status;
    void* buffer = nullptr;
    EXPECT_EQ(LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &buffer), STATUS_SUCCESS);
    view.account = Narrow(static_cast<POLICY_ACCOUNT_DOMAIN_INFO*>(buffer)->DomainName);
    LsaFreeMemory(buffer);
    EXPECT_EQ(LsaQueryInformationPolicy(policy, PolicyPrimaryDomainInformation, &buffer), STATUS_SUCCESS);
    view.primary = Narrow(static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer)->Name);
    view.inDomain = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer)->Sid != nullptr;
    LsaFreeMemory(buffer);
    LSA_ENUMERATION_HANDLE context = 0;
    ULONG count = 0;
    // The context carries the position between rounds. The round that ends the loop sets buffer to
    // null, so nothing is left to free.
    while (LsaEnumerateTrustedDomains(policy, &context, &buffer, 0xFFFFFFFF, &count) == STATUS_SUCCESS) {
        for (ULONG i = 0; i < count; ++i)
            view.trusts.push_back(Narrow(static_cast<LSA_TRUST_INFORMATION*>(buffer)[i].Name));
        LsaFreeMemory(buffer);
    }
    EXPECT_EQ(LsaClose(policy), STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

DSROLE_MACHINE_ROLE Role() {
    BYTE* buffer = nullptr;
    EXPECT_EQ(DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, &buffer), 0u);
    // The role is copied out before the block is freed.
    const DSROLE_MACHINE_ROLE role = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer)->MachineRole;
    DsRoleFreeMemory(buffer);
    return role;
}

TEST(Lsa, WorkgroupByDefault) {
    View view;
    ASSERT_EQ(Read(nullptr, view), STATUS_SUCCESS);
    EXPECT_EQ(view.account, Host());
    EXPECT_FALSE(view.inDomain);
    EXPECT_TRUE(view.trusts.empty());
    EXPECT_EQ(Role(), DsRole_RoleStandaloneWorkstation);
    BYTE* dc = nullptr;
    // A workgroup machine has no controller to name.
    EXPECT_EQ(NetGetDCName(nullptr, nullptr, &dc), NERR_DCNotFound);
}

TEST(Lsa, MemberReachesItsController) {
    // "trusts" is a valid key but counts only for a controller, so IGNORED must show up in neither
    // view.
    WriteConfig("role = member\nprimary-domain = CORP\ncontroller = DC01\ncontroller-trusts = SALES, LAB\n"
                "trusts = IGNORED\n");
    View local;
    ASSERT_EQ(Read("", local), STATUS_SUCCESS);
    EXPECT_EQ(local.account, Host());
    EXPECT_EQ(local.primary, "CORP");
    EXPECT_TRUE(local.inDomain);
    EXPECT_TRUE(local.trusts.empty());
    EXPECT_EQ(Role(), DsRole_RoleMemberWorkstation);

    BYTE* dc = nullptr;
    ASSERT_EQ(NetGetDCName(nullptr, nullptr, &dc), NERR_Success);
    const std::string controller = win::ToNarrow(reinterpret_cast<const WCHAR*>(dc));
    NetApiBufferFree(dc);
    EXPECT_EQ(controller, "\\\\DC01");
    // OTHER is not the primary domain CORP, so the controller is not given.
    EXPECT_EQ(NetGetDCName(nullptr, u"OTHER", &dc), NERR_DCNotFound);

    View remote;
    // Passes the name back just as NetGetDCName returned it, slashes included.
    ASSERT_EQ(Read(controller.c_str(), remote), STATUS_SUCCESS);
    // No account-domain is written, so the controller's view answers with the primary domain where
    // the local one gave the host name.
    EXPECT_EQ(remote.account, "CORP");
    EXPECT_EQ(remote.trusts, (std::vector<std::string>{"SALES", "LAB"}));
}

TEST(Lsa, ControllerTrusts) {
    // Covers a comment line, an empty item between commas and a trailing blank.
    WriteConfig("# a domain controller\nrole = controller\nprimary-domain = CORP\ntrusts = A,, B \n");
    View view;
    ASSERT_EQ(Read(nullptr, view), STATUS_SUCCESS);
    EXPECT_EQ(view.account, "CORP");
    EXPECT_EQ(view.trusts, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Role(), DsRole_RolePrimaryDomainController);
}

TEST(Lsa, OtherServersAndBadFiles) {
    View view;
    EXPECT_EQ(Read("\\\\ELSEWHERE", view), RPC_NT_SERVER_UNAVAILABLE);
    EXPECT_EQ(LsaNtStatusToWinError(RPC_NT_SERVER_UNAVAILABLE), RPC_S_SERVER_UNAVAILABLE);
    // Needs a valid or missing file. Host() is in upper case, so the match must ignore case.
    EXPECT_EQ(Read(Host().c_str(), view), STATUS_SUCCESS);
    BYTE* buffer = nullptr;
    EXPECT_EQ(DsRoleGetPrimaryDomainInformation(u"ELSEWHERE", DsRolePrimaryDomainInfoBasic, &buffer),
              RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(LsaClose(nullptr), STATUS_INVALID_HANDLE);

    // Without '=' the line is malformed, and the open itself must fail.
    WriteConfig("role member\n");
    EXPECT_EQ(Read(nullptr, view), STATUS_INTERNAL_DB_CORRUPTION);
}

} // namespace
