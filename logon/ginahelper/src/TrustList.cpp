// The domain names of a machine, from its security policy.
#include "Helper.h"

#include "win/lasterror.h"
#include "win/lsa.h"
#include "win/text.h"

#include <algorithm>

namespace ginahelper {

namespace {

constexpr std::size_t kMaxName = 260;

// Length counts bytes, so 12 bytes make 6 characters. The text is copied, so the LSA buffer may be
// freed afterwards.
void Add(std::vector<std::u16string>& names, const LSA_UNICODE_STRING& name) {
    if (!name.Buffer || !name.Length)
        return;
    const std::size_t length = std::min<std::size_t>(name.Length / sizeof(WCHAR), kMaxName);
    names.emplace_back(name.Buffer, length);
}

// Owns one policy handle and closes it once; a copy would close it a second time. Open overwrites
// the handle without closing an earlier one, so call it once per object.
class CPolicy {
public:
    CPolicy() = default;
    ~CPolicy() {
        if (m_handle)
            LsaClose(m_handle);
    }
    CPolicy(const CPolicy&) = delete;
    CPolicy& operator=(const CPolicy&) = delete;

    // A null or empty server opens the local machine's policy. The system string only points into
    // name, which therefore has to live until LsaOpenPolicy returns; its lengths are in bytes
    // without the NUL, 10 for five characters.
    NTSTATUS Open(const WCHAR* server) {
        std::u16string name = server ? std::u16string(server) : std::u16string();
        LSA_UNICODE_STRING system{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                  static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
        LSA_OBJECT_ATTRIBUTES attributes{};
        return LsaOpenPolicy(name.empty() ? nullptr : &system, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &m_handle);
    }
    LSA_HANDLE Handle() const { return m_handle; }

private:
    LSA_HANDLE m_handle = nullptr;
};

NTSTATUS AddTrusts(LSA_HANDLE policy, std::vector<std::u16string>& names) {
    // Carries the position from one round to the next, so it must start at 0 and be left alone in
    // the loop. Names from earlier rounds stay in the list if a later one fails.
    LSA_ENUMERATION_HANDLE context = 0;
    for (;;) {
        void* buffer = nullptr;
        ULONG count = 0;
        const NTSTATUS status = LsaEnumerateTrustedDomains(policy, &context, &buffer, 0xFFFFFFFF, &count);
        if (status == STATUS_NO_MORE_ENTRIES)
            return STATUS_SUCCESS;
        if (status != STATUS_SUCCESS)
            return status;
        for (ULONG i = 0; i < count; ++i)
            Add(names, static_cast<LSA_TRUST_INFORMATION*>(buffer)[i].Name);
        LsaFreeMemory(buffer);
    }
}

} // namespace

bool CollectTrustList(const WCHAR* server, std::vector<std::u16string>& names, bool& opened) {
    opened = false;
    CPolicy policy;
    NTSTATUS status = policy.Open(server);
    if (status != STATUS_SUCCESS) {
        SetLastError(LsaNtStatusToWinError(status));
        return false;
    }
    opened = true;
    void* buffer = nullptr;
    status = LsaQueryInformationPolicy(policy.Handle(), PolicyAccountDomainInformation, &buffer);
    if (status != STATUS_SUCCESS) {
        SetLastError(LsaNtStatusToWinError(status));
        return false;
    }
    Add(names, static_cast<POLICY_ACCOUNT_DOMAIN_INFO*>(buffer)->DomainName);
    LsaFreeMemory(buffer);

    BYTE* role = nullptr;
    DWORD error = DsRoleGetPrimaryDomainInformation(server, DsRolePrimaryDomainInfoBasic, &role);
    if (error) {
        SetLastError(error);
        return false;
    }
    // Copied out because the next line frees the structure.
    const DSROLE_MACHINE_ROLE machineRole = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(role)->MachineRole;
    DsRoleFreeMemory(role);
    // A domain controller is asked for the trusts in its own policy, so no other machine is
    // contacted.
    if (machineRole == DsRole_RolePrimaryDomainController || machineRole == DsRole_RoleBackupDomainController) {
        status = AddTrusts(policy.Handle(), names);
        if (status != STATUS_SUCCESS) {
            SetLastError(LsaNtStatusToWinError(status));
            return false;
        }
        return true;
    }
    status = LsaQueryInformationPolicy(policy.Handle(), PolicyPrimaryDomainInformation, &buffer);
    if (status != STATUS_SUCCESS) {
        SetLastError(LsaNtStatusToWinError(status));
        return false;
    }
    auto* primary = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer);
    // No SID means the machine belongs to no domain; the list then ends with the account domain,
    // and that is a success. The answer is kept in member because the buffer is freed before it is
    // needed again.
    const bool member = primary->Sid != nullptr;
    if (member)
        Add(names, primary->Name);
    LsaFreeMemory(buffer);
    if (!member)
        return true;
    BYTE* controller = nullptr;
    error = NetGetDCName(server, nullptr, &controller);
    if (error) {
        SetLastError(error);
        return false;
    }
    CPolicy controllerPolicy;
    status = controllerPolicy.Open(reinterpret_cast<const WCHAR*>(controller));
    // Open has made its own copy of the name, so this one can go at once, whether or not Open
    // succeeded.
    NetApiBufferFree(controller);
    if (status == STATUS_SUCCESS)
        status = AddTrusts(controllerPolicy.Handle(), names);
    // Takes a failure of either step, opening the controller's policy or listing its trusts; names
    // added before it stay in the list.
    if (status != STATUS_SUCCESS) {
        SetLastError(LsaNtStatusToWinError(status));
        return false;
    }
    return true;
}

} // namespace ginahelper
