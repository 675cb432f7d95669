/*
 * Keeps services as small text files and offers them through the Windows service calls. A handle
 * holds just a name and the rights asked for at opening; the record is read from its file at each
 * call. Calls on a service go through RecordOf, which checks the handle, its rights and the file,
 * in that order. Those that change something alter the loaded record and write it back whole with
 * Store. Failures return null or FALSE with the reason in the last error.
 */
#include "win/services.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

// Created by the open and create calls and owned by the caller until CloseServiceHandle deletes
// it. It caches no state, so two handles to one service see each other's changes.
struct SC_HANDLE__ {
    bool manager;
    std::string name; // the service's, empty for the manager
    DWORD access;
};

namespace {

// Rights that only root may ask for. One mask serves the manager and the services; creating a
// service and changing a configuration even share the value 2.
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | SC_MANAGER_CREATE_SERVICE | SERVICE_CHANGE_CONFIG
                               | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | 0x00010000 /* DELETE */;

struct Record {
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    DWORD state = SERVICE_STOPPED;
    std::string binaryPath;
    std::string displayName;
};

// A failure to create the folder is ignored here because the later open of a file in it fails and
// is reported there.
std::filesystem::path ServicesDir()
{
    auto dir = videvov::RootDir() / "services";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// The name becomes a file name in the services folder, so separators and the two dot names, which
// would lead elsewhere, are refused.
bool ValidName(LPCSTR name)
{
    return name && *name && std::strpbrk(name, "/\\\n") == nullptr && std::string_view(name) != "."
           && std::string_view(name) != "..";
}

std::optional<Record> Load(const std::string& name)
{
    std::ifstream in(ServicesDir() / name);
    Record record;
    // The first line holds four numbers, such as "32 3 1 1" for a stopped, shared-process service
    // started on demand. A missing file and an incomplete line both count as no service.
    if (!(in >> record.type >> record.start >> record.errorControl >> record.state))
        return std::nullopt;
    // Reading the numbers leaves the line's end in the stream; without this step the first getline
    // would return an empty binary path.
    in.ignore(1, '\n');
    std::getline(in, record.binaryPath);
    std::getline(in, record.displayName);
    return record;
}

// Writes a temporary file beside the record and renames it over the old one, so a reader finds
// either the old record or the new one, not half of each.
bool Store(const std::string& name, const Record& record)
{
    auto file = ServicesDir() / name;
    auto temporary = file;
    temporary += ".new";
    {
        // The inner block closes the stream before the rename. The explicit flush is there to
        // catch write errors, which the destructor would swallow.
        std::ofstream out(temporary, std::ios::trunc);
        out << record.type << ' ' << record.start << ' ' << record.errorControl << ' ' << record.state << '\n'
            << record.binaryPath << '\n'
            << record.displayName << '\n';
        if (!out.flush()) {
            SetLastError(ERROR_CANTWRITE);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) {
        SetLastError(win::Win32FromErrno(error.value()));
        return false;
    }
    return true;
}

bool Allowed(DWORD access)
{
    if ((access & kWriteRights) && geteuid() != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The service record behind a handle that carries the right; null with the last error set.
std::optional<Record> RecordOf(SC_HANDLE service, DWORD right)
{
    if (!service || service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // One matching bit is enough: callers pass a specific right joined with the generic one that
    // includes it, such as SERVICE_QUERY_CONFIG with GENERIC_READ.
    if (!(service->access & (right | GENERIC_ALL))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    auto record = Load(service->name);
    if (!record)
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return record;
}

void Fill(const Record& record, LPSERVICE_STATUS status)
{
    // ControlService passes its status on unchecked, so null is allowed here.
    if (status) {
        *status = SERVICE_STATUS{record.type, record.state, record.state == SERVICE_RUNNING ? 1u : 0u,
                                 0, 0, 0, 0};
    }
}

} // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR, DWORD access)
{
    // An empty machine name passes as the local machine, like null.
    if (machine && *machine) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!Allowed(access))
        return nullptr;
    return new SC_HANDLE__{true, {}, access};
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access)
{
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Looked up before the rights are checked, so a missing service is reported as missing even to
    // a caller who lacks the rights.
    if (!Load(name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!Allowed(access))
        return nullptr;
    return new SC_HANDLE__{false, name, access};
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPath,
                         LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR)
{
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(manager->access & (SC_MANAGER_CREATE_SERVICE | GENERIC_WRITE | GENERIC_ALL))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The start type is unsigned, so one upper bound covers the range 0 to 4.
    if (startType > SERVICE_DISABLED || !binaryPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Must come before Store, which would replace an existing record without complaint.
    if (Load(name)) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    // A new service starts out stopped, and its own name stands in for a missing display name.
    Record record{serviceType, startType, errorControl, SERVICE_STOPPED, binaryPath,
                  displayName ? displayName : name};
    if (!Store(name, record))
        return nullptr;
    return new SC_HANDLE__{false, name, access};
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete handle;
    return TRUE;
}

// Meant to be called twice: first with no buffer to learn the size in needed, then with a buffer
// of that size. The strings go into the same buffer behind the structure, so the pointers in
// config live as long as that buffer.
BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD size, LPDWORD needed)
{
    auto record = RecordOf(service, SERVICE_QUERY_CONFIG | GENERIC_READ);
    if (!record)
        return FALSE;
    const std::string strings[] = {record->binaryPath, "", "", "LocalSystem", record->displayName};
    // Each string counts with its closing zero. For the path "svchost.exe -k netsvcs" and the name
    // "Certificate Propagation" that is 23 + 1 + 1 + 12 + 24, plus 1 for the list, so 62 bytes
    // beyond the structure.
    DWORD total = sizeof(QUERY_SERVICE_CONFIGA);
    for (const auto& text : strings)
        total += static_cast<DWORD>(text.size() + 1);
    total += 1; // the dependency list ends with a second zero
    if (needed)
        *needed = total;
    if (!config || size < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    char* next = reinterpret_cast<char*>(config + 1);
    // Copies a string to the next free byte and returns its address there. The extra zero for a
    // list is the one byte added to total above; the two must stay in step or the copy overruns
    // the buffer.
    auto place = [&next](const std::string& text, bool list = false) {
        char* start = next;
        std::memcpy(next, text.c_str(), text.size() + 1);
        next += text.size() + 1;
        if (list)
            *next++ = '\0';
        return start;
    };
    config->dwServiceType = record->type;
    config->dwStartType = record->start;
    config->dwErrorControl = record->errorControl;
    config->dwTagId = 0;
    config->lpBinaryPathName = place(strings[0]);
    config->lpLoadOrderGroup = place(strings[1]);
    config->lpDependencies = place(strings[2], true);
    config->lpServiceStartName = place(strings[3]);
    config->lpDisplayName = place(strings[4]);
    return TRUE;
}

BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCSTR binaryPath, LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR, LPCSTR displayName)
{
    auto record = RecordOf(service, SERVICE_CHANGE_CONFIG | GENERIC_WRITE);
    if (!record)
        return FALSE;
    if (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // SERVICE_NO_CHANGE keeps a number and null keeps a string. The state isn't touched, so
    // disabling a running service doesn't stop it.
    auto keep = [](DWORD wanted, DWORD current) { return wanted == SERVICE_NO_CHANGE ? current : wanted; };
    record->type = keep(serviceType, record->type);
    record->start = keep(startType, record->start);
    record->errorControl = keep(errorControl, record->errorControl);
    if (binaryPath)
        record->binaryPath = binaryPath;
    if (displayName)
        record->displayName = displayName;
    return Store(service->name, *record);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    auto record = RecordOf(service, SERVICE_QUERY_STATUS | GENERIC_READ);
    if (!record || !status) {
        // RecordOf has already set the error when the record is missing; only the null status
        // needs its own.
        if (record)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Fill(*record, status);
    return TRUE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*)
{
    auto record = RecordOf(service, SERVICE_START | GENERIC_EXECUTE);
    if (!record)
        return FALSE;
    if (record->start == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    // A paused service also counts as running here; it is resumed through ControlService.
    if (record->state != SERVICE_STOPPED && record->state != SERVICE_STOP_PENDING) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    record->state = SERVICE_RUNNING;
    return Store(service->name, *record);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    // An unknown control falls under the pause right and is turned down later in the switch,
    // unless the service is stopped, which is reported first.
    DWORD right = control == SERVICE_CONTROL_STOP ? SERVICE_STOP
                  : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_QUERY_STATUS
                                                           : SERVICE_PAUSE_CONTINUE;
    auto record = RecordOf(service, right | GENERIC_EXECUTE);
    if (!record)
        return FALSE;
    bool stopped = record->state == SERVICE_STOPPED || record->state == SERVICE_STOP_PENDING;
    if (stopped && control != SERVICE_CONTROL_INTERROGATE) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    switch (control) {
    case SERVICE_CONTROL_STOP: record->state = SERVICE_STOPPED; break;
    case SERVICE_CONTROL_PAUSE: record->state = SERVICE_PAUSED; break;
    case SERVICE_CONTROL_CONTINUE: record->state = SERVICE_RUNNING; break;
    case SERVICE_CONTROL_INTERROGATE: break;
    default: SetLastError(ERROR_INVALID_SERVICE_CONTROL); return FALSE;
    }
    Fill(*record, status);
    return Store(service->name, *record);
}
