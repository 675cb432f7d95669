#include "scu/SessionId.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace scu {

std::string GetSessionIdString()
{
    // The audit login session; 4294967295 (unset) outside a login.
    long long session = -1;
    std::ifstream in("/proc/self/sessionid");
    if (!(in >> session) || session < 0 || session >= 0xFFFFFFFFll)
        session = static_cast<long long>(getsid(0));
    char text[32];
    std::snprintf(text, sizeof text, "%10d", static_cast<int>(session));
    return text;
}

} // namespace scu
