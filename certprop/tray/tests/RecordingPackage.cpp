// A notification package that records its calls: each export appends its name
// and whether it got a record ("null" or "record") to <VIDEVOV_ROOT>/calls.
#include "win/winlogon.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Record(const char* name, const void* info)
{
    const char* root = std::getenv("VIDEVOV_ROOT");
    if (!root)
        return;
    if (std::FILE* file = std::fopen((std::string(root) + "/calls").c_str(), "a")) {
        std::fprintf(file, "%s %s\n", name, info ? "record" : "null");
        std::fclose(file);
    }
}

} // namespace

#define RECORDING_ENTRY(name) \
    extern "C" __attribute__((visibility("default"))) void name(PWLX_NOTIFICATION_INFO info) { Record(#name, info); }

RECORDING_ENTRY(RecordLock)
RECORDING_ENTRY(RecordLogoff)
RECORDING_ENTRY(RecordLogon)
RECORDING_ENTRY(RecordShutdown)
RECORDING_ENTRY(RecordStartScreenSaver)
RECORDING_ENTRY(RecordStartShell)
RECORDING_ENTRY(RecordStartup)
RECORDING_ENTRY(RecordStopScreenSaver)
RECORDING_ENTRY(RecordUnlock)
