// vrlCertPropHost: loads the certificate propagation package and calls its
// exports, one command a line from standard input:
//   start [uid]   SCardStartCertExport, with a record holding a token of that uid
//   stop          SCardStopCertExport
//   suspend       SCardSuspendCertExport
//   resume        SCardResumeCertExport
//   unload        frees the package; the next command loads it again
//   quit          frees the package and ends
// Each command is answered on standard output with "ok <command>" once the
// export has returned, or "error <text>".
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/logon.h"
#include "win/module.h"
#include "win/token.h"
#include "win/winlogon.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Entry = void (*)(PWLX_NOTIFICATION_INFO);

constexpr char kPackage[] = "vrlCertProp.dll";

class CHost {
public:
    ~CHost()
    {
        Unload();
        for (HANDLE token : m_tokens)
            CloseHandle(token);
    }

    // The answer to one command line.
    std::string Run(const std::string& line)
    {
        std::istringstream words(line);
        std::string command, argument, extra;
        words >> command >> argument >> extra;
        if (command.empty())
            return {};
        if (!extra.empty())
            return "error too many words: " + line;
        if (command == "unload" || command == "quit") {
            if (!argument.empty())
                return "error " + command + " takes no argument";
            Unload();
            return "ok " + command;
        }
        const char* name = command == "start"     ? "SCardStartCertExport"
                           : command == "stop"    ? "SCardStopCertExport"
                           : command == "suspend" ? "SCardSuspendCertExport"
                           : command == "resume"  ? "SCardResumeCertExport"
                                                  : nullptr;
        if (!name)
            return "error unknown command: " + command;
        if (!argument.empty() && command != "start")
            return "error " + command + " takes no argument";
        WLX_NOTIFICATION_INFO info{};
        PWLX_NOTIFICATION_INFO record = nullptr;
        if (!argument.empty()) {
            uid_t uid = 0;
            auto [end, failure] = std::from_chars(argument.data(), argument.data() + argument.size(), uid);
            if (failure != std::errc() || end != argument.data() + argument.size())
                return "error not a uid: " + argument;
            LUID session{};
            win::CurrentLogonSession(session);
            HANDLE token = win::CreateUserToken(uid, session);
            if (!token)
                return "error no token for uid " + argument + " (error " + std::to_string(GetLastError()) + ")";
            m_tokens.push_back(token);
            info.Size = sizeof info;
            info.hToken = token;
            record = &info;
        }
        if (!Load())
            return std::string("error cannot load ") + kPackage + " (error " + std::to_string(GetLastError()) + ")";
        auto entry = reinterpret_cast<Entry>(GetProcAddress(m_module, name));
        if (!entry)
            return std::string("error no export ") + name;
        entry(record);
        return "ok " + command;
    }

private:
    bool Load()
    {
        if (!m_module)
            m_module = LoadLibraryA(kPackage);
        return m_module != nullptr;
    }
    void Unload()
    {
        if (m_module)
            FreeLibrary(m_module);
        m_module = nullptr;
    }

    HMODULE m_module = nullptr;
    std::vector<HANDLE> m_tokens; // the package may keep using them until the host ends
};

} // namespace

int main()
{
    CHost host;
    for (std::string line; std::getline(std::cin, line);) {
        std::string answer = host.Run(line);
        if (answer.empty())
            continue;
        std::cout << answer << std::endl;
        if (line.rfind("quit", 0) == 0 && answer == "ok quit")
            break;
    }
    return 0;
}
