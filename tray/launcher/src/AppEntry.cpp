/*
 * Reads the launcher's programs from the registry and starts them. ReadAppEntries takes the
 * subkeys whose OS mask has the running system's bit, and Locate then looks for each program's
 * file, at its own path or in the program folder. A command line is built just for a program that
 * was found, and Start refuses an entry without one.
 */
#include "systray/AppEntry.h"

#include "win/errors.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/folders.h"
#include "win/program.h"

#include <cctype>
#include <fstream>

namespace systray {

namespace {

constexpr DWORD kTextBuffer = 260;

// A text longer than the buffer makes the query fail, so it comes back as nothing and not cut
// short. REG_EXPAND_SZ is taken as stored, its variables not expanded.
std::optional<std::string> ReadText(HKEY key, const char* name)
{
    char buffer[kTextBuffer] = {};
    DWORD type = 0, size = sizeof buffer;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // The registry may hold a string without its terminator.
    buffer[kTextBuffer - 1] = 0;
    return std::string(buffer);
}

std::optional<DWORD> ReadNumber(HKEY key, const char* name)
{
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

bool IsReadableFile(const std::string& path)
{
    // With an error code, a path that cannot be examined counts as unreadable instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error) &&
           std::ifstream(path).is_open();
}

// Closes the key on each way out of a scope, the continue and break of the reading loop included.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser()
    {
        if (key)
            RegCloseKey(key);
    }
};

} // namespace

DWORD OsBit(const OSVERSIONINFOA& v)
{
    char servicePack = static_cast<char>(std::toupper(static_cast<unsigned char>(v.szCSDVersion[0])));
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4) {
        if (v.dwMinorVersion == 10)
            return servicePack == 'A' ? kOs98A : 0;
        return v.dwMinorVersion == 90 ? kOsMe : 0;
    }
    if (v.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return 0;
    if (v.dwMajorVersion == 6)
        return kOsNt6;
    if (v.dwMajorVersion != 5)
        return 0;
    switch (v.dwMinorVersion) {
    case 0:
        return kOs2000;
    case 1:
        return servicePack == '1' ? kOsXp1 : kOsXp;
    case 2:
        return kOs2003;
    default:
        return 0;
    }
}

DWORD CurrentOsBit()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // With 0, for a failed query or an unlisted system, no mask matches and the list stays empty.
    return GetVersionExA(&version) ? OsBit(version) : 0;
}

void CAppEntry::SetPath(std::string path)
{
    m_path = std::move(path);
    auto cut = m_path.find_last_of("\\/");
    // "C:\Tools\a.exe" gives "a.exe"; a path that ends in a separator gives an empty part, which
    // Locate does not look for.
    m_filePart = cut == std::string::npos ? m_path : m_path.substr(cut + 1);
}

void CAppEntry::SetName(std::string name)
{
    m_name = std::move(name);
    m_displayName = m_name;
    // Removes the first ampersand only: "&Tool" is displayed as "Tool", while m_name keeps the
    // mark.
    if (auto amp = m_displayName.find('&'); amp != std::string::npos)
        m_displayName.erase(amp, 1);
}

bool CAppEntry::Locate(const std::filesystem::path& programFolder)
{
    m_found = false;
    if (IsReadableFile(m_path))
        return m_found = true;
    // A bare file name is not looked for in the program folder; only a path with a folder is
    // relocated.
    if (m_path.find_first_of("\\/") == std::string::npos || m_filePart.empty())
        return false;
    auto relocated = (programFolder / m_filePart).string();
    if (!IsReadableFile(relocated))
        return false;
    SetPath(relocated);
    std::error_code error;
    // A configured working folder that exists is kept even when the program was found elsewhere.
    if (!m_workingDir || !std::filesystem::is_directory(*m_workingDir, error))
        m_workingDir = programFolder.string();
    return m_found = true;
}

bool CAppEntry::Start() const
{
    if (m_commandLine.empty())
        return false;
    // CreateProcessA may write into the command line, so it gets a copy and the entry stays
    // unchanged.
    std::string line = m_commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          m_workingDir ? m_workingDir->c_str() : nullptr, &startup, &info);
}

std::vector<std::unique_ptr<CAppEntry>> ReadAppEntries(const std::filesystem::path& programFolder)
{
    std::vector<std::unique_ptr<CAppEntry>> entries;
    KeyCloser list;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApplicationsKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_READ,
                      &list.key) != ERROR_SUCCESS)
        return entries;
    const DWORD os = CurrentOsBit();
    for (DWORD index = 0; index < kMaxEntries; ++index) {
        char name[kTextBuffer] = {};
        DWORD length = sizeof name;
        if (RegEnumKeyExA(list.key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        KeyCloser sub;
        if (RegOpenKeyExA(list.key, name, 0, KEY_READ, &sub.key) != ERROR_SUCCESS)
            break;
        auto mask = ReadNumber(sub.key, "OS");
        if (!mask || !(*mask & os))
            continue;
        auto entryName = ReadText(sub.key, "Name");
        if (!entryName)
            continue;
        auto entry = std::make_unique<CAppEntry>();
        entry->SetName(*entryName);
        if (auto path = ReadText(sub.key, "Path")) {
            entry->SetPath(*path);
            // The values are read in a chain: Display counts only when WorkingDir is present, even
            // empty, and Parameters only when Display is.
            if (auto dir = ReadText(sub.key, "WorkingDir")) {
                if (!dir->empty())
                    entry->m_workingDir = *dir;
                if (auto display = ReadNumber(sub.key, "Display")) {
                    entry->m_display = *display != 0;
                    entry->m_parameters = ReadText(sub.key, "Parameters").value_or("");
                }
            }
        }
        if (entry->Locate(programFolder)) {
            // The quotes keep a path with spaces together as the program's name.
            entry->m_commandLine = "\"" + entry->m_path + "\"";
            if (!entry->m_parameters.empty())
                entry->m_commandLine += " " + entry->m_parameters;
        } else {
            // An entry without its file stays in the list, so the main window can still name it as
            // not found.
            entry->m_display = false;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::filesystem::path ProgramFolder() { return win::ProgramFolder(); }

} // namespace systray
