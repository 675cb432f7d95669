#include "Clients.h"

#include "Processes.h"

#include <cstdlib>
#include <sstream>

namespace clients {
namespace {

// The clients are not built with the sanitizers: the sanitized module needs
// their runtime loaded first, and the C++ runtime beside it for the
// sanitizer's hold on exceptions.
void PrepareEnvironment()
{
    if (*VRL_SANITIZER_RUNTIME) {
        setenv("LD_PRELOAD", VRL_SANITIZER_RUNTIME, 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
}

int RunClient(const std::vector<std::string>& argv, std::string& output)
{
    PrepareEnvironment();
    int status = iop::testing::Run(argv, &output);
    unsetenv("LD_PRELOAD");
    return status;
}

} // namespace

int DumpSlotList(std::string& output) { return RunClient({"pkcs11-dump", "slotlist", VRL_CK_MODULE}, output); }

int PyKcs11Slots(std::string& output)
{
    return RunClient({"/usr/bin/python3", VRL_SLOTS_SCRIPT, VRL_CK_MODULE}, output);
}

int TokenSummary(std::string& output)
{
    return RunClient({"/usr/bin/python3", VRL_TOKEN_SUMMARY_SCRIPT, VRL_CK_MODULE}, output);
}

std::string LinesStartingWith(const std::string& output, const std::string& prefix)
{
    std::istringstream in(output);
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            lines += line + "\n";
    }
    return lines;
}

} // namespace clients
