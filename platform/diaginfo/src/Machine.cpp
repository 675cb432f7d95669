/*
 * Collects the facts behind the diagnostic entries: the system and its versions, the suite's
 * files, the PIN cache service, and pcscd with its readers and drivers. Driver records come from
 * two sources, reader.conf files and driver bundles, and are joined to the readers pcscd reports
 * by the start of the reader's name. Nothing is cached, so each call reads the machine afresh. The
 * callers get records or finished text, with gaps shown as a placeholder or left as an empty path.
 */
#include "Machine.h"

#include "Pcsc.h"

#include "win/access.h"
#include "win/services.h"
#include "win/verres.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace diaginfo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotAvailable = "Not available";

// The deliverables of the suite, as they are named on Linux.
constexpr const char* kDeliverables[] = {
    "libvrlCk.so",        "libvrlCmPC.so",     "libvrlScUnblock.so", "libvrlHGina.so",     "libvrlGina.so",
    "vrlCCam",            "libvrlCamNotify.so", "libvrlCertProp.so", "vrlCertPropUI",      "vrlKSV",
    "libvrlZeph.so",      "libvrlCB.so",       "libvrlCMB.so",       "vrlConfig",          "vrlEtUpd.so",
    "vrlDiag",            "libvrlCspDiag.so",  "libvrlCkDiag.so",    "libvrlIOPDiag.so",   "libvrlCDiag.so",
    "vrlSysTray",         "vrlScMon",          "libvrlCPKCS12.so",   "vrlPKCS12",          "vrlCSPReg",
    "vrlCAMTimeout",      "vrlGINAReg",        "msiAssist",          "libyvellinstall.so", "libLOG.so",
};

// Deliverables of the product that this suite does not make (no GINA, no
// PIN-cache service and its notification package, no unblock dialog library).
constexpr std::string_view kNotBuilt[] = {"libvrlScUnblock.so", "libvrlGina.so", "vrlCCam", "libvrlCamNotify.so"};

// Searched in this order by BaseComponentFiles; the first folder holding pcscd wins.
constexpr const char* kDaemonFolders[] = {"/usr/sbin", "/sbin", "/usr/local/sbin"};

// A file that cannot be opened gives an empty string, in which Plist finds no keys.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The error_code form makes a missing or unreachable path a plain false instead of an exception.
// Links are followed, so a link to a regular file counts.
bool IsFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A driver bundle's Info.plist: the string, or the strings of the array, after a key.
struct Plist {
    std::string text;

    // Searches the text rather than parsing the XML, so a key must be written exactly as
    // <key>name</key>. Values come back in document order and without decoding of entities; an
    // unknown key gives an empty list.
    std::vector<std::string> Values(const std::string& key) const
    {
        std::vector<std::string> values;
        std::size_t at = text.find("<key>" + key + "</key>");
        if (at == std::string::npos)
            return values;
        // Skips the key element itself, the name plus 11 characters for <key> and </key>, and
        // stops at the tag that opens the value.
        at = text.find('<', at + key.size() + 11);
        if (at == std::string::npos)
            return values;
        const bool array = text.compare(at, 7, "<array>") == 0;
        // The end keeps the search inside this value; without it an array would run on into the
        // strings of later keys.
        const std::size_t end = array ? text.find("</array>", at) : text.find("</string>", at) + 9;
        for (std::size_t open = text.find("<string>", at); open != std::string::npos && open < end;
             open = text.find("<string>", open + 8)) {
            const std::size_t close = text.find("</string>", open);
            if (close == std::string::npos)
                break;
            // Both offsets are the 8 characters of <string>: the text starts behind the tag, and
            // its length is the distance between the tags less those 8.
            values.push_back(text.substr(open + 8, close - open - 8));
            if (!array)
                break;
        }
        return values;
    }
    std::string Value(const std::string& key) const
    {
        auto values = Values(key);
        return values.empty() ? std::string() : values.front();
    }
};

// One driver as either source describes it. Fields a source does not supply stay empty, such as
// device for bundles or manufacturer and product for reader.conf, and are later shown as not
// available.
struct Driver {
    fs::path library;
    std::string version;
    std::string manufacturer;
    std::string product;
    fs::path configuration;
    std::string device;
    std::vector<std::string> names; // reader names start with one of them
};

// Follows links to the real file first, since the configured name is often a short link. A target
// libx.so.1.4.2 gives 1.4.2; a name without .so. and a number, or a missing file, gives an empty
// string.
std::string VersionFromFileName(const fs::path& library)
{
    std::error_code error;
    const std::string name = fs::canonical(library, error).filename().string();
    const std::size_t at = name.find(".so.");
    return error || at == std::string::npos ? std::string() : name.substr(at + 4);
}

// Serial drivers from pcscd's reader.conf files.
std::vector<Driver> ConfiguredDrivers()
{
    std::vector<Driver> drivers;
    std::vector<fs::path> files;
    std::error_code error;
    // A missing folder sets error and the loop ends before its first step, which is no failure
    // here.
    for (fs::directory_iterator it("/etc/reader.conf.d", error), end; !error && it != end; it.increment(error))
        files.push_back(it->path());
    // Directory order is unspecified, so the files are sorted for a stable result. The main file
    // goes in front afterwards, so sorting cannot move it.
    std::sort(files.begin(), files.end());
    files.insert(files.begin(), "/etc/reader.conf");
    for (const auto& file : files) {
        std::ifstream in(file);
        Driver driver;
        // Closes the record being read. One without both a library and a name is dropped, and the
        // record is reset either way so nothing leaks into the next.
        auto flush = [&] {
            if (!driver.library.empty() && !driver.names.empty()) {
                driver.configuration = file;
                driver.version = VersionFromFileName(driver.library);
                drivers.push_back(driver);
            }
            driver = Driver{};
        };
        for (std::string line; std::getline(in, line);) {
            // The first word is the keyword and the rest of the line the value, spaces included:
            // FRIENDLYNAME "Serial Reader" gives Serial Reader once the quotes are off. Blank
            // lines and comments match no keyword.
            std::istringstream words(line);
            std::string keyword;
            words >> keyword;
            std::string value;
            std::getline(words >> std::ws, value);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // FRIENDLYNAME starts a new record, so it has to flush the previous one before storing
            // its own name.
            if (keyword == "FRIENDLYNAME") {
                flush();
                driver.names = {value};
            } else if (keyword == "DEVICENAME") {
                driver.device = value;
            } else if (keyword == "LIBPATH") {
                driver.library = value;
            }
        }
        // The last record of a file has no following FRIENDLYNAME to close it.
        flush();
    }
    return drivers;
}

std::vector<fs::path> Bundles()
{
    std::vector<fs::path> bundles;
    std::error_code error;
    // Subfolders without the .bundle extension, such as the serial one that BaseComponentFiles
    // reads itself, are passed over.
    for (fs::directory_iterator it(DIAGINFO_DRIVER_FOLDER, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".bundle")
            bundles.push_back(it->path());
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

// Builds one record per bundle from its Info.plist. One bundle can serve many reader models, so
// names takes the whole array while the other keys take a single value.
std::vector<Driver> BundleDrivers()
{
    std::vector<Driver> drivers;
    for (const auto& bundle : Bundles()) {
        Driver driver;
        driver.configuration = bundle / "Contents" / "Info.plist";
        const Plist plist{ReadFile(driver.configuration)};
        driver.library = bundle / "Contents" / "Linux" / plist.Value("CFBundleExecutable");
        driver.version = plist.Value("CFBundleShortVersionString");
        // The short version string is preferred, and the bundle version stands in when it is
        // absent or empty.
        if (driver.version.empty())
            driver.version = plist.Value("CFBundleVersion");
        driver.manufacturer = plist.Value("ifdManufacturerString");
        driver.product = plist.Value("ifdProductString");
        driver.names = plist.Values("ifdFriendlyName");
        drivers.push_back(driver);
    }
    return drivers;
}

// Picks the driver with the longest name that the reader's name starts with. For a reader "ACME
// Reader X 00 00", "ACME Reader X" beats "ACME Reader". On equal length the earlier driver stays.
// The result points into drivers, which must outlive it and stay unchanged; null means no match.
const Driver* DriverOf(const std::vector<Driver>& drivers, const std::string& reader)
{
    const Driver* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& driver : drivers)
        for (const auto& name : driver.names)
            if (!name.empty() && reader.compare(0, name.size(), name) == 0 && name.size() > bestLength) {
                best = &driver;
                bestLength = name.size();
            }
    return best;
}

std::string OrNotAvailable(const std::string& text) { return text.empty() ? kNotAvailable : text; }
// An absent value and an empty one end up the same: both go through the string overload as empty
// text.
std::string OrNotAvailable(const std::optional<std::string>& text) { return OrNotAvailable(text.value_or("")); }

// The upper 16 bits are the channel type and the lower 16 the number. For USB the number splits
// into bus and device, so 0x00200105 reads "USB bus 1 device 5", while 0x00010002 reads "Serial
// 0x0002".
std::string ChannelText(const std::optional<std::uint32_t>& channel)
{
    if (!channel)
        return kNotAvailable;
    const std::uint32_t type = *channel >> 16;
    const std::uint32_t number = *channel & 0xFFFF;
    char text[64];
    if (type == 0x20) {
        std::snprintf(text, sizeof text, "USB bus %u device %u", number >> 8, number & 0xFF);
        return text;
    }
    const char* name = type == 0x01 ? "Serial" : type == 0x02 ? "Parallel" : type == 0x04 ? "PS/2"
                     : type == 0x08 ? "SCSI" : type == 0x10 ? "IDE" : "Channel";
    std::snprintf(text, sizeof text, "%s 0x%04X", name, number);
    return text;
}

std::string OsName()
{
    // The second file is tried when the first is missing or names no system. Within a file
    // PRETTY_NAME goes before NAME.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::map<std::string, std::string> values;
        for (std::string line; std::getline(in, line);) {
            const std::size_t equals = line.find('=');
            // A line without an equals sign is skipped first, which also covers empty lines, so
            // line[0] is there to be read.
            if (equals == std::string::npos || line[0] == '#')
                continue;
            std::string value = line.substr(equals + 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            values[line.substr(0, equals)] = value;
        }
        if (!values["PRETTY_NAME"].empty())
            return values["PRETTY_NAME"];
        if (!values["NAME"].empty())
            return values["NAME"];
    }
    return "Linux";
}

// The installed package's version as dpkg records it.
std::optional<std::string> PackageVersion(const std::string& package)
{
    std::ifstream in("/var/lib/dpkg/status");
    bool ours = false;
    bool installed = false;
    std::string version;
    for (std::string line; std::getline(in, line);) {
        // Packages are separated by blank lines, so a blank line is where a record is complete and
        // can be judged; the flags are then cleared for the next.
        if (line.empty()) {
            if (ours && installed && !version.empty())
                return version;
            ours = installed = false;
            version.clear();
        } else if (line.rfind("Package: ", 0) == 0) {
            ours = line.substr(9) == package;
        } else if (line.rfind("Status: ", 0) == 0) {
            // The leading space matters: "install ok installed" matches, while "not-installed" and
            // "half-installed" do not.
            installed = line.find(" installed") != std::string::npos;
        } else if (line.rfind("Version: ", 0) == 0) {
            version = line.substr(9);
        }
    }
    // Covers a last record that is not followed by a blank line.
    if (ours && installed && !version.empty())
        return version;
    return std::nullopt;
}

// Prefers the version of the installed package; the one from the headers this was built with is
// the fallback.
std::string PcscLiteVersion() { return PackageVersion("libpcsclite1").value_or(pcsc::HeaderVersion()); }

// Returns the product version of the first suite file that is found and carries version
// information, in the order of the deliverables. Files without it are passed over; with none left
// there is no value.
std::optional<std::string> SuiteVersion(const std::vector<fs::path>& folders)
{
    for (const auto& file : MiddlewareFiles(folders)) {
        if (file.path.empty())
            continue;
        const std::string path = file.path.string();
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        std::vector<char> block(size);
        void* value = nullptr;
        UINT length = 0;
        // The size is tested first, so an empty block is not queried. The length check makes sure
        // the whole fixed structure is there before it is read.
        if (!size || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())
            || !VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
            continue;
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        char text[64];
        // Each 32-bit half holds two numbers, the higher one on top: 0x00020005 and 0x00010000
        // give 2.5.1.0. The structure lies inside block, so it is formatted before block goes
        // away.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", fixed->dwProductVersionMS >> 16,
                      fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                      fixed->dwProductVersionLS & 0xFFFF);
        return text;
    }
    return std::nullopt;
}

// Closes a service handle at the end of its scope and tolerates null. A copy would close the same
// handle twice, so keep it a local that is not copied.
struct ServiceHandle {
    SC_HANDLE handle;
    ~ServiceHandle()
    {
        if (handle)
            CloseServiceHandle(handle);
    }
};

const char* StartTypeName(DWORD type)
{
    switch (type) {
    case SERVICE_BOOT_START: return "boot";
    case SERVICE_SYSTEM_START: return "system";
    case SERVICE_AUTO_START: return "automatic";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "unknown";
    }
}

const char* StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continuing";
    case SERVICE_PAUSE_PENDING: return "pausing";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
    }
}

} // namespace

// Returns an entry for each deliverable, found or not; an empty path means not found. The third
// member separates files this suite does not build from files that are missing.
std::vector<FileEntry> MiddlewareFiles(const std::vector<fs::path>& folders)
{
    std::vector<FileEntry> files;
    for (const char* name : kDeliverables) {
        // kNotBuilt holds string views, so this compares the characters of the names and not their
        // addresses.
        FileEntry entry{name, {}, std::find(std::begin(kNotBuilt), std::end(kNotBuilt), name) != std::end(kNotBuilt)};
        // An empty folder is skipped, since joining it with the name would search the current
        // directory.
        for (const auto& folder : folders)
            if (!folder.empty() && IsFile(folder / name)) {
                entry.path = folder / name;
                break;
            }
        files.push_back(entry);
    }
    return files;
}

std::vector<FileEntry> BaseComponentFiles()
{
    std::vector<FileEntry> files;
    files.push_back({"libpcsclite.so.1", pcsc::LibraryPath()});
    FileEntry daemon{"pcscd", {}};
    for (const char* folder : kDaemonFolders)
        if (IsFile(fs::path(folder) / "pcscd")) {
            daemon.path = fs::path(folder) / "pcscd";
            break;
        }
    files.push_back(daemon);

    // Each driver file once, under the first name that reaches it.
    std::set<fs::path> seen;
    // Identity is judged by the resolved path, so two links to one library count once, while the
    // path listed is the one first used. A library that cannot be resolved is still listed, with
    // an empty path, so a broken configuration shows up.
    auto add = [&](const fs::path& library) {
        std::error_code error;
        const fs::path real = fs::canonical(library, error);
        if (error)
            files.push_back({library.string(), {}});
        else if (seen.insert(real).second)
            files.push_back({library.string(), library});
    };
    for (const auto& driver : BundleDrivers())
        add(driver.library);
    std::vector<fs::path> serial;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(DIAGINFO_DRIVER_FOLDER) / "serial", error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().find(".so") != std::string::npos)
            serial.push_back(it->path());
    std::sort(serial.begin(), serial.end());
    for (const auto& library : serial)
        add(library);
    for (const auto& driver : ConfiguredDrivers())
        add(driver.library);
    return files;
}

std::vector<std::string> ReaderNameList()
{
    std::vector<std::string> names;
    // The loop keeps the temporary snapshot alive because readers is a member accessed directly;
    // routing it through a function that returns a reference would end that.
    for (const auto& reader : pcsc::Take(false).readers)
        names.push_back(reader.name);
    return names;
}

std::vector<ReaderInfo> ReaderInfos()
{
    // Configured drivers come first, so DriverOf prefers them when a bundle has a name of the same
    // length.
    std::vector<Driver> drivers = ConfiguredDrivers();
    for (auto& driver : BundleDrivers())
        drivers.push_back(std::move(driver));
    std::vector<ReaderInfo> infos;
    for (const auto& reader : pcsc::Take(true).readers) {
        // Safe to hold across the loop body because the driver list is complete by now; growing it
        // would move its elements. Null leaves each driver field as not available.
        const Driver* driver = DriverOf(drivers, reader.name);
        ReaderInfo info;
        info.device = {{{"Reader Name", reader.name},
                        {"Vendor", OrNotAvailable(reader.vendor)},
                        {"Vendor IFD Version", OrNotAvailable(reader.ifdVersion)},
                        {"Serial Number", OrNotAvailable(reader.serial)},
                        {"Channel", ChannelText(reader.channel)},
                        {"Device", OrNotAvailable(driver ? driver->device : std::string())}}};
        info.driver = {{{"Driver", OrNotAvailable(driver ? driver->library.string() : std::string())},
                        {"Driver Version", OrNotAvailable(driver ? driver->version : std::string())},
                        {"Manufacturer", OrNotAvailable(driver ? driver->manufacturer : std::string())},
                        {"Product", OrNotAvailable(driver ? driver->product : std::string())},
                        {"Configuration", OrNotAvailable(driver ? driver->configuration.string() : std::string())}}};
        infos.push_back(info);
    }
    return infos;
}

std::string Summary(const std::vector<fs::path>& folders)
{
    return SummaryText({{"Operating System", OsName()}},
                       {{"Videvov Client", SuiteVersion(folders)}, {"pcsc-lite", PcscLiteVersion()}});
}

std::string CamState()
{
    const std::string heading = std::string("PIN cache service (RAZ) ") + kPinCacheService;
    // The service handle is declared after the manager and so is closed before it. A manager that
    // cannot be opened and a service that cannot be opened both end in "Not installed".
    ServiceHandle manager{OpenSCManagerA(nullptr, nullptr, GENERIC_READ)};
    ServiceHandle service{manager.handle ? OpenServiceA(manager.handle, kPinCacheService, GENERIC_READ) : nullptr};
    if (!service.handle)
        return heading + "\nNot installed";
    DWORD needed = 0;
    // The first call passes no buffer and is made only to learn the size needed.
    QueryServiceConfigA(service.handle, nullptr, 0, &needed);
    // The strings the structure points to are stored behind it in the same buffer, so the buffer
    // must exceed the structure and outlive the use of config. The maximum still gives room for
    // the structure if no size came back.
    std::vector<char> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGA)));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    SERVICE_STATUS status{};
    std::string text = heading;
    // Configuration and state are queried separately, so when one fails the text still carries the
    // other.
    if (QueryServiceConfigA(service.handle, config, static_cast<DWORD>(buffer.size()), &needed)) {
        text += std::string("\nName  ") + Field(config->lpDisplayName ? config->lpDisplayName : "");
        text += std::string("\nStart type  ") + StartTypeName(config->dwStartType);
        text += std::string("\nProgram  ") + Field(config->lpBinaryPathName ? config->lpBinaryPathName : "");
    }
    if (QueryServiceStatus(service.handle, &status))
        text += std::string("\nState  ") + StateName(status.dwCurrentState);
    return text;
}

std::string ScrmState()
{
    const pcsc::Snapshot snapshot = pcsc::Take(false);
    // No answer is told apart from an answer with no readers, which reads "0 readers".
    if (!snapshot.answers)
        return "The smart card resource manager (pcscd) does not answer\n" + Field(snapshot.error);
    return "The smart card resource manager (pcscd) answers\n" + std::to_string(snapshot.readers.size())
           + (snapshot.readers.size() == 1 ? " reader" : " readers");
}

std::string ScrmReaderInfo()
{
    const pcsc::Snapshot snapshot = pcsc::Take(false);
    std::vector<Pair> pairs;
    for (const auto& reader : snapshot.readers) {
        // Each reader gives two pairs, its name with the state and then its ATR, so the order of
        // insertion is the order of the text. An empty ATR, as without a card, reads "none".
        pairs.push_back({reader.name, pcsc::StateWords(reader.state)});
        pairs.push_back({"ATR", reader.atr.empty() ? std::string("none") : HexBytes(reader.atr)});
    }
    return ReaderStateText({"Smart Card Resource Manager", snapshot.answers ? "pcscd answers" : "pcscd does not answer",
                            snapshot.error.empty() ? "No error" : snapshot.error, "pcsc-lite " + PcscLiteVersion(),
                            "Readers " + std::to_string(snapshot.readers.size()), "", "Reader and state   ATR"},
                           pairs);
}

} // namespace diaginfo
