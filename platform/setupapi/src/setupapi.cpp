/*
 * Implements the SetupAPI calls over INF files on disk and a device tree in the registry. Handles
 * are pointers to heap objects marked with a magic number: an INF handle holds a parsed file, a
 * device set holds a list of devices taken from the registry or newly created. A device in
 * SP_DEVINFO_DATA is a number into a process-wide table of instance names, which each call maps
 * back to an entry in the set. A created device lives in its set until DIF_REGISTERDEVICE writes
 * it to the registry. Driver updates store the INF, then write driver keys for matching devices.
 */
#include "win/setupapi.h"

#include "inf.h"
#include "tree.h"

#include "win/errors.h"
#include "win/folders.h"
#include "win/lasterror.h"
#include "win/registry.h"
#include "win/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace setupapi {

// Both paths are relative to HKEY_LOCAL_MACHINE; a device's Driver value is in turn relative to
// kClass.
const char* const kEnum = "SYSTEM\\CurrentControlSet\\Enum";
const char* const kClass = "SYSTEM\\CurrentControlSet\\Control\\Class";

namespace {

// Closes the key when the scope ends, so the early returns below need no cleanup of their own.
struct Handle {
    HKEY key = nullptr;
    ~Handle() {
        if (key != nullptr)
            RegCloseKey(key);
    }
};

// Asks for the size first, then for the data. A missing key, a missing value and a failed read all
// give nullopt; the caller has to check `type` itself.
std::optional<std::vector<BYTE>> ReadValue(const std::string& key, const char* name, DWORD& type) {
    Handle h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h.key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD size = 0;
    if (RegQueryValueExA(h.key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExA(h.key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second query reports the size it actually delivered, which may be smaller than the
    // first.
    data.resize(size);
    return data;
}

// Lets a failing call set its error and return FALSE in one statement.
bool Bad(DWORD error) {
    SetLastError(error);
    return false;
}

} // namespace

std::optional<std::string> ReadString(const std::string& key, const char* name) {
    DWORD type = 0;
    auto data = ReadValue(key, name, type);
    if (!data || type != REG_SZ)
        return std::nullopt;
    // strnlen stops at the first zero or at the end of the data, so a value stored without its
    // terminating zero is not read past its end.
    return std::string(reinterpret_cast<const char*>(data->data()),
                       strnlen(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::optional<DWORD> ReadDword(const std::string& key, const char* name) {
    DWORD type = 0;
    auto data = ReadValue(key, name, type);
    if (!data || type != REG_DWORD || data->size() != 4)
        return std::nullopt;
    DWORD value = 0;
    std::memcpy(&value, data->data(), 4);
    return value;
}

// The bytes "a\0b\0\0" give a and b. A missing value or one of another type gives an empty list.
std::vector<std::string> ReadMultiString(const std::string& key, const char* name) {
    DWORD type = 0;
    auto data = ReadValue(key, name, type);
    std::vector<std::string> out;
    if (!data || type != REG_MULTI_SZ)
        return out;
    std::string current;
    for (BYTE b : *data) {
        if (b != 0) {
            current += static_cast<char>(b);
        } else if (current.empty()) {
            // An empty string marks the end of the list; bytes after it are ignored.
            break;
        } else {
            out.push_back(current);
            current.clear();
        }
    }
    // Keeps a last string that was stored without its terminating zero.
    if (!current.empty())
        out.push_back(current);
    return out;
}

// Returns a copy of the names, so callers may create or delete keys while they walk the list. A
// key that cannot be opened gives an empty list.
std::vector<std::string> SubKeys(const std::string& key) {
    std::vector<std::string> out;
    Handle h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &h.key) !=
        ERROR_SUCCESS)
        return out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // Reset in each round, because the call replaces the buffer size with the length of the
        // name it found.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(h.key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, size);
    }
    return out;
}

// Creates the key when it does not exist yet. The registry's own code is dropped, and the callers
// below report a failure as ERROR_ACCESS_DENIED.
bool WriteValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
    Handle h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &h.key, nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExA(h.key, name, 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

// The tree is three levels deep: enumerator, device, instance, as in USB\VID_1234&PID_0001\1. The
// names are relative to kEnum.
std::vector<std::string> EnumInstances() {
    std::vector<std::string> out;
    const std::string root = kEnum;
    for (const auto& enumerator : SubKeys(root))
        for (const auto& device : SubKeys(root + "\\" + enumerator))
            for (const auto& instance : SubKeys(root + "\\" + enumerator + "\\" + device))
                out.push_back(enumerator + "\\" + device + "\\" + instance);
    return out;
}

fs::path InfFolder() {
    char windows[4096];
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    // A result of sizeof windows or more means the path did not fit; the folder then stays empty,
    // which StorePackage reports as ERROR_PATH_NOT_FOUND.
    fs::path folder = n > 0 && n < sizeof windows ? fs::path(windows) / "inf" : fs::path();
    std::error_code error;
    if (!folder.empty())
        fs::create_directories(folder, error);
    return folder;
}

namespace {

// ---- INF handles ----

struct Inf {
    // Tells this object from a DeviceSet, since both kinds of handle arrive as void*.
    DWORD magic = 0x1AF0A001;
    InfFile file;
};

// Null and INVALID_HANDLE_VALUE must be ruled out before the magic number is read through the
// pointer. The handle must not have been closed yet.
Inf* AsInf(void* handle) {
    auto* inf = static_cast<Inf*>(handle);
    return inf != nullptr && handle != INVALID_HANDLE_VALUE && inf->magic == 0x1AF0A001 ? inf
                                                                                        : nullptr;
}

// The required size counts the terminating zero and is reported even when the copy fails. A null
// buffer with size 0 is a pure size query and succeeds; for "USB" it reports 4.
BOOL CopyOut(const std::string& text, LPSTR buffer, DWORD size, LPDWORD required) {
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (required != nullptr)
        *required = needed;
    if (buffer == nullptr && size == 0)
        return TRUE;
    if (buffer == nullptr || size < needed)
        return Bad(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text.c_str(), needed);
    return TRUE;
}

// A missing ClassGUID and one that does not parse both give nullopt.
std::optional<GUID> InfClassGuid(const InfFile& inf) {
    GUID guid{};
    const auto text = inf.Value("Version", "ClassGUID");
    if (text && ParseGuid(*text, guid))
        return guid;
    return std::nullopt;
}

// ---- device sets ----

struct Device {
    std::string instance;
    GUID classGuid{};
    // False from SetupDiCreateDeviceInfoA until DIF_REGISTERDEVICE succeeds; devices read from the
    // registry start as true.
    bool registered = true;
    std::vector<BYTE> hardwareId; // kept here until a new device is registered
};

struct DeviceSet {
    DWORD magic = 0xDE71CE5E;
    // While false, the set accepts devices of different classes and classGuid has no meaning.
    bool hasClass = false;
    GUID classGuid{};
    std::vector<Device> devices;
};

DeviceSet* AsSet(void* handle) {
    auto* set = static_cast<DeviceSet*>(handle);
    return set != nullptr && handle != INVALID_HANDLE_VALUE && set->magic == 0xDE71CE5E ? set
                                                                                        : nullptr;
}

// Device instance handles of the process: index + 1 into this table.
std::mutex gNodesMutex;
// Entries are only added, so a number stays valid for the life of the process, even after the set
// it came from is destroyed. The lock guards each access.
std::vector<std::string>* gNodes = new std::vector<std::string>;

// The same instance gets the same number in every set, whatever its case. Numbers start at 1,
// which leaves 0 free to mean no device.
DEVINST NodeOf(const std::string& instance) {
    std::lock_guard guard(gNodesMutex);
    for (std::size_t i = 0; i < gNodes->size(); ++i)
        if (win::EqualNoCase((*gNodes)[i], instance))
            return static_cast<DEVINST>(i + 1);
    gNodes->push_back(instance);
    return static_cast<DEVINST>(gNodes->size());
}

std::optional<std::string> InstanceOf(DEVINST node) {
    std::lock_guard guard(gNodesMutex);
    if (node == 0 || node > gNodes->size())
        return std::nullopt;
    // Returns a copy, because another thread may make the vector grow once the lock is released.
    return (*gNodes)[node - 1];
}

std::string EnumKey(const std::string& instance) { return std::string(kEnum) + "\\" + instance; }

// Goes from the number to the instance name and then to the entry in this set, so a device that is
// only in another set is not found. The pointer holds until a device is added to the set.
Device* Find(DeviceSet* set, PSP_DEVINFO_DATA data) {
    if (set == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return nullptr;
    auto instance = InstanceOf(data->DevInst);
    if (!instance)
        return nullptr;
    for (auto& d : set->devices)
        if (win::EqualNoCase(d.instance, *instance))
            return &d;
    return nullptr;
}

// Leaves cbSize alone; the callers have checked it already.
void Fill(const Device& device, PSP_DEVINFO_DATA data) {
    data->ClassGuid = device.classGuid;
    data->DevInst = NodeOf(device.instance);
    data->Reserved = 0;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One to four numbers "a.b.c.d"; missing parts are 0.
std::optional<std::vector<int>> ParseVersion(const std::string& text) {
    std::vector<int> v(4, 0);
    char rest;
    const int n = std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &v[0], &v[1], &v[2], &v[3], &rest);
    if (n < 1 || n > 4)
        return std::nullopt;
    return v;
}

std::optional<std::string> ReadFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The oem*.inf holding these bytes, else the next free name; `existing` tells which.
fs::path OemName(const fs::path& folder, const std::string& content, bool& existing) {
    existing = false;
    // The search ends at the first number whose file cannot be opened. With other contents in
    // oem0.inf and oem1.inf and no oem2.inf, the result is oem2.inf.
    for (unsigned n = 0;; ++n) {
        const fs::path candidate = folder / ("oem" + std::to_string(n) + ".inf");
        auto text = ReadFileText(candidate);
        if (!text)
            return candidate;
        if (*text == content) {
            existing = true;
            return candidate;
        }
    }
}

// Copies the package into the INF folder; the name it has there, or an error.
DWORD StorePackage(const std::string& source, bool noOverwrite, fs::path& stored) {
    auto content = ReadFileText(source);
    if (!content)
        return ERROR_FILE_NOT_FOUND;
    const fs::path folder = InfFolder();
    if (folder.empty())
        return ERROR_PATH_NOT_FOUND;
    bool existing = false;
    stored = OemName(folder, *content, existing);
    // The same bytes are not written twice. `stored` is already set here, so a caller can name the
    // existing file even when it gets ERROR_FILE_EXISTS.
    if (existing)
        return noOverwrite ? ERROR_FILE_EXISTS : 0;
    std::ofstream out(stored, std::ios::binary);
    out << *content;
    // Closed before the stream is tested, because buffered data may fail to reach the disk only at
    // this point.
    out.close();
    return out ? 0 : ERROR_WRITE_PROTECT;
}

} // namespace
} // namespace setupapi

using namespace setupapi;

// Failure is INVALID_HANDLE_VALUE, not null. A class name, when given, must equal the Class entry
// of the file's Version section.
HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR infClass, DWORD infStyle, UINT* errorLine) {
    if (errorLine != nullptr)
        *errorLine = 0;
    if (fileName == nullptr || (infStyle & (INF_STYLE_WIN4 | INF_STYLE_OLDNT)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Owned here so that the error returns free it; release() at the end passes it to the caller,
    // who frees it with SetupCloseInfFile.
    auto inf = std::make_unique<Inf>();
    if (DWORD error = ReadInf(fileName, inf->file)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (infClass != nullptr) {
        const auto name = inf->file.Value("Version", "Class");
        if (!name || !win::EqualNoCase(*name, infClass)) {
            SetLastError(ERROR_CLASS_MISMATCH);
            return INVALID_HANDLE_VALUE;
        }
    }
    return inf.release();
}

// AsInf turns an invalid handle into null, and deleting null does nothing.
void SetupCloseInfFile(HINF handle) { delete AsInf(handle); }

// The context stores section and line indexes, which SetupGetStringFieldA later resolves against
// the same handle. The two error codes tell a missing section from a section without the wanted
// line.
BOOL SetupFindFirstLineA(HINF handle, LPCSTR section, LPCSTR key, PINFCONTEXT context) {
    Inf* inf = AsInf(handle);
    if (inf == nullptr || section == nullptr || context == nullptr)
        return Bad(ERROR_INVALID_PARAMETER);
    for (UINT s = 0; s < inf->file.sections.size(); ++s) {
        const InfSection& found = inf->file.sections[s];
        if (!win::EqualNoCase(found.name, section))
            continue;
        for (UINT l = 0; l < found.lines.size(); ++l) {
            const InfLine& line = found.lines[l];
            if (key == nullptr || (line.hasKey && win::EqualNoCase(line.fields[0], key))) {
                *context = {inf, inf, s, l};
                return TRUE;
            }
        }
        // No need to look further: ReadInf merges sections of the same name, so this was the only
        // one.
        return Bad(ERROR_LINE_NOT_FOUND);
    }
    return Bad(ERROR_SECTION_NOT_FOUND);
}

BOOL SetupGetStringFieldA(PINFCONTEXT context, DWORD index, LPSTR buffer, DWORD size,
                          LPDWORD required) {
    Inf* inf = context != nullptr ? AsInf(context->Inf) : nullptr;
    // The context is the caller's memory, so its indexes are checked before use.
    if (inf == nullptr || context->Section >= inf->file.sections.size() ||
        context->Line >= inf->file.sections[context->Section].lines.size())
        return Bad(ERROR_INVALID_PARAMETER);
    const InfLine& line = inf->file.sections[context->Section].lines[context->Line];
    if (index >= line.fields.size())
        return Bad(ERROR_INVALID_PARAMETER);
    // On a line without a key, field 0 is the empty placeholder, so the first value is returned
    // instead: for the line a, b both index 0 and index 1 give a.
    const std::string& field = index == 0 && !line.hasKey && line.fields.size() > 1
                                   ? line.fields[1]
                                   : line.fields[index];
    return CopyOut(field, buffer, size, required);
}

// Reads the file by itself and needs no open handle. The GUID is all zeros when the file has no
// usable ClassGUID, and it is filled in before the name is copied, so a call that only asks for
// the size gets it too.
BOOL SetupDiGetINFClassA(LPCSTR infName, GUID* classGuid, LPSTR className, DWORD size,
                         LPDWORD required) {
    if (infName == nullptr || classGuid == nullptr)
        return Bad(ERROR_INVALID_PARAMETER);
    InfFile inf;
    if (DWORD error = ReadInf(infName, inf))
        return Bad(error);
    const auto name = inf.Value("Version", "Class");
    if (!name || name->empty())
        return Bad(ERROR_INVALID_CLASS);
    *classGuid = InfClassGuid(inf).value_or(GUID{});
    return CopyOut(*name, className, size, required);
}

BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guidList, DWORD size, LPDWORD required) {
    if (className == nullptr)
        return Bad(ERROR_INVALID_PARAMETER);
    std::vector<GUID> found;
    for (const auto& sub : SubKeys(kClass)) {
        GUID guid{};
        const auto name = ReadString(std::string(kClass) + "\\" + sub, "Class");
        // The subkey name is the GUID itself, so a subkey whose name does not parse is left out
        // even if its Class value matches.
        if (name && win::EqualNoCase(*name, className) && ParseGuid(sub, guid))
            found.push_back(guid);
    }
    // Counts GUIDs, not bytes, and is set before the size check: with two matches and size 0 the
    // call fails but reports 2.
    if (required != nullptr)
        *required = static_cast<DWORD>(found.size());
    if (found.size() > size)
        return Bad(ERROR_INSUFFICIENT_BUFFER);
    std::copy(found.begin(), found.end(), guidList);
    return TRUE;
}

// Without a class GUID the set takes any class. The caller owns the set and frees it with
// SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND) {
    auto* set = new DeviceSet;
    if (classGuid != nullptr) {
        set->hasClass = true;
        set->classGuid = *classGuid;
    }
    return set;
}

// Fills a new set from the registry once; devices added to the registry later do not appear in it.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // DIGCF_ALLCLASSES wins over a class GUID given along with it.
    auto* set = static_cast<DeviceSet*>(SetupDiCreateDeviceInfoList(
        (flags & DIGCF_ALLCLASSES) ? nullptr : classGuid, nullptr));
    for (const auto& instance : EnumInstances()) {
        const std::string key = EnumKey(instance);
        GUID guid{};
        const auto text = ReadString(key, "ClassGUID");
        // An instance without a readable ClassGUID is not treated as a device and is skipped.
        if (!text || !ParseGuid(*text, guid))
            continue;
        if (set->hasClass && !SameGuid(guid, set->classGuid))
            continue;
        // A missing Present value counts as 0, so such a device is left out when only present ones
        // are wanted.
        if ((flags & DIGCF_PRESENT) && ReadDword(key, "Present").value_or(0) == 0)
            continue;
        set->devices.push_back({instance, guid, true, {}});
    }
    return set;
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS, and must set cbSize beforehand.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
    DeviceSet* set = AsSet(handle);
    if (set == nullptr)
        return Bad(ERROR_INVALID_HANDLE);
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return Bad(ERROR_INVALID_USER_BUFFER);
    if (index >= set->devices.size())
        return Bad(ERROR_NO_MORE_ITEMS);
    Fill(set->devices[index], data);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    DeviceSet* set = AsSet(handle);
    if (set == nullptr)
        return Bad(ERROR_INVALID_HANDLE);
    delete set;
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                       LPDWORD regType, LPBYTE buffer, DWORD size,
                                       LPDWORD required) {
    Device* device = Find(AsSet(handle), data);
    if (device == nullptr)
        return Bad(ERROR_INVALID_PARAMETER);
    const char* name = property == SPDRP_HARDWAREID    ? "HardwareID"
                       : property == SPDRP_DRIVER      ? "Driver"
                       : property == SPDRP_CONFIGFLAGS ? "ConfigFlags"
                                                       : nullptr;
    if (name == nullptr)
        return Bad(ERROR_INVALID_REG_PROPERTY);
    // The type each property must have in the registry; a stored value of another type is refused
    // as ERROR_INVALID_DATA.
    DWORD type = property == SPDRP_HARDWAREID ? REG_MULTI_SZ
                 : property == SPDRP_DRIVER   ? REG_SZ
                                              : REG_DWORD;
    std::vector<BYTE> value;
    // Before registration there is no registry value to read, and the hardware ID is the one
    // property kept in memory.
    if (!device->registered) {
        if (property != SPDRP_HARDWAREID || device->hardwareId.empty())
            return Bad(ERROR_INVALID_DATA);
        value = device->hardwareId;
    } else {
        DWORD stored = 0;
        auto read = ReadValue(EnumKey(device->instance), name, stored);
        if (!read || stored != type)
            return Bad(ERROR_INVALID_DATA);
        value = std::move(*read);
    }
    // Type and size are reported before the buffer is checked. Unlike in CopyOut, a query with a
    // null buffer fails with ERROR_INSUFFICIENT_BUFFER, so callers read the size after that
    // failure.
    if (regType != nullptr)
        *regType = type;
    if (required != nullptr)
        *required = static_cast<DWORD>(value.size());
    if (buffer == nullptr || size < value.size())
        return Bad(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, value.data(), value.size());
    return TRUE;
}

BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                       const BYTE* buffer, DWORD size) {
    Device* device = Find(AsSet(handle), data);
    if (device == nullptr || (buffer == nullptr && size != 0))
        return Bad(ERROR_INVALID_PARAMETER);
    if (property == SPDRP_HARDWAREID) {
        // The bytes are stored as given, so the caller supplies the zeros that end each string and
        // the list.
        std::vector<BYTE> value(buffer, buffer + size);
        // Held in the set for now; DIF_REGISTERDEVICE writes it to the registry.
        if (!device->registered) {
            device->hardwareId = std::move(value);
            return TRUE;
        }
        return WriteValue(EnumKey(device->instance), "HardwareID", REG_MULTI_SZ, value.data(), size)
                   ? TRUE
                   : Bad(ERROR_ACCESS_DENIED);
    }
    if (property == SPDRP_CONFIGFLAGS) {
        if (size != sizeof(DWORD))
            return Bad(ERROR_INVALID_DATA);
        // Flags have no place in the set, so they can be written only once the device is
        // registered.
        if (!device->registered)
            return Bad(ERROR_DEVINFO_NOT_REGISTERED);
        return WriteValue(EnumKey(device->instance), "ConfigFlags", REG_DWORD, buffer, size)
                   ? TRUE
                   : Bad(ERROR_ACCESS_DENIED);
    }
    return Bad(ERROR_INVALID_REG_PROPERTY);
}

// Adds an unregistered device to the set and writes nothing to the registry. With DICD_GENERATE_ID
// the name is a stem that gets a free number; otherwise it is the full instance name.
BOOL SetupDiCreateDeviceInfoA(HDEVINFO handle, LPCSTR deviceName, const GUID* classGuid,
                              LPCSTR, HWND, DWORD flags, PSP_DEVINFO_DATA data) {
    DeviceSet* set = AsSet(handle);
    if (set == nullptr)
        return Bad(ERROR_INVALID_HANDLE);
    if (deviceName == nullptr || *deviceName == '\0' || classGuid == nullptr)
        return Bad(ERROR_INVALID_DEVINST_NAME);
    if (set->hasClass && !SameGuid(*classGuid, set->classGuid))
        return Bad(ERROR_CLASS_MISMATCH);
    if (data != nullptr && data->cbSize != sizeof(SP_DEVINFO_DATA))
        return Bad(ERROR_INVALID_USER_BUFFER);
    std::string instance;
    if (flags & DICD_GENERATE_ID) {
        // A separator in the stem would add levels to the key path and break the three-level
        // layout that EnumInstances relies on.
        if (std::strpbrk(deviceName, "\\/") != nullptr)
            return Bad(ERROR_INVALID_DEVINST_NAME);
        const std::string base = "ROOT\\" + win::FoldCase(deviceName) + "\\";
        for (unsigned n = 0; n < 10000; ++n) {
            char number[16];
            std::snprintf(number, sizeof number, "%04u", n);
            const std::string candidate = base + number;
            const bool taken = ReadString(EnumKey(candidate), "ClassGUID").has_value();
            // Unregistered devices are not in the registry yet, so the set is searched too. With
            // 0000 registered and 0001 only in the set, the new device gets 0002.
            const bool inSet = std::any_of(set->devices.begin(), set->devices.end(),
                                           [&](const Device& d) { return win::EqualNoCase(d.instance, candidate); });
            if (!taken && !inSet) {
                instance = candidate;
                break;
            }
        }
        if (instance.empty())
            return Bad(ERROR_DEVINST_ALREADY_EXISTS);
    } else {
        instance = deviceName;
        if (ReadString(EnumKey(instance), "ClassGUID"))
            return Bad(ERROR_DEVINST_ALREADY_EXISTS);
    }
    // May move the other entries, so a Device pointer obtained earlier must not be used after
    // this.
    set->devices.push_back({instance, *classGuid, false, {}});
    if (data != nullptr)
        Fill(set->devices.back(), data);
    return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO handle, PSP_DEVINFO_DATA data) {
    Device* device = Find(AsSet(handle), data);
    if (device == nullptr)
        return Bad(ERROR_INVALID_PARAMETER);
    const std::string key = EnumKey(device->instance);
    if (function == DIF_REGISTERDEVICE) {
        if (device->registered)
            return Bad(ERROR_DEVINST_ALREADY_EXISTS);
        const std::string guid = GuidText(device->classGuid);
        const DWORD present = 1, configFlags = 0;
        const std::vector<BYTE>& ids = device->hardwareId;
        // The writes stop at the first failure. An empty hardware ID is skipped, not written as an
        // empty value.
        if (!(ids.empty() || WriteValue(key, "HardwareID", REG_MULTI_SZ, ids.data(),
                                        static_cast<DWORD>(ids.size()))) ||
            !WriteValue(key, "ClassGUID", REG_SZ, guid.c_str(), static_cast<DWORD>(guid.size() + 1)) ||
            !WriteValue(key, "ConfigFlags", REG_DWORD, &configFlags, sizeof configFlags) ||
            !WriteValue(key, "Present", REG_DWORD, &present, sizeof present))
            return Bad(ERROR_ACCESS_DENIED);
        // Set only after all writes have succeeded, so after a failure the device still counts as
        // unregistered and keeps its hardware ID. From here on the ID is read from the registry.
        device->registered = true;
        device->hardwareId.clear();
        return TRUE;
    }
    if (function == DIF_REMOVE) {
        if (!device->registered)
            return Bad(ERROR_DEVINFO_NOT_REGISTERED);
        // Deletes the registry key only; the entry stays in the set until the set is destroyed.
        const LONG error = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        return error == ERROR_SUCCESS ? TRUE : Bad(static_cast<DWORD>(error));
    }
    // Other function codes do nothing and report that no installer handled them.
    return Bad(ERROR_DI_DO_DEFAULT);
}

CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST node, ULONG) {
    if (status == nullptr || problem == nullptr)
        return 31; // CR_INVALID_POINTER
    auto instance = InstanceOf(node);
    if (!instance || ReadDword(EnumKey(*instance), "Present").value_or(0) == 0)
        return CR_NO_SUCH_DEVINST;
    // A nonzero NodeStatus is returned as the call's result, and status and problem are then left
    // unwritten.
    if (const DWORD forced = ReadDword(EnumKey(*instance), "NodeStatus").value_or(0))
        return forced;
    *status = DN_DRIVER_LOADED | DN_STARTED;
    *problem = 0;
    return CR_SUCCESS;
}

BOOL SetupCopyOEMInfA(LPCSTR sourceInf, LPCSTR, DWORD mediaType, DWORD copyStyle, LPSTR destName,
                      DWORD destSize, LPDWORD required, LPSTR* destFilePart) {
    if (sourceInf == nullptr || mediaType > SPOST_PATH)
        return Bad(ERROR_INVALID_PARAMETER);
    InfFile inf;
    // Parsed only to refuse a file that is not a valid INF before anything is copied.
    if (DWORD error = ReadInf(sourceInf, inf))
        return Bad(error);
    fs::path stored;
    const DWORD error = StorePackage(sourceInf, (copyStyle & SP_COPY_NOOVERWRITE) != 0, stored);
    // The name is also delivered with ERROR_FILE_EXISTS, so the caller learns which oem file
    // already holds the package.
    if (!stored.empty() && (error == 0 || error == ERROR_FILE_EXISTS)) {
        const std::string name = stored.string();
        if (required != nullptr)
            *required = static_cast<DWORD>(name.size() + 1);
        if (destName != nullptr) {
            // The package is already stored at this point. A second call with a larger buffer
            // finds the same bytes and gets the same name.
            if (destSize < name.size() + 1)
                return Bad(error != 0 ? error : ERROR_INSUFFICIENT_BUFFER);
            std::memcpy(destName, name.c_str(), name.size() + 1);
            // Points into the caller's own buffer, at the part after the last slash, such as
            // oem0.inf.
            if (destFilePart != nullptr)
                *destFilePart = destName + name.rfind('/') + 1;
        }
    }
    return error == 0 ? TRUE : Bad(error);
}

// Works in two passes: the first picks the present devices with this hardware ID and decides
// whether to update, the second writes. Nothing is stored or written until the first pass has
// succeeded.
BOOL UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardwareId, LPCSTR fullInfPath, DWORD flags,
                                        PBOOL rebootRequired) {
    if (hardwareId == nullptr || fullInfPath == nullptr || *hardwareId == '\0')
        return Bad(ERROR_INVALID_PARAMETER);
    InfFile inf;
    if (DWORD error = ReadInf(fullInfPath, inf))
        return Bad(error);
    const auto guid = InfClassGuid(inf);
    // DriverVer holds a date and then a version; the key is field 0, so the version is field 2.
    const auto version = inf.Value("Version", "DriverVer", 2);
    // The version is checked here so that the comparison below can dereference ParseVersion's
    // result.
    if (!guid || !version || !ParseVersion(*version))
        return Bad(ERROR_INVALID_DATA);
    std::vector<std::string> matching;
    for (const auto& instance : EnumInstances()) {
        const std::string key = EnumKey(instance);
        if (ReadDword(key, "Present").value_or(0) == 0)
            continue;
        const auto ids = ReadMultiString(key, "HardwareID");
        if (std::any_of(ids.begin(), ids.end(),
                        [&](const std::string& id) { return win::EqualNoCase(id, hardwareId); }))
            matching.push_back(instance);
    }
    if (matching.empty())
        return Bad(ERROR_NO_SUCH_DEVINST);
    // One decision for all matching devices: if a single one has an older version or none, each of
    // them is updated.
    bool better = (flags & INSTALLFLAG_FORCE) != 0;
    for (const auto& instance : matching) {
        // An error set for any matching device ends the call before the package is stored.
        if (DWORD error = ReadDword(EnumKey(instance), "UpdateError").value_or(0))
            return Bad(error);
        const auto driver = ReadString(EnumKey(instance), "Driver");
        const auto current =
            driver ? ReadString(std::string(kClass) + "\\" + *driver, "DriverVersion") : std::nullopt;
        const auto installed = current ? ParseVersion(*current) : std::nullopt;
        if (!installed || *ParseVersion(*version) > *installed)
            better = true;
    }
    // Returns FALSE with last error 0, which tells "nothing to update" apart from the failures
    // above.
    if (!better)
        return Bad(0);
    fs::path stored;
    // With noOverwrite false, a package that is already stored is reused instead of failing.
    if (DWORD error = StorePackage(fullInfPath, false, stored))
        return Bad(error);
    const std::string guidText = GuidText(*guid);
    bool restart = false;
    for (const auto& instance : matching) {
        const std::string key = EnumKey(instance);
        auto driver = ReadString(key, "Driver");
        // A driver key under the same class is kept. A device with no driver, or one under another
        // class, gets the first free number below the new class.
        if (!driver || driver->rfind(guidText, 0) != 0) {
            // Read again for each device, because the previous round may have added a key: two new
            // devices get 0000 and 0001.
            const auto used = SubKeys(std::string(kClass) + "\\" + guidText);
            for (unsigned n = 0;; ++n) {
                char number[16];
                std::snprintf(number, sizeof number, "%04u", n);
                if (std::none_of(used.begin(), used.end(),
                                 [&](const std::string& u) { return u == number; })) {
                    driver = guidText + "\\" + number;
                    break;
                }
            }
        }
        const std::string driverKey = std::string(kClass) + "\\" + *driver;
        const std::string infName = stored.filename().string();
        // The driver key is filled before the device's Driver value points to it, so a failure in
        // between leaves no device pointing to an unwritten key.
        if (!WriteValue(driverKey, "DriverVersion", REG_SZ, version->c_str(),
                        static_cast<DWORD>(version->size() + 1)) ||
            !WriteValue(driverKey, "InfPath", REG_SZ, infName.c_str(),
                        static_cast<DWORD>(infName.size() + 1)) ||
            !WriteValue(key, "Driver", REG_SZ, driver->c_str(), static_cast<DWORD>(driver->size() + 1)) ||
            !WriteValue(key, "ClassGUID", REG_SZ, guidText.c_str(),
                        static_cast<DWORD>(guidText.size() + 1)))
            return Bad(ERROR_ACCESS_DENIED);
        // One device in use is enough to ask for a restart; its new values are written all the
        // same.
        restart = restart || ReadDword(key, "InUse").value_or(0) != 0;
    }
    if (rebootRequired != nullptr)
        *rebootRequired = restart ? TRUE : FALSE;
    return TRUE;
}
