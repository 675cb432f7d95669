// The applications the installation registered for the tray launcher.
#pragma once

#include "win/types.h"
#include "win/version.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace systray {

// The machine key whose subkeys are the entries.
inline constexpr const char* kApplicationsKey = "SOFTWARE\\Vorlent\\Videvov\\Applications";

// OS mask bits.
inline constexpr DWORD kOs98A = 0x2, kOsMe = 0x4, kOs2000 = 0x20, kOsXp1 = 0x40, kOsXp = 0x80,
                       kOs2003 = 0x100, kOsNt6 = 0x200;

// The bit of the given Windows, 0 when it matches none.
DWORD OsBit(const OSVERSIONINFOA& version);
// The bit of the Windows the program sees.
DWORD CurrentOsBit();

class CAppEntry {
public:
    const std::string& Path() const { return m_path; }
    // After the last separator ('\' or '/'), or the whole path.
    const std::string& FilePart() const { return m_filePart; }
    const std::string& Name() const { return m_name; }
    // The name without its first ampersand.
    const std::string& DisplayName() const { return m_displayName; }
    const std::optional<std::string>& WorkingDir() const { return m_workingDir; }
    const std::string& Parameters() const { return m_parameters; }
    // Empty when the program was not found.
    const std::string& CommandLine() const { return m_commandLine; }
    bool Display() const { return m_display; }
    bool Found() const { return m_found; }

    // Finds the program: an existing file is kept; otherwise a file of the
    // same name in programFolder (the launcher's installation folder) takes its
    // place, and a missing working folder becomes programFolder.
    bool Locate(const std::filesystem::path& programFolder);

    // Starts the program without waiting for it; false when it was not found or
    // could not be started (callers ignore it).
    bool Start() const;

private:
    friend std::vector<std::unique_ptr<CAppEntry>> ReadAppEntries(const std::filesystem::path&);

    void SetPath(std::string path);
    void SetName(std::string name);

    std::string m_path, m_filePart, m_name, m_displayName;
    std::optional<std::string> m_workingDir;
    std::string m_parameters, m_commandLine;
    bool m_display = false;
    bool m_found = false;
};

// The largest number of subkeys read.
inline constexpr DWORD kMaxEntries = 254;

// Reads the entries of the running Windows in the registry's order.
// programFolder: where a program whose path went stale is looked for.
std::vector<std::unique_ptr<CAppEntry>> ReadAppEntries(const std::filesystem::path& programFolder);

// The folder of the running program.
std::filesystem::path ProgramFolder();

} // namespace systray
