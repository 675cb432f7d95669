/*
 * Installs or updates three driver packages through SetupAPI and logs each step beside the
 * library. The entry call first directs the log and checks for administrator rights, then looks
 * for the reader device to choose between a first installation and an update. Each package is
 * opened as a CInfPackage, which yields the class and hardware id used to find its devices. A zero
 * code means success; the first failure stops the remaining steps and comes back to the caller as
 * 4. Restart requests from the steps gather in one process-wide flag.
 */
#include "yvellinstall/yvellinstall.h"

#include "ErrorNames.h"

#include "trace/trace.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/messages.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/setupapi.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace yvell {
namespace {

// One less than the buffer in Line, which also needs room for the closing null.
constexpr std::size_t kLineMax = 511;

// Steps set this to 1 and none clears it, so one request for a restart outlasts the steps that
// follow, and later calls in the same process.
std::atomic<std::int32_t> gReboot{0};

// printf into at most 511 characters; a cut line keeps its line end.
__attribute__((format(printf, 1, 2))) std::string Line(const char* format, ...) {
    char buffer[kLineMax + 1];
    va_list args;
    va_start(args, format);
    // The result is the length the full text would have had, not what fitted. For 600 characters
    // the buffer holds 511, and the last of them becomes the line end when the format closes with
    // one.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return {};
    std::size_t length = static_cast<std::size_t>(n);
    if (length > kLineMax) {
        length = kLineMax;
        const std::size_t end = std::strlen(format);
        if (end > 0 && format[end - 1] == '\n')
            buffer[length - 1] = '\n';
    }
    return std::string(buffer, length);
}

// Changes ASCII letters alone, so comparing hardware ids does not depend on the locale.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A call can fail and leave the last error at 0, which callers here would take for success; the
// fallback prevents that. Use it straight after the failed call, before another call changes the
// code.
DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

} // namespace

// System text comes first and is shown with the decimal code. Setup codes have no such text and go
// out as eight hex digits, with their name when the table has one: ERROR_LINE_NOT_FOUND is printed
// as E0000102.
void LogSetupError(const std::string& prefix, DWORD code) {
    std::string line;
    if (const char* text = win::SystemMessage(code))
        line = Line("%s Error %d (%s)\n", prefix.c_str(), static_cast<int>(code), text);
    else if (const char* name = SetupErrorName(code))
        line = Line("%s Error %8.8lX (%s)\n", prefix.c_str(), static_cast<unsigned long>(code), name);
    else
        line = Line("%s Error %8.8lX\n", prefix.c_str(), static_cast<unsigned long>(code));
    if (!line.empty())
        LogErr(line.c_str());
}

struct HardwareIdRecord {
    // May be empty even after a successful read, when the model line has no third field.
    std::string hardwareId;
    std::string manufacturer;
    std::string description;
    bool found = false;
};

// Owns the open INF and the device list of the latest search. Open must succeed before
// ReadHardwareId or Search, which need its handle and class. Copying is barred because two copies
// would release the same handles.
class CInfPackage {
public:
    // SetupAPI rejects a device structure whose size field is not filled in.
    explicit CInfPackage(std::string path) : path_(std::move(path)) { device_.cbSize = sizeof device_; }
    // Each handle is tested by itself, so an object whose Open failed halfway is released
    // correctly too.
    ~CInfPackage() {
        if (devices_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(devices_);
        if (inf_ != INVALID_HANDLE_VALUE)
            SetupCloseInfFile(inf_);
    }
    CInfPackage(const CInfPackage&) = delete;
    CInfPackage& operator=(const CInfPackage&) = delete;

    const std::string& Path() const { return path_; }
    const GUID& ClassGuid() const { return classGuid_; }
    const std::string& ClassName() const { return className_; }

    DWORD Open() {
        inf_ = SetupOpenInfFileA(path_.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
        if (inf_ == INVALID_HANDLE_VALUE)
            return LastErrorOr(ERROR_INVALID_DATA);
        char name[64];
        if (!SetupDiGetINFClassA(path_.c_str(), &classGuid_, name, sizeof name, nullptr))
            return LastErrorOr(ERROR_INVALID_DATA);
        className_ = name;
        static constexpr GUID kNull{};
        // An INF may name its class without giving the GUID, and the query then leaves it zero.
        // The GUID is looked up by name, since both the search and the creation of a device depend
        // on it.
        if (std::memcmp(&classGuid_, &kNull, sizeof kNull) == 0) {
            DWORD count = 0;
            SetupDiClassGuidsFromNameA(name, &classGuid_, 1, &count);
        }
        return 0;
    }

    // Field `index` of the line; the code of the failure.
    static DWORD Field(INFCONTEXT& context, DWORD index, std::string& out) {
        // The first call asks for the size alone and the second fetches the text. Index 0 is the
        // key to the left of the equals sign; values count from 1.
        DWORD size = 0;
        if (!SetupGetStringFieldA(&context, index, nullptr, 0, &size))
            return LastErrorOr(ERROR_INVALID_DATA);
        std::vector<char> buffer(size + 1);
        if (!SetupGetStringFieldA(&context, index, buffer.data(), size + 1, &size))
            return LastErrorOr(ERROR_INVALID_DATA);
        out = buffer.data();
        return 0;
    }

    // Follows the INF in two hops. The first line of [Manufacturer] names the models section, and
    // that section's first line gives the rest: for "Reader = Inst, ABC" the description is
    // "Reader" and the hardware id "ABC". Later manufacturers and models are not looked at.
    DWORD ReadHardwareId(HardwareIdRecord& record) {
        INFCONTEXT context{};
        if (!SetupFindFirstLineA(inf_, "Manufacturer", nullptr, &context))
            return LastErrorOr(ERROR_LINE_NOT_FOUND);
        std::string models;
        if (DWORD error = Field(context, 0, record.manufacturer))
            return error;
        if (DWORD error = Field(context, 1, models))
            return error;
        INFCONTEXT model{};
        if (!SetupFindFirstLineA(inf_, models.c_str(), nullptr, &model))
            return LastErrorOr(ERROR_LINE_NOT_FOUND);
        std::string install;
        if (DWORD error = Field(model, 0, record.description))
            return error;
        if (DWORD error = Field(model, 1, install))
            return error;
        // A missing id is not an error; it is recorded as empty.
        if (Field(model, 2, record.hardwareId) != 0)
            record.hardwareId.clear();
        description_ = record.description;
        record.found = true;
        return 0;
    }

    static DWORD HardwareIdOf(HDEVINFO set, SP_DEVINFO_DATA& device, std::string& first) {
        std::vector<BYTE> buffer(64);
        DWORD type = 0, needed = 0;
        while (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), &needed)) {
            const DWORD error = GetLastError();
            if (error != ERROR_INSUFFICIENT_BUFFER)
                return error;
            // The buffer at least doubles, so the loop advances even if the reported size is too
            // small. With 64 bytes and 100 needed it grows to 130.
            buffer.resize(std::max<std::size_t>(needed, buffer.size() * 2) + 2);
        }
        // The property is a list of strings, each closed by a null. Reading up to the first null
        // takes the first id, and the added byte ends the text even if the data has no null.
        buffer.push_back(0);
        first = reinterpret_cast<const char*>(buffer.data());
        return 0;
    }

    // 0 when a present device of the class carries the id (and, when asked,
    // the package's driver version); else 0x103 or the failing step's code.
    DWORD Search(const std::string& id, bool compareVersion) {
        // A repeated search replaces the list, so the old one is released first.
        if (devices_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(devices_);
        devices_ = SetupDiGetClassDevsA(&classGuid_, nullptr, nullptr, DIGCF_PRESENT);
        if (devices_ == INVALID_HANDLE_VALUE)
            return LastErrorOr(ERROR_INVALID_DATA);
        // Both sides are put in upper case, and the id may stand anywhere in the device's first
        // id: "yvellbus" also matches "ROOT\YVELLBUS".
        const std::string wanted = Upper(id);
        for (DWORD index = 0;; ++index) {
            device_.cbSize = sizeof device_;
            if (!SetupDiEnumDeviceInfo(devices_, index, &device_)) {
                const DWORD error = GetLastError();
                // Running out of devices gives 0x103, meaning not found. A last error of 0 is
                // treated alike, because returning 0 would report a match.
                return error == ERROR_NO_MORE_ITEMS || error == 0 ? ERROR_NO_MORE_ITEMS : error;
            }
            std::string first;
            if (DWORD error = HardwareIdOf(devices_, device_, first))
                return error;
            if (Upper(first).find(wanted) == std::string::npos)
                continue;
            // The first matching device decides the result. CompareVersion relies on device_ still
            // standing at that match.
            return compareVersion ? CompareVersion() : 0;
        }
    }

private:
    // Compares the version in the device's registry key with the one in the INF. Equal gives 0;
    // any difference, older or newer, gives the same code as a device that was not found, so the
    // caller updates in both cases.
    DWORD CompareVersion() {
        char driver[256] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(devices_, &device_, SPDRP_DRIVER, nullptr,
                                               reinterpret_cast<BYTE*>(driver), sizeof driver - 1,
                                               nullptr))
            return LastErrorOr(ERROR_INVALID_DATA);
        // The driver property holds the class GUID and a number, which together form the path
        // below the Class key.
        const std::string keyName = std::string("System\\CurrentControlSet\\Control") + "\\Class\\" + driver;
        HKEY key = nullptr;
        if (LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key))
            return static_cast<DWORD>(error);
        // Registry text need not end in a null. One byte more than the size offered stays zero and
        // closes it.
        char installed[257] = {};
        DWORD size = 256, type = 0;
        const LONG read = RegQueryValueExA(key, "DriverVersion", nullptr, &type,
                                           reinterpret_cast<BYTE*>(installed), &size);
        // Closed before the result is looked at, so the failure path does not leak the key.
        RegCloseKey(key);
        if (read != ERROR_SUCCESS)
            return static_cast<DWORD>(read);
        INFCONTEXT context{};
        if (!SetupFindFirstLineA(inf_, "Version", "DriverVer", &context))
            return LastErrorOr(ERROR_LINE_NOT_FOUND);
        char package[257] = {};
        // DriverVer holds a date and then the version, so the version is field 2.
        if (!SetupGetStringFieldA(&context, 2, package, 256, nullptr))
            return LastErrorOr(ERROR_INVALID_DATA);
        int a[4], b[4];
        if (std::sscanf(installed, "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) != 4 ||
            std::sscanf(package, "%d.%d.%d.%d", &b[0], &b[1], &b[2], &b[3]) != 4)
            return ERROR_SECTION_NOT_FOUND;
        return std::equal(a, a + 4, b) ? 0 : ERROR_NO_MORE_ITEMS;
    }

    std::string path_;
    std::string className_;
    std::string description_;
    HINF inf_ = INVALID_HANDLE_VALUE;
    GUID classGuid_{};
    HDEVINFO devices_ = INVALID_HANDLE_VALUE;
    // The device at which the latest search stopped; it belongs to the list in devices_.
    SP_DEVINFO_DATA device_{};
};

// Creates a device that no hardware reports and installs its driver. If the driver step fails
// after registration, the destructor removes the device again, so no driverless entry is left. It
// holds the package by reference, so the package must outlive it.
class CRootDevice {
public:
    CRootDevice(CInfPackage& package, std::string hardwareId)
        : package_(package), hardwareId_(std::move(hardwareId)) {
        device_.cbSize = sizeof device_;
    }
    ~CRootDevice() {
        // The removal needs the device in its list, so it must come before the list is destroyed.
        if (registered_)
            SetupDiCallClassInstaller(DIF_REMOVE, set_, &device_);
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    CRootDevice(const CRootDevice&) = delete;
    CRootDevice& operator=(const CRootDevice&) = delete;

    DWORD Install() {
        set_ = SetupDiCreateDeviceInfoList(&package_.ClassGuid(), nullptr);
        if (set_ == INVALID_HANDLE_VALUE)
            return Fail("SetupDiCreateDeviceInfoList");
        std::string ids = hardwareId_;
        // The property is a list of strings, which needs a null after the id and another after the
        // list: "yvellbus" is written as 10 bytes.
        ids.append(2, '\0');
        if (!SetupDiCreateDeviceInfoA(set_, package_.ClassName().c_str(), &package_.ClassGuid(),
                                      nullptr, nullptr, DICD_GENERATE_ID, &device_) ||
            !SetupDiSetDeviceRegistryPropertyA(set_, &device_, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE*>(ids.data()),
                                               static_cast<DWORD>(hardwareId_.size() + 2)))
            return Fail("SetupDiCreateDeviceInfo or SetupDiSetDeviceRegistryProperty");
        if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set_, &device_))
            return Fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
        // From here until the driver is in place, leaving Install means that the device must be
        // removed.
        registered_ = true;
        BOOL restart = FALSE;
        // The force flag installs this package even where Windows holds its present driver to be
        // the better match.
        if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, hardwareId_.c_str(), package_.Path().c_str(),
                                                INSTALLFLAG_FORCE, &restart))
            return Fail("UpdateDriverForPlugAndPlayDevices ");
        if (restart)
            gReboot = 1;
        // The installation is complete; clearing the mark makes the destructor keep the device.
        registered_ = false;
        return 0;
    }

private:
    DWORD Fail(const char* prefix) {
        // Read before logging, which may change the last error. The caller gets this same value,
        // fixed before the destructor's cleanup runs.
        const DWORD error = GetLastError();
        LogSetupError(prefix, error);
        return error;
    }

    CInfPackage& package_;
    std::string hardwareId_;
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device_{};
    bool registered_ = false;
};

// Works in two passes. The first walks the devices of the class and sorts the matches: attached
// ones are noted, absent ones are marked for reinstallation. The second updates the attached ones
// in a single call, or registers the INF when there were marked devices and no update went
// through.
DWORD LocalUpdateDriver(CInfPackage& package, const std::string& hardwareId) {
    const std::string id = Upper(hardwareId);
    // Without the present flag the list includes devices that were once installed and are now
    // unplugged, which the walk below needs to find.
    HDEVINFO set = SetupDiGetClassDevsA(&package.ClassGuid(), nullptr, nullptr, 0);
    if (set == INVALID_HANDLE_VALUE)
        return 0xFFFFFFFFu;
    DWORD result = 0;
    bool attached = false, marked = false, updated = false;
    // A nonzero result ends the walk, so the "continue" after a failure leaves the loop instead of
    // going on to the next device.
    for (DWORD index = 0; result == 0; ++index) {
        SP_DEVINFO_DATA device{sizeof device};
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            break;
        std::string first;
        if (DWORD error = CInfPackage::HardwareIdOf(set, device, first)) {
            LogSetupError("Unable to get registry property for the device ", error);
            result = error;
            continue;
        }
        first = Upper(first);
        // The id must open the device's first id here, which is stricter than in Search:
        // "YVELLBUS" matches "YVELLBUS&REV" but not "ROOT\YVELLBUS".
        if (first.rfind(id, 0) != 0) {
            LogInfo(Line("Hardware IDs are different, Reference ID = %s, Found ID = %s ", id.c_str(),
                         first.c_str())
                        .c_str());
            continue;
        }
        ULONG status = 0, problem = 0;
        const CONFIGRET node = CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0);
        if (node == CR_SUCCESS) {
            LogInfo("Attached device found ... This device will be updated.");
            attached = true;
        } else if (node == CR_NO_SUCH_DEVINST) {
            LogInfo("Unattached device found ... Mark this device as reinstall.");
            DWORD flags = 0;
            if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_CONFIGFLAGS, nullptr,
                                                   reinterpret_cast<BYTE*>(&flags), sizeof flags,
                                                   nullptr)) {
                result = LastErrorOr(ERROR_INVALID_DATA);
                continue;
            }
            // The flags were read first so that the bits already set survive; writing the one bit
            // alone would clear them.
            flags |= CONFIGFLAG_REINSTALL;
            if (SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_CONFIGFLAGS,
                                                  reinterpret_cast<const BYTE*>(&flags), sizeof flags))
                marked = true;
            else
                result = LastErrorOr(ERROR_INVALID_DATA);
        } else {
            LogSetupError("CM_Get_DevNode_Status ", node);
            result = node;
        }
    }
    BOOL restart = FALSE;
    if (result == 0 && attached) {
        // The call works by hardware id, so one call serves all attached devices that carry it.
        if (UpdateDriverForPlugAndPlayDevicesA(nullptr, id.c_str(), package.Path().c_str(), 0,
                                               &restart)) {
            LogInfo(Line("Driver updated successfully for the device '%s'.", id.c_str()).c_str());
            updated = true;
        } else {
            const DWORD error = GetLastError();
            // A failure with no error code means that Windows kept the current driver. That counts
            // as success and returns at once, without the registration step below.
            if (error == 0) {
                LogWarn(Line("Found attached device(s)'%s', but the new driver was not better than "
                             "the current driver.",
                             id.c_str())
                            .c_str());
                SetupDiDestroyDeviceInfoList(set);
                return 0;
            }
            // A device may be unplugged between the walk and the update. That is not treated as a
            // failure, and the code goes on to the registration, which marked devices may still
            // need.
            if (error != ERROR_NO_SUCH_DEVINST) {
                LogSetupError(Line("Unexpected error found while trying to update the driver for the "
                                   "device '%s', ",
                                   id.c_str()),
                              error);
                SetupDiDestroyDeviceInfoList(set);
                return error;
            }
            LogInfo(Line("Unable to update the driver for the device '%s', no device is currently "
                         "attached to the system.",
                         id.c_str())
                        .c_str());
        }
    }
    if (restart)
        gReboot = 1;
    // Marked devices have no driver installed now, so the INF is copied to where Windows will find
    // it when they are plugged in again.
    if (result == 0 && marked && !updated) {
        if (SetupCopyOEMInfA(package.Path().c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr,
                             nullptr)) {
            LogInfo(Line("Driver pre-installation for device '%s' ... successfull !", id.c_str()).c_str());
        } else {
            result = LastErrorOr(ERROR_INVALID_DATA);
            LogSetupError(Line("Unable to pre-install the driver for the device '%s', ", id.c_str()),
                          result);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

namespace {

std::string ExtractPrefix(const std::string& path) {
    return Line("Unable to extract the device HardwareID from the INF file : %s, ", path.c_str());
}

} // namespace

// Each failure, such as an unreadable INF, counts as not installed. With the version comparison
// on, a present device with another version gives false as well.
bool IsDeviceInstalled(const std::string& path, bool compareVersion) {
    CInfPackage package(path);
    if (DWORD error = package.Open()) {
        LogSetupError("SetupOpenInfFile", error);
        return false;
    }
    HardwareIdRecord record;
    if (DWORD error = package.ReadHardwareId(record)) {
        LogSetupError(ExtractPrefix(path), error);
        return false;
    }
    return package.Search(record.hardwareId, compareVersion) == 0;
}

DWORD UpdateFromInf(const std::string& path, bool firstInstallation) {
    CInfPackage package(path);
    if (DWORD error = package.Open()) {
        LogSetupError("SetupOpenInfFile", error);
        return error;
    }
    HardwareIdRecord record;
    if (DWORD error = package.ReadHardwareId(record)) {
        LogSetupError(ExtractPrefix(path), error);
        return error;
    }
    if (!firstInstallation) {
        // A present device with the same version leaves nothing to do. Any other outcome, a failed
        // search included, goes on to the update.
        if (package.Search(record.hardwareId, true) == 0)
            return 0;
    } else if (record.hardwareId == "yvellbus") {
        CRootDevice root(package, record.hardwareId);
        return root.Install();
    }
    const DWORD result = LocalUpdateDriver(package, record.hardwareId);
    if (result != 0)
        LogSetupError("LocalUpdateDriver Returned ... ", result);
    return result;
}

namespace {

// Logs the step, runs the update and logs its outcome; the step's code.
DWORD UpdateStep(const std::string& path, const char* what) {
    LogInfo(Line("%s ...", what).c_str());
    // Steps of this kind are updates, so the package is skipped when its present device already
    // has the same version.
    if (DWORD error = UpdateFromInf(path, false)) {
        LogSetupError(Line("%s ... ", what), error);
        return error;
    }
    LogInfo(Line("%s ... successfull !", what).c_str());
    return 0;
}

} // namespace

// The reader alone decides the path. Without it this is a first installation: the reader's INF is
// registered and the bus device created. With another version, the three packages are updated one
// after another.
DWORD InstallDrivers(const std::string& folder) {
    const std::string reader = folder + "/yvellrdr.inf";
    const std::string bus = folder + "/yvellbus.inf";
    const std::string token = folder + "/yvell.inf";
    if (!IsDeviceInstalled(reader, false)) {
        LogInfo("No previous installation detected - First y-vell driver installation");
        LogInfo("y-vell reader driver pre-installation ...");
        // The reader's package is registered before the bus device is created, so Windows already
        // knows it should the bus bring up a reader.
        if (!SetupCopyOEMInfA(reader.c_str(), nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE, nullptr, 0,
                              nullptr, nullptr)) {
            const DWORD error = LastErrorOr(ERROR_INVALID_DATA);
            LogSetupError("y-vell reader driver pre-installation ... ", error);
            return error;
        }
        LogInfo("y-vell reader driver pre-installation ... successfull !");
        LogInfo("y-vell bus driver installation ...");
        if (DWORD error = UpdateFromInf(bus, true)) {
            LogSetupError("y-vell bus driver pre-installation ... ", error);
            return error;
        }
        LogInfo("y-vell bus driver installation ... successfull !");
        return 0;
    }
    // A reader at the package's version stands for the whole set; the bus and token versions are
    // not compared in that case.
    if (IsDeviceInstalled(reader, true))
        return 0;
    LogInfo("Previous installation detected - Update the current drivers");
    // The order is token, reader, bus. A failed step returns its code at once, and the steps after
    // it are not tried.
    if (DWORD error = UpdateStep(token, "y-vell device driver update"))
        return error;
    if (DWORD error = UpdateStep(reader, "y-vell reader driver update"))
        return error;
    return UpdateStep(bus, "y-vell bus driver update");
}

namespace {

// The folder of this library's own file.
std::string OwnFolder() {
    // The address of an exported function tells the loader which file it came from. Without an
    // answer, or with a name that has no slash, the current folder is used.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&yvellInstall), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string file = info.dli_fname;
    const auto slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

} // namespace
} // namespace yvell

using namespace yvell;

extern "C" BOOL hasAdminRights() {
    // Builds the identifier of the Administrators group, S-1-5-32-544: the NT authority and two
    // further parts, hence the count of 2.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &admins))
        return FALSE;
    BOOL member = FALSE;
    // The null token means the caller's own. A failed check counts as no membership, so doubt
    // refuses the installation.
    if (!CheckTokenMembership(nullptr, admins, &member))
        member = FALSE;
    FreeSid(admins);
    return member;
}

extern "C" std::int32_t yvellInstall(std::int32_t* reboot) {
    const std::string folder = OwnFolder();
    // Comes before the first log call, so that the messages go to the library's own folder.
    TraceSetProperties(folder.c_str(), "yvellinstall");
    if (!hasAdminRights()) {
        LogErr("The y-vell installer process has no administration privileges. Installation stopped.");
        // Returns before *reboot is written, so the caller's value stays as it was.
        return 3;
    }
    LogInfo("The y-vell installer process has administration privileges.");
    LogInfo(Line("Installation source directory : %s", folder.c_str()).c_str());
    DWORD result = InstallDrivers(folder);
    if (result == 0) {
        const std::string token = folder + "/yvell.inf";
        // With no token plugged in, its INF is registered now, so that Windows has a driver when
        // one is inserted later. This follows both the first installation and the update.
        if (!IsDeviceInstalled(token, false) &&
            !SetupCopyOEMInfA(token.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr))
            result = LastErrorOr(ERROR_INVALID_DATA);
    }
    // Written after a failure too, since an earlier step may already have asked for a restart.
    if (reboot != nullptr)
        *reboot = gReboot.load();
    return result == 0 ? 0 : 4;
}
