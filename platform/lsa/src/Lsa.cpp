/*
 * Answers policy, role and controller queries from one text file, lsa/domains.conf under the root.
 * Each query reads the file afresh and keeps nothing, so an edit shows on the next call, even
 * through a handle that is already open. A policy handle records only whose view was opened, this
 * machine's or its controller's, and the query and the enumeration pick their fields by it.
 * Results leave as single calloc blocks, the structures first and their texts behind, so one free
 * releases everything. A malformed file fails the query as a whole instead of giving partial
 * answers.
 */
#include "win/lsa.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/root.h"
#include "win/text.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <new>
#include <string>
#include <vector>

namespace {

// The defaults describe a workgroup machine, which is what a missing file gives. Once valid is
// false nothing sets it back, so one bad line spoils the whole file.
struct Config {
    std::string role = "workstation";  // workstation, member, controller
    std::string accountDomain;
    std::string primaryDomain;
    std::string controller;
    std::vector<std::string> trusts;            // this machine's (a controller's)
    std::vector<std::string> controllerTrusts;  // those of the primary domain's controller
    bool valid = true;
};

// Carriage return counts as blank, so a file with CRLF line ends reads the same.
std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    // For blank text begin is npos, and substr would throw on it.
    if (begin == std::string::npos)
        return {};
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The short host name: "pc7.lan" gives "pc7". Without a dot find returns npos, and substr keeps
// the whole name.
std::string HostName() {
    char name[256] = {};
    // The last byte is held back and stays zero, so even a truncated name is terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return "LOCALHOST";
    std::string host = name;
    return host.substr(0, host.find('.'));
}

// Splits at commas, trims each item and drops empty ones: "A,, B " gives "A" and "B".
std::vector<std::string> List(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // After a trailing comma start equals the size; substr still accepts that and gives an empty
    // item, which is dropped.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string name = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!name.empty())
            names.push_back(name);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return names;
}

// "key = value" lines; '#' starts a comment.
Config ReadConfig() {
    Config config;
    // A file that is there but cannot be read (a folder, a FIFO, no permission)
    // makes the policy unusable, as a malformed line does.
    auto text = win::ReadRegularFile(videvov::RootDir() / "lsa" / "domains.conf");
    // Only a missing file passes: the text is then empty, the loop reads nothing and the defaults
    // stand.
    if (!text && errno != ENOENT)
        config.valid = false;
    std::istringstream file(text.value_or(std::string()));
    std::string line;
    while (std::getline(file, line)) {
        // The comment goes before the trim, so "role = member # lab" leaves "role = member". A
        // value therefore cannot contain '#'.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            config.valid = false;
            continue;
        }
        // The first '=' splits the line; later ones belong to the value.
        const std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
        // A role with an unknown value matches no other key either and ends in the last branch,
        // which makes the file invalid. For a repeated key the last line wins.
        if (key == "role" && (value == "workstation" || value == "member" || value == "controller"))
            config.role = value;
        else if (key == "account-domain")
            config.accountDomain = value;
        else if (key == "primary-domain")
            config.primaryDomain = value;
        else if (key == "controller")
            config.controller = value;
        else if (key == "trusts")
            config.trusts = List(value);
        else if (key == "controller-trusts")
            config.controllerTrusts = List(value);
        else
            config.valid = false;
    }
    // Waits until the whole file is read, since role and primary domain may come in any order. A
    // controller of CORP gets CORP, while a member or workstation on host pc7 gets PC7.
    if (config.accountDomain.empty())
        config.accountDomain = config.role == "controller" && !config.primaryDomain.empty() ? config.primaryDomain
                                                                                             : Upper(HostName());
    return config;
}

// A server name as the caller gives it: "\\NAME" or "NAME".
std::string ServerName(const WCHAR* text, std::size_t length) {
    std::string name = win::ToNarrow(std::u16string_view(text, length));
    // Strips however many slashes lead, of either kind, so "\\DC01" and "DC01" name the same
    // server.
    while (!name.empty() && (name[0] == '\\' || name[0] == '/'))
        name.erase(0, 1);
    return name;
}

// What an LSA_HANDLE points to. LsaOpenPolicy allocates it and the caller owns it until LsaClose.
struct Policy {
    std::uint32_t magic = 0x4C534150;
    bool controllerPolicy = false;  // the primary domain's controller, not this machine
};

// The tag is read through the pointer, so a handle must be null or point to live memory.
Policy* PolicyOf(LSA_HANDLE handle) {
    auto* policy = static_cast<Policy*>(handle);
    return policy && policy->magic == 0x4C534150 ? policy : nullptr;
}

// One block: the structure, then the texts it points to.
template <typename T> T* Allocate(std::size_t extra) {
    // Zeroed memory leaves fields that no one sets null, and calloc matches the free in the
    // release functions. T must be a plain structure, as no constructor runs.
    void* block = std::calloc(1, sizeof(T) + extra);
    return static_cast<T*>(block);
}

// Writes the text with its terminator and returns the place behind it, where the next text can go.
// The caller provides room for size() + 1 characters.
WCHAR* PutText(WCHAR* at, const std::u16string& text) {
    std::memcpy(at, text.data(), text.size() * sizeof(WCHAR));
    at[text.size()] = 0;
    return at + text.size() + 1;
}

// Only points at the text; PutText copies it. Lengths are in bytes: "CORP" gives Length 8 and
// MaximumLength 10.
void SetString(LSA_UNICODE_STRING& target, WCHAR* at, const std::u16string& text) {
    target.Buffer = at;
    target.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    target.MaximumLength = static_cast<USHORT>((text.size() + 1) * sizeof(WCHAR));
}

// A mark that says "has a SID", not the address of one. It may be compared with null but never
// dereferenced or freed.
PSID const kDomainSid = reinterpret_cast<PSID>(static_cast<std::uintptr_t>(1));

} // namespace

// The attributes and the access mask are ignored. A bad file already fails here, before a handle
// exists.
NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING systemName, LSA_OBJECT_ATTRIBUTES*, ACCESS_MASK, PLSA_HANDLE policy) {
    if (!policy)
        return STATUS_INVALID_PARAMETER;
    *policy = nullptr;
    const Config config = ReadConfig();
    if (!config.valid)
        return STATUS_INTERNAL_DB_CORRUPTION;
    bool controller = false;
    if (systemName && systemName->Buffer && systemName->Length) {
        const std::string name = ServerName(systemName->Buffer, systemName->Length / sizeof(WCHAR));
        const bool local = win::EqualNoCase(name, HostName()) || name == "." || name == "localhost";
        // Only a member has a controller to reach. The local test comes first, so a controller
        // entry naming this very host opens the local policy.
        controller = !local && config.role == "member" && !config.controller.empty() &&
                     win::EqualNoCase(name, config.controller);
        if (!local && !controller)
            return RPC_NT_SERVER_UNAVAILABLE;
    }
    // The nothrow form turns a failed allocation into a status, so no exception leaves the call.
    auto* opened = new (std::nothrow) Policy;
    if (!opened)
        return STATUS_NO_MEMORY;
    opened->controllerPolicy = controller;
    *policy = opened;
    return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE handle, POLICY_INFORMATION_CLASS kind, void** buffer) {
    Policy* policy = PolicyOf(handle);
    if (!policy || !buffer)
        return STATUS_INVALID_HANDLE;
    *buffer = nullptr;
    const Config config = ReadConfig();
    if (!config.valid)
        return STATUS_INTERNAL_DB_CORRUPTION;
    // The controller's view counts as in the domain whatever role the file gives by now. Its
    // account domain is the primary domain: for member PC7 of CORP the local view says PC7, the
    // controller's CORP.
    const bool member = policy->controllerPolicy || config.role != "workstation";
    const std::string domainName = policy->controllerPolicy ? config.primaryDomain : config.accountDomain;
    if (kind == PolicyAccountDomainInformation) {
        const std::u16string name = win::ToWide(domainName);
        auto* info = Allocate<POLICY_ACCOUNT_DOMAIN_INFO>((name.size() + 1) * sizeof(WCHAR));
        if (!info)
            return STATUS_NO_MEMORY;
        WCHAR* text = reinterpret_cast<WCHAR*>(info + 1);
        PutText(text, name);
        SetString(info->DomainName, text, name);
        info->DomainSid = kDomainSid;
        *buffer = info;
        return STATUS_SUCCESS;
    }
    if (kind == PolicyPrimaryDomainInformation) {
        const std::u16string name =
            win::ToWide(member ? config.primaryDomain : std::string("WORKGROUP"));
        auto* info = Allocate<POLICY_PRIMARY_DOMAIN_INFO>((name.size() + 1) * sizeof(WCHAR));
        if (!info)
            return STATUS_NO_MEMORY;
        WCHAR* text = reinterpret_cast<WCHAR*>(info + 1);
        PutText(text, name);
        SetString(info->Name, text, name);
        // A null Sid is how the caller tells a workgroup from a domain.
        info->Sid = member ? kDomainSid : nullptr;
        *buffer = info;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// The context is the index of the next name and starts at 0. One call returns all that is left,
// whatever length is preferred, and the next one reports the end.
NTSTATUS LsaEnumerateTrustedDomains(LSA_HANDLE handle, PLSA_ENUMERATION_HANDLE context, void** buffer, ULONG,
                                    ULONG* count) {
    Policy* policy = PolicyOf(handle);
    if (!policy || !context || !buffer || !count)
        return STATUS_INVALID_PARAMETER;
    *buffer = nullptr;
    *count = 0;
    const Config config = ReadConfig();
    if (!config.valid)
        return STATUS_INTERNAL_DB_CORRUPTION;
    // Only controllers have trusts, so a member's own view is empty even if the file lists some.
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // function.
    const std::vector<std::string>& names = policy->controllerPolicy ? config.controllerTrusts
                                            : config.role == "controller" ? config.trusts
                                                                          : std::vector<std::string>{};
    if (*context >= names.size())
        return STATUS_NO_MORE_ENTRIES;
    // Everything that is left, in one buffer.
    std::vector<std::u16string> wide;
    // Bytes for all texts with their terminators: SALES and LAB need 12 + 8 = 20.
    std::size_t textSize = 0;
    for (std::size_t i = *context; i < names.size(); ++i) {
        wide.push_back(win::ToWide(names[i]));
        textSize += (wide.back().size() + 1) * sizeof(WCHAR);
    }
    void* block = std::calloc(1, wide.size() * sizeof(LSA_TRUST_INFORMATION) + textSize);
    if (!block)
        return STATUS_NO_MEMORY;
    auto* entries = static_cast<LSA_TRUST_INFORMATION*>(block);
    WCHAR* text = reinterpret_cast<WCHAR*>(entries + wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // The entry must take the position before PutText moves it on, or it would point at the
        // following text.
        SetString(entries[i].Name, text, wide[i]);
        text = PutText(text, wide[i]);
        entries[i].Sid = kDomainSid;
    }
    *buffer = block;
    *count = static_cast<ULONG>(wide.size());
    *context = static_cast<ULONG>(names.size());
    return STATUS_SUCCESS;
}

// Takes the one block a query or enumeration returned; the texts inside are not freed singly. Null
// does nothing.
NTSTATUS LsaFreeMemory(void* buffer) {
    std::free(buffer);
    return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE handle) {
    Policy* policy = PolicyOf(handle);
    if (!policy)
        return STATUS_INVALID_HANDLE;
    policy->magic = 0;
    delete policy;
    return STATUS_SUCCESS;
}

// Has a case for each status the calls above return; a new one needs its own case or becomes 317.
ULONG LsaNtStatusToWinError(NTSTATUS status) {
    switch (status) {
    case STATUS_SUCCESS: return 0;
    case STATUS_NO_MORE_ENTRIES: return ERROR_NO_MORE_ITEMS;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INTERNAL_DB_CORRUPTION: return ERROR_INTERNAL_DB_CORRUPTION;
    case RPC_NT_SERVER_UNAVAILABLE: return RPC_S_SERVER_UNAVAILABLE;
    default: return 317;  // ERROR_MR_MID_NOT_FOUND
    }
}

// Answers for this machine only: unlike LsaOpenPolicy, it refuses the controller's name too.
DWORD DsRoleGetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level, BYTE** buffer) {
    if (!buffer || level != DsRolePrimaryDomainInfoBasic)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (server && *server) {
        const std::string name = ServerName(server, win::WideLength(server));
        if (!win::EqualNoCase(name, HostName()) && name != "." && name != "localhost")
            return RPC_S_SERVER_UNAVAILABLE;
    }
    const Config config = ReadConfig();
    if (!config.valid)
        return ERROR_INTERNAL_DB_CORRUPTION;
    const DSROLE_MACHINE_ROLE role = config.role == "controller" ? DsRole_RolePrimaryDomainController
                                     : config.role == "member"   ? DsRole_RoleMemberWorkstation
                                                                 : DsRole_RoleStandaloneWorkstation;
    const std::u16string flat =
        win::ToWide(role == DsRole_RoleStandaloneWorkstation ? std::string("WORKGROUP") : config.primaryDomain);
    // Flags, DomainNameDns and DomainForestName are never set and stay zero from the allocation.
    auto* info = Allocate<DSROLE_PRIMARY_DOMAIN_INFO_BASIC>((flat.size() + 1) * sizeof(WCHAR));
    if (!info)
        return ERROR_NOT_ENOUGH_MEMORY;
    info->MachineRole = role;
    info->DomainNameFlat = reinterpret_cast<WCHAR*>(info + 1);
    PutText(info->DomainNameFlat, flat);
    *buffer = reinterpret_cast<BYTE*>(info);
    return 0;
}

void DsRoleFreeMemory(void* buffer) { std::free(buffer); }

NET_API_STATUS NetGetDCName(LPCWSTR server, LPCWSTR domain, BYTE** buffer) {
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (server && *server) {
        const std::string name = ServerName(server, win::WideLength(server));
        if (!win::EqualNoCase(name, HostName()) && name != "." && name != "localhost")
            return RPC_S_SERVER_UNAVAILABLE;
    }
    const Config config = ReadConfig();
    if (!config.valid)
        return ERROR_INTERNAL_DB_CORRUPTION;
    // A null or empty domain means the primary one.
    const bool wanted = !domain || !*domain ||
                        win::EqualNoCase(win::ToNarrow(std::u16string_view(domain, win::WideLength(domain))),
                                         config.primaryDomain);
    // A controller gets this answer too, since only a member looks its controller up.
    if (config.role != "member" || config.controller.empty() || !wanted)
        return NERR_DCNotFound;
    // The result, such as "\\DC01", can go straight to LsaOpenPolicy, which strips the slashes.
    const std::u16string name = win::ToWide("\\\\" + config.controller);
    auto* text = static_cast<WCHAR*>(std::calloc(name.size() + 1, sizeof(WCHAR)));
    if (!text)
        return ERROR_NOT_ENOUGH_MEMORY;
    PutText(text, name);
    *buffer = reinterpret_cast<BYTE*>(text);
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(void* buffer) {
    std::free(buffer);
    return NERR_Success;
}
