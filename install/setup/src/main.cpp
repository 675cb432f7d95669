// videvov-setup: sets up an installed suite under its root (VIDEVOV_ROOT), as
// the suite's installer does, and undoes that with --undo.
//
// The installation is the folder above the program's own (bin/..): programs
// in bin, libraries in lib/videvov. The setup links every library into
// <root>/lib, runs the installation tools, registers the COM servers and
// writes the machine settings. What it added to the machine registry (keys
// and values that were not there before) and the links it made are listed in
// <root>/setup/added, so that --undo removes those and nothing else. A run
// again adds what is missing and keeps what is there.
#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/root.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProduct = "SOFTWARE\\Vorlent\\Videvov\\";
constexpr const char* kCardProvider =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Vorlent Cryptographic Service Provider";
constexpr DWORD kEveryWindows = 0x3E6; // every bit of the tray launcher's OS mask
constexpr const char* kCamMinutes = "15";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the machine registry -------------------------------------------------

using Data = std::variant<DWORD, std::string>;

std::string Join(const std::string& key, const std::string& sub) { return key.empty() ? sub : key + "\\" + sub; }

struct Key {
    HKEY handle = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (handle)
            RegCloseKey(handle);
    }
};

bool Open(const std::string& path, REGSAM access, Key& key)
{
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key.handle) == ERROR_SUCCESS;
}

bool HasValue(const std::string& path, const char* name)
{
    Key key;
    return Open(path, KEY_QUERY_VALUE, key) &&
           RegQueryValueExA(key.handle, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void Write(const std::string& path, const char* name, const Data& data)
{
    Key key;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
    if (status == ERROR_SUCCESS) {
        if (const DWORD* number = std::get_if<DWORD>(&data))
            status = RegSetValueExA(key.handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(number),
                                    sizeof *number);
        else {
            const std::string& text = std::get<std::string>(data);
            status = RegSetValueExA(key.handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>(text.size() + 1));
        }
    }
    if (status != ERROR_SUCCESS)
        throw Failure("cannot write HKLM\\" + path + " \"" + name + "\" (error " + std::to_string(status) + ")");
}

// A value as stored: its type and bytes.
struct Stored {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    bool operator==(const Stored&) const = default;
};

using ValueName = std::pair<std::string, std::string>; // key, value

// Every key and value of the machine store.
struct Snapshot {
    std::set<std::string> keys;
    std::map<ValueName, Stored> values;
};

fs::path MachineStoreFile() { return videvov::RootDir() / "registry" / "machine.reg"; }

// A store that does not parse is never changed: the setup and its undo stop
// before touching anything.
[[noreturn]] void Damaged()
{
    throw Failure("the machine store " + MachineStoreFile().string() +
                  " is damaged (it does not parse); nothing was changed. Restore it from a backup or "
                  "remove it, then run videvov-setup again");
}

void Collect(const std::string& path, Snapshot& snapshot)
{
    Key key;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key.handle);
    if (status == ERROR_REGISTRY_CORRUPT)
        Damaged();
    if (status != ERROR_SUCCESS)
        return;
    if (!path.empty())
        snapshot.keys.insert(path);
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD size = sizeof name;
        Stored stored;
        DWORD length = 0;
        if (RegEnumValueA(key.handle, i, name, &size, nullptr, &stored.type, nullptr, &length) != ERROR_SUCCESS)
            break;
        stored.bytes.resize(length);
        size = sizeof name;
        if (length && RegEnumValueA(key.handle, i, name, &size, nullptr, &stored.type, stored.bytes.data(),
                                    &length) != ERROR_SUCCESS)
            break;
        stored.bytes.resize(length);
        snapshot.values.emplace(ValueName(path, std::string(name, size)), std::move(stored));
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key.handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, size);
    }
    for (const std::string& sub : subkeys)
        Collect(Join(path, sub), snapshot);
}

Snapshot Machine()
{
    Snapshot snapshot;
    Collect("", snapshot);
    return snapshot;
}

bool IsEmptyKey(const std::string& path)
{
    Key key;
    DWORD subkeys = 0, values = 0;
    return Open(path, KEY_READ, key) &&
           RegQueryInfoKeyA(key.handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

void Put(const ValueName& value, const Stored& stored)
{
    Key key;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, value.first.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExA(key.handle, value.second.c_str(), 0, stored.type, stored.bytes.data(),
                                static_cast<DWORD>(stored.bytes.size()));
    if (status != ERROR_SUCCESS)
        throw Failure("cannot restore HKLM\\" + value.first + " \"" + value.second + "\" (error " +
                      std::to_string(status) + ")");
}

// ---- the list of what the setup added -------------------------------------
//
// One item a line: "key\t<path>", "value\t<path>\t<name>", "link\t<file>",
// and "was\t<path>\t<name>\t<type>\t<hex bytes>" for a value that was there
// before the first setup changed it.

struct Added {
    std::set<std::string> keys;
    std::set<ValueName> values;
    std::set<std::string> links;
    std::map<ValueName, Stored> previous;
};

std::string Hex(const std::vector<BYTE>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (BYTE byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::optional<std::vector<BYTE>> Bytes(const std::string& hex)
{
    if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

fs::path AddedFile() { return videvov::RootDir() / "setup" / "added"; }

bool Listable(const std::string& text) { return text.find_first_of("\t\n") == std::string::npos; }

Added ReadAdded()
{
    Added added;
    std::ifstream in(AddedFile());
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (fields[0] == "key" && fields.size() == 2)
            added.keys.insert(fields[1]);
        else if (fields[0] == "value" && fields.size() == 3)
            added.values.emplace(fields[1], fields[2]);
        else if (fields[0] == "link" && fields.size() == 2)
            added.links.insert(fields[1]);
        else if (fields[0] == "was" && fields.size() == 5 && !fields[3].empty() &&
                 fields[3].find_first_not_of("0123456789") == std::string::npos)
            if (auto bytes = Bytes(fields[4]))
                added.previous[{fields[1], fields[2]}] = {static_cast<DWORD>(std::stoul(fields[3])), *bytes};
    }
    return added;
}

void WriteAdded(const Added& added)
{
    fs::create_directories(AddedFile().parent_path());
    const fs::path temporary = AddedFile().string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& key : added.keys)
            if (Listable(key))
                out << "key\t" << key << '\n';
        for (const auto& [key, name] : added.values)
            if (Listable(key) && Listable(name))
                out << "value\t" << key << '\t' << name << '\n';
        for (const std::string& link : added.links)
            out << "link\t" << link << '\n';
        for (const auto& [value, stored] : added.previous)
            if (Listable(value.first) && Listable(value.second))
                out << "was\t" << value.first << '\t' << value.second << '\t' << stored.type << '\t'
                    << Hex(stored.bytes) << '\n';
        out.flush();
        if (!out)
            throw Failure("cannot write " + temporary.string());
    }
    fs::rename(temporary, AddedFile());
}

// ---- the installation ----------------------------------------------------

struct Installation {
    fs::path bin;
    fs::path lib;
};

Installation Find()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw Failure("cannot find the program's own file");
    Installation installation{self.parent_path(), self.parent_path().parent_path() / "lib" / "videvov"};
    if (!fs::is_directory(installation.lib, error))
        throw Failure("no libraries in " + installation.lib.string());
    return installation;
}

// Runs an installed program; its exit code, or -1 when it did not end normally.
int Run(const fs::path& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        throw Failure("cannot start " + program.string());
    if (child == 0) {
        execv(program.c_str(), argv.data());
        std::fprintf(stderr, "videvov-setup: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunTool(const Installation& installation, const char* tool, const std::vector<std::string>& arguments)
{
    const int code = Run(installation.bin / tool, arguments);
    if (code != 0)
        throw Failure(std::string(tool) + " failed (exit code " + std::to_string(code) + ")");
}

// DllRegisterServer or DllUnregisterServer of a suite library in <root>/lib.
void CallServerEntry(const char* library, const char* entry, bool required)
{
    HMODULE module = LoadLibraryA(library);
    auto function = module ? reinterpret_cast<std::int32_t (*)()>(GetProcAddress(module, entry)) : nullptr;
    const std::int32_t result = function ? function() : -1;
    if (module)
        FreeLibrary(module);
    if (result < 0 && required)
        throw Failure(std::string(entry) + " of " + library + " failed");
}

// ---- what the setup writes ------------------------------------------------

struct Setting {
    std::string key;
    const char* name;
    Data data;
    bool always; // the installation's own value; the others only where missing
};

std::vector<Setting> Settings(const Installation& installation)
{
    const std::string product = kProduct;
    const std::string certprop = product + "CertProp";
    const std::string ck = product + "CK";
    const std::string apps = product + "Applications\\";
    std::vector<Setting> settings{
        {kCardProvider, "Image Path", std::string("vrlCsp"), true},
        {kCardProvider, "Type", DWORD{1}, true},
        {kCardProvider, "SigInFile", DWORD{0}, false},
        {product + "CSP", "CSPErrorLoggingLevel", DWORD{0}, false},
        {product + "CSP", "HideChangePin", DWORD{0}, false},
        {ck, "PKCS#11DLL", (installation.lib / "libvrlCk.so").string(), true},
        {ck, "LogLevel", DWORD{0}, false},
        {ck, "EventLogEnabled", DWORD{0}, false},
        {ck, "LogFilePath", std::string(), false},
        {product + "RAZ", "Allow", DWORD{1}, false},
        {certprop, "DllName", std::string("vrlCertProp.dll"), true},
        {certprop, "Logon", std::string("SCardStartCertExport"), true},
        {certprop, "Logoff", std::string("SCardStopCertExport"), true},
        {certprop, "Lock", std::string("SCardSuspendCertExport"), true},
        {certprop, "Unlock", std::string("SCardResumeCertExport"), true},
        {apps + "vrlCPKCS12", "Path", (videvov::RootDir() / "lib" / "libvrlCPKCS12.so").string(), true},
    };
    const std::pair<const char*, DWORD> certpropDefaults[] = {
        {"Enabled", 1}, {"FriendlyNameType", 0}, {"HideUI", 0}, {"IgnoreInsertions", 0},
        {"IgnoreRemovals", 1}, {"PurgeAtInsertion", 1}, {"PurgeAtLogoff", 1}, {"PurgeAtLogon", 1},
        {"ReplaceExistingCerts", 1}, {"Debug", 0}, {"DebugUI", 0}, {"AuditInsertions", 0},
        {"AuditInsertATR", 0}, {"AuditInsertCardType", 0}, {"AuditInsertCardSerialNumber", 0},
        {"AuditInsertCardLabel", 0}, {"AuditRemovals", 0}, {"AuditEventLogEnabled", 0}};
    for (const auto& [name, value] : certpropDefaults)
        settings.push_back({certprop, name, value, false});
    // The console's pages a card owner uses (User style; the Admin style shows
    // every page without settings): Digital IDs, Card and PIN shown, the
    // administrator's Personalize and logon pages hidden.
    const std::pair<const char*, DWORD> pages[] = {
        {"DigitalIdTab", 1}, {"CardTab", 1}, {"PinTab", 1}, {"PersonliseTab", 0}, {"GinaTab", 0}};
    for (const auto& [page, visibility] : pages)
        settings.push_back({product + "KSV\\User\\" + page, "Visibility", visibility, false});
    settings.push_back({certprop, "LogFile", std::string(), false});
    settings.push_back({certprop, "AuditFileName", std::string(), false});
    // The tray launcher's menu.
    const std::pair<const char*, const char*> programs[] = {
        {"vrlKSV", "&Management Console"}, {"vrlConfig", "&Configuration Utility"}, {"vrlDiag", "&Diagnostic Utility"}};
    for (const auto& [program, name] : programs) {
        const std::string key = apps + program;
        settings.push_back({key, "OS", kEveryWindows, true});
        settings.push_back({key, "Name", std::string(name), true});
        settings.push_back({key, "Path", (installation.bin / program).string(), true});
        settings.push_back({key, "WorkingDir", std::string(), true});
        settings.push_back({key, "Display", DWORD{1}, true});
        settings.push_back({key, "Parameters", std::string(), true});
    }
    return settings;
}

// Links every library of the installation into <root>/lib; a link there is
// replaced. Any other file in a link's place fails the setup before it
// changes anything: the suite would load that file in place of its own.
std::set<std::string> LinkLibraries(const Installation& installation)
{
    const fs::path folder = win::LibraryDir();
    std::vector<std::pair<fs::path, fs::path>> wanted; // link, library
    std::string foreign;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(installation.lib)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("lib", 0) != 0 || entry.path().extension() != ".so")
            continue;
        const fs::path link = folder / name;
        const fs::file_status status = fs::symlink_status(link, error);
        if (fs::exists(status) && !fs::is_symlink(status))
            foreign += (foreign.empty() ? "" : ", ") + link.string();
        wanted.emplace_back(link, entry.path());
    }
    if (!foreign.empty())
        throw Failure("not a link of this installation, left as it is: " + foreign +
                      "; remove it (or move it away) and run videvov-setup again");
    std::set<std::string> made;
    fs::create_directories(folder);
    for (const auto& [link, library] : wanted) {
        if (!(fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error) == library)) {
            fs::remove(link, error);
            fs::create_symlink(library, link);
        }
        made.insert(link.string());
    }
    return made;
}

// The folders of per-user and per-session state: every user's programs make
// their own folders in them (mode 1777, sticky). What is machine-wide (the
// machine store, the certificate stores of the machine, the links) stays root's.
void PrepareSharedFolders()
{
    for (const char* relative : {"winmsg", "winmsg/global/objects", "tray", "iop/readers", "certstore/users",
                                 "registry/users", "fonts"}) {
        const fs::path folder = videvov::SharedDir(relative);
        for (fs::path part = folder; part != videvov::RootDir() && part.has_relative_path();
             part = part.parent_path()) {
            struct stat info {};
            if (::lstat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0)
                throw Failure(part.string() + " is not a folder of root");
            const bool shared = part == folder || part.filename() == "winmsg" || part.filename() == "global";
            // The parents of a shared folder that only hold it stay root's own (certstore, registry, iop).
            if (::chmod(part.c_str(), shared ? 01777 : 0755) != 0)
                throw Failure("cannot set the mode of " + part.string());
        }
    }
}

// Values of the machine store that the setup changed, each with what it held
// before; kept from the first setup on, so that the undo restores what was
// there before the installation.
void RecordPrevious(const Snapshot& before, const Snapshot& after, Added& added)
{
    for (const auto& [value, stored] : before.values) {
        auto now = after.values.find(value);
        if ((now == after.values.end() || !(now->second == stored)) && !added.values.count(value))
            added.previous.emplace(value, stored);
    }
}

// Lists what the store holds now that it did not hold before, and what it
// held before of the values changed since.
void ListChanges(const Snapshot& before, Added& added)
{
    const Snapshot after = Machine();
    RecordPrevious(before, after, added);
    for (const std::string& key : after.keys)
        if (!before.keys.count(key))
            added.keys.insert(key);
    for (const auto& [value, stored] : after.values)
        if (!before.values.count(value))
            added.values.insert(value);
    WriteAdded(added);
}

void Setup(const Installation& installation)
{
    Added added = ReadAdded();
    const Snapshot before = Machine(); // a damaged store stops here

    PrepareSharedFolders();
    const std::set<std::string> links = LinkLibraries(installation);
    // Record the links before anything else can fail.
    added.links.insert(links.begin(), links.end());
    WriteAdded(added);

    try {
        RunTool(installation, "vrlCSPReg", {});
        if (!HasValue(std::string(kProduct) + "RAZ", "Minutes"))
            RunTool(installation, "vrlCAMTimeout", {std::string("1|") + kCamMinutes});
        for (const Setting& setting : Settings(installation))
            if (setting.always || !HasValue(setting.key, setting.name))
                Write(setting.key, setting.name, setting.data);
        CallServerEntry("vrlCPKCS12", "DllRegisterServer", true);
        CallServerEntry("vrlCDiag", "DllRegisterServer", true);
        RunTool(installation, "msiAssist", {"/RegServer"});
    } catch (const Failure&) {
        ListChanges(before, added); // what was done so far, so that the undo finds it
        throw;
    }
    ListChanges(before, added);
}

void Undo(const Installation& installation)
{
    const Added added = ReadAdded();
    // Every value the undo must leave as it was before the setup: what is
    // there now and not the setup's own, with the data it held before the
    // setup where the setup changed it. The tools' removals below may delete
    // such values (an older registration of a class the setup replaced).
    const Snapshot now = Machine(); // a damaged store stops here, list kept
    std::map<ValueName, Stored> keep;
    for (const auto& [value, stored] : now.values)
        if (!added.values.count(value))
            keep[value] = stored;
    for (const auto& [value, stored] : added.previous)
        keep[value] = stored;

    // The tools' and servers' own removal first, each only for what the setup added.
    const std::string raz = std::string(kProduct) + "RAZ";
    if (added.keys.count(raz))
        RunTool(installation, "vrlCAMTimeout", {"D"});
    for (const char* gina : {"VRL", "VORL"})
        RunTool(installation, "vrlGINAReg", {gina});
    if (Run(installation.bin / "msiAssist", {"/UnregServer"}) != 0)
        std::fprintf(stderr, "videvov-setup: msiAssist /UnregServer failed\n");
    CallServerEntry("vrlCDiag", "DllUnregisterServer", false);
    CallServerEntry("vrlCPKCS12", "DllUnregisterServer", false);

    for (const auto& [path, name] : added.values) {
        Key key;
        if (Open(path, KEY_SET_VALUE, key))
            RegDeleteValueA(key.handle, name.c_str());
    }
    const Snapshot left = Machine();
    for (const std::string& path : now.keys)
        if (!added.keys.count(path) && !left.keys.count(path)) {
            Key key;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key.handle, nullptr);
        }
    for (const auto& [value, stored] : keep) {
        auto found = left.values.find(value);
        if (found == left.values.end() || !(found->second == stored))
            Put(value, stored);
    }
    // Deepest keys first; a key that still holds something stays.
    for (auto key = added.keys.rbegin(); key != added.keys.rend(); ++key)
        if (IsEmptyKey(*key))
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, key->c_str());
    for (const std::string& link : added.links) {
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(link, error)))
            fs::remove(link, error);
    }
    std::error_code error;
    fs::remove(AddedFile(), error);
    fs::remove(AddedFile().parent_path(), error); // only when empty
    fs::remove(win::LibraryDir(), error);
}

} // namespace

int main(int argc, char** argv)
{
    bool undo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--undo") == 0)
            undo = true;
        else {
            std::fprintf(stderr, "usage: videvov-setup [--undo]\n");
            return 2;
        }
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "videvov-setup: only root changes the machine settings\n");
        return 1;
    }
    try {
        const Installation installation = Find();
        if (undo)
            Undo(installation);
        else
            Setup(installation);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "videvov-setup: %s\n", error.what());
        return 1;
    }
    return 0;
}
