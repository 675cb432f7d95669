// The calling process's systemd-logind session over sd-bus, for the session
// notifications and the desktop state. Nothing here when logind is skipped
// (VIDEVOV_LOGON_SOURCE=unix) or not running.
#pragma once

#include <optional>
#include <string>

struct sd_bus;

namespace win::detail {

// The object path of the process's logind session; empty when it has none.
std::string LogindSessionPath();

// A connection to the system bus; null when there is none (or logind is skipped).
sd_bus* OpenLogindBus();

// The session's LockedHint; none when it cannot be read.
std::optional<bool> LogindLockedHint();

} // namespace win::detail
