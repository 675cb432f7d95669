#include "EntrustEnabler.h"

#include "EntrustIniFile.h"
#include "Texts.h"

#include "win/errors.h"
#include "win/folders.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/version.h"

#include <cstdio>
#include <vector>

namespace entrust {
namespace {

constexpr const char* kModuleFile = "vrlCk.dll";
constexpr std::size_t kHeaderCompared = 18;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool IsModuleEntry(const LogicalLine& line)
{
    return line.IsKeyValue() && Contains(line.Key(), Text(kKeyStart)) && Contains(line.Key(), Text(kKeyEnd));
}

// The header of the section that receives the entry: the text after leading
// spaces equals the section text in its first 18 characters, without case.
bool IsTargetHeader(const LogicalLine& line)
{
    const std::string target = Text(kSectionHeader);
    std::string text = line.text.substr(std::min(line.text.find_first_not_of(' '), line.text.size()));
    if (target.size() < kHeaderCompared)
        return win::EqualNoCase(text, target);
    return text.size() >= kHeaderCompared
           && win::EqualNoCase(text.substr(0, kHeaderCompared), target.substr(0, kHeaderCompared));
}

// A line the enabler does not change: its bytes as read.
std::string Written(const LogicalLine& line)
{
    std::string out;
    for (const auto& physical : line.physical)
        out += physical;
    return out;
}

// Whether the file's last line ends without a line break.
bool NoFinalBreak(const std::vector<LogicalLine>& lines)
{
    return !lines.empty() && !Written(lines.back()).ends_with("\n");
}

// A file that ended without a line break in a line now left out ends so
// again: the line now last gives up its line break.
void EndWithoutBreak(std::vector<std::string>& out)
{
    if (out.empty())
        return;
    std::string& last = out.back();
    last.erase(last.size() - (last.ends_with("\r\n") ? 2 : last.ends_with("\n") ? 1 : 0));
}

// The file's own line break (CR LF or LF), for the entry the enabler writes.
std::string LineBreak(const std::vector<LogicalLine>& lines)
{
    for (const auto& line : lines)
        for (const auto& physical : line.physical)
            if (physical.ends_with("\n"))
                return physical.ends_with("\r\n") ? "\r\n" : "\n";
    return "\n";
}

// The key's last fragment on this Windows; none on another platform.
std::optional<std::string> PlatformSuffix()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return std::nullopt;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return std::string("95");
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return Text(kKeyNt);
    return std::nullopt;
}

bool Report(CEntrustUi* ui, const std::string& text)
{
    if (ui)
        ui->Notice(text);
    return false;
}

// Lets the interactive user pick the settings file when the default one does not open.
std::optional<std::string> SettingsFile(CEntrustUi* ui)
{
    std::string file = DefaultSettingsFile();
    if (CEntrustIniFile(file).CanOpen())
        return file;
    if (!ui)
        return std::nullopt;
    for (unsigned int prompt = kFirstPrompt;; prompt = kLaterPrompt) {
        auto chosen = ui->ChooseFile(Text(prompt));
        if (!chosen) {
            if (!ui->Question(Text(kRetryQuestion)))
                return std::nullopt;
        } else if (CEntrustIniFile(*chosen).CanOpen()) {
            return chosen;
        } else {
            ui->Notice(Text(kCannotOpen) + " " + *chosen);
        }
    }
}

} // namespace

int InstalledVersion()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Entrust Technologies\\Entelligence\\Install", 0,
                      KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return 0;
    char version[261] = {};
    DWORD size = 260;
    LONG result = RegQueryValueExA(key, "SetupVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS) {
        int major = 0, minor = 0;
        return std::sscanf(version, "%d.%d", &major, &minor) >= 1 ? major : 0;
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_ENUMERATE_SUB_KEYS, &key)
        != ERROR_SUCCESS)
        return 0;
    int found = 0;
    char name[256];
    for (DWORD index = 0; RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        if (Contains(name, "Entrust Entelligence 4.")) {
            found = 4;
            break;
        }
    }
    RegCloseKey(key);
    return found;
}

std::string DefaultSettingsFile()
{
    char folder[4096];
    UINT length = GetWindowsDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder)
        return {};
    return std::string(folder, length) + "/entrust.ini";
}

bool Enable(const std::string& moduleFolder, CEntrustUi* ui)
{
    int version = InstalledVersion();
    if (version >= 1 && version <= 4)
        return false;
    auto file = SettingsFile(ui);
    if (!file)
        return false;
    auto suffix = PlatformSuffix();
    if (!suffix)
        return Report(ui, Text(kUnsupportedSystem));

    CEntrustIniFile settings(*file);
    auto lines = settings.Read();
    if (!lines)
        return Report(ui, settings.LastError());
    for (const auto& line : *lines) {
        if (IsModuleEntry(line) && !Contains(line.Value(), kModuleFile)) {
            if (!ui || !ui->Question(Text(kOtherModuleQuestion)))
                return false;
            break;
        }
    }

    const std::string lineBreak = LineBreak(*lines);
    const std::string entry = CEntrustIniFile::Wrap(Text(kKeyStart) + Text(kKeyMiddle) + Text(kKeyEnd) + *suffix
                                                    + "=" + moduleFolder + kModuleFile,
                                                    lineBreak);
    std::vector<std::string> out;
    bool inTarget = false, written = false;
    for (const auto& line : *lines) {
        if (line.IsHeader()) {
            if (inTarget && !written) {
                out.push_back(entry);
                written = true;
            }
            inTarget = IsTargetHeader(line);
        }
        if (!IsModuleEntry(line))
            out.push_back(Written(line));
    }
    // A file without a final line break keeps ending so, and so comes back
    // byte for byte when the entry goes again.
    const bool noFinalBreak = NoFinalBreak(*lines);
    if (!written) {
        if (noFinalBreak && !out.empty() && !out.back().ends_with("\n"))
            out.back() += lineBreak;
        out.push_back(noFinalBreak ? entry.substr(0, entry.size() - lineBreak.size()) : entry);
    } else if (noFinalBreak && IsModuleEntry(lines->back())) {
        EndWithoutBreak(out);
    }
    return settings.Replace(out) || Report(ui, settings.LastError());
}

bool Disable()
{
    CEntrustIniFile settings(DefaultSettingsFile());
    auto lines = settings.Read();
    if (!lines)
        return false;
    auto ours = [](const LogicalLine& line) { return IsModuleEntry(line) && Contains(line.text, kModuleFile); };
    std::vector<std::string> out;
    for (const auto& line : *lines) {
        if (!ours(line))
            out.push_back(Written(line));
    }
    if (NoFinalBreak(*lines) && ours(lines->back()))
        EndWithoutBreak(out);
    return settings.Replace(out);
}

} // namespace entrust
