// The local security authority's policy, as far as the logon helper reads it:
// the account domain, the machine's role and primary domain, the trusted
// domains, and the primary domain's controller. State: <root>/lsa/domains.conf.
//
// Only the local machine's policy opens (a null or empty name, or its host
// name), and that of the primary domain's controller named in the file;
// another name fails with RPC_NT_SERVER_UNAVAILABLE.
#pragma once

#include "win/types.h"

#include <cstdint>

using USHORT = std::uint16_t;

using NTSTATUS = LONG;
using LSA_HANDLE = void*;
using PLSA_HANDLE = LSA_HANDLE*;
using ACCESS_MASK = DWORD;
using LSA_ENUMERATION_HANDLE = ULONG;
using PLSA_ENUMERATION_HANDLE = LSA_ENUMERATION_HANDLE*;
using NET_API_STATUS = DWORD;
using PSID = void*;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001AL);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008L);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017L);
constexpr NTSTATUS STATUS_INTERNAL_DB_CORRUPTION = static_cast<NTSTATUS>(0xC00000E4L);
constexpr NTSTATUS RPC_NT_SERVER_UNAVAILABLE = static_cast<NTSTATUS>(0xC0020017L);

constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr DWORD ERROR_INTERNAL_DB_CORRUPTION = 1358;
constexpr NET_API_STATUS NERR_Success = 0;
constexpr NET_API_STATUS NERR_DCNotFound = 2453;

constexpr ACCESS_MASK POLICY_VIEW_LOCAL_INFORMATION = 0x00000001;

struct LSA_UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    WCHAR* Buffer;
};
using PLSA_UNICODE_STRING = LSA_UNICODE_STRING*;

struct LSA_OBJECT_ATTRIBUTES {
    ULONG Length;
    void* RootDirectory;
    PLSA_UNICODE_STRING ObjectName;
    ULONG Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};

enum POLICY_INFORMATION_CLASS {
    PolicyPrimaryDomainInformation = 3,
    PolicyAccountDomainInformation = 5,
};

struct POLICY_PRIMARY_DOMAIN_INFO {
    LSA_UNICODE_STRING Name;
    PSID Sid;  // null in a workgroup
};
struct POLICY_ACCOUNT_DOMAIN_INFO {
    LSA_UNICODE_STRING DomainName;
    PSID DomainSid;
};
struct LSA_TRUST_INFORMATION {
    LSA_UNICODE_STRING Name;
    PSID Sid;
};

enum DSROLE_MACHINE_ROLE {
    DsRole_RoleStandaloneWorkstation = 0,
    DsRole_RoleMemberWorkstation = 1,
    DsRole_RoleStandaloneServer = 2,
    DsRole_RoleMemberServer = 3,
    DsRole_RoleBackupDomainController = 4,
    DsRole_RolePrimaryDomainController = 5,
};
enum DSROLE_PRIMARY_DOMAIN_INFO_LEVEL { DsRolePrimaryDomainInfoBasic = 1 };
struct DSROLE_PRIMARY_DOMAIN_INFO_BASIC {
    DSROLE_MACHINE_ROLE MachineRole;
    ULONG Flags;
    LPWSTR DomainNameFlat;  // the primary domain, or the workgroup's account domain
    LPWSTR DomainNameDns;
    LPWSTR DomainForestName;
};

NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING systemName, LSA_OBJECT_ATTRIBUTES* attributes, ACCESS_MASK access,
                       PLSA_HANDLE policy);
// PolicyAccountDomainInformation or PolicyPrimaryDomainInformation; free the buffer with LsaFreeMemory.
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, POLICY_INFORMATION_CLASS kind, void** buffer);
// An array of LSA_TRUST_INFORMATION; STATUS_NO_MORE_ENTRIES when the enumeration is done.
NTSTATUS LsaEnumerateTrustedDomains(LSA_HANDLE policy, PLSA_ENUMERATION_HANDLE context, void** buffer,
                                    ULONG preferredMaximumLength, ULONG* count);
NTSTATUS LsaFreeMemory(void* buffer);
NTSTATUS LsaClose(LSA_HANDLE policy);
ULONG LsaNtStatusToWinError(NTSTATUS status);

// The role of a server (null: this machine); free with DsRoleFreeMemory.
DWORD DsRoleGetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level, BYTE** buffer);
void DsRoleFreeMemory(void* buffer);

// "\\NAME" of the controller of a domain (null: the primary domain); free with NetApiBufferFree.
NET_API_STATUS NetGetDCName(LPCWSTR server, LPCWSTR domain, BYTE** buffer);
NET_API_STATUS NetApiBufferFree(void* buffer);
