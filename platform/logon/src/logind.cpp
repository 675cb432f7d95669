/*
 * Finds the calling process's logind session and reads its LockedHint over the system bus.
 * LogindLockedHint takes the object path first and opens the bus only if there is one; a failure
 * at either step, or in the read itself, gives no value.
 */
#include "logind.h"

#include <cstdlib>
#include <cstring>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

namespace win::detail {
namespace {

bool LogindSkipped()
{
    const char* source = std::getenv("VIDEVOV_LOGON_SOURCE");
    return source && std::strcmp(source, "unix") == 0;
}

} // namespace

std::string LogindSessionPath()
{
    if (LogindSkipped())
        return {};
    char* session = nullptr;
    // Process id 0 means the caller; the returned name is allocated and must be freed here.
    if (sd_pid_get_session(0, &session) < 0 || !session)
        return {};
    char* path = nullptr;
    // Encoding escapes what an object path element may not hold: session "2" becomes "_32".
    int result = sd_bus_path_encode("/org/freedesktop/login1/session", session, &path);
    std::free(session);
    if (result < 0 || !path)
        return {};
    std::string text(path);
    std::free(path);
    return text;
}

sd_bus* OpenLogindBus()
{
    if (LogindSkipped())
        return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    return bus;
}

std::optional<bool> LogindLockedHint()
{
    std::string path = LogindSessionPath();
    if (path.empty())
        return std::nullopt;
    sd_bus* bus = OpenLogindBus();
    if (!bus)
        return std::nullopt;
    sd_bus_error error{nullptr, nullptr, 0};
    // sd-bus stores a property of type 'b' in an int, so a bool would be too small.
    int locked = 0;
    int result = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", path.c_str(),
                                             "org.freedesktop.login1.Session", "LockedHint", &error, 'b',
                                             &locked);
    // Released before the result is tested, so that the failure path frees them too.
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (result < 0)
        return std::nullopt;
    return locked != 0;
}

} // namespace win::detail
