// Fixtures of the tray program's tests: the settings, the recording package
// and its calls.
#pragma once

#include "Registry.h"

#include "testing/root.h"
#include "win/module.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace certpropui::testing {

using certprop::testing::kCertPropKey;
using certprop::testing::SetDword;
using certprop::testing::SetText;

inline std::filesystem::path Root() { return videvov::testing::CurrentRoot(); }

// The recording package as "vrlCertProp.dll", its nine entries named.
inline void InstallRecordingPackage(const char* name = "vrlCertProp.dll")
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(RECORDING_PACKAGE, win::LibraryFile(name));
    for (auto entry : {u"Lock", u"Logoff", u"Logon", u"Shutdown", u"StartScreenSaver", u"StartShell", u"Startup",
                       u"StopScreenSaver", u"Unlock"})
        SetText(kCertPropKey, entry, u"Record" + std::u16string(entry));
}

// The recorded calls, one "RecordLock null" a line; taken with forget.
inline std::vector<std::string> Calls(bool forget = false)
{
    std::vector<std::string> lines;
    std::ifstream file(Root() / "calls");
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    if (forget)
        std::filesystem::remove(Root() / "calls");
    return lines;
}

// Waits (at most 30 s) until count calls are recorded, then takes them as Calls(true) does.
inline std::vector<std::string> AwaitCalls(std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Calls().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Calls(true);
}

} // namespace certpropui::testing
